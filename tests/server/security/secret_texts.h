// SQL texts that carry a known login password, drawn from a seed: a login
// statement in one of its forms (the value a literal, an expression or a
// variable, an old one quoted in a comment), wrapped layer on layer in what
// a client may put around it (EXEC literals and variables with their quotes
// doubled, comments, a concatenation, other statements, text the lexer
// cannot read).
// The tests send them and search the logs for the password.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace marlix::server::testing {

// A password of two distinctive halves around a quote: whatever quoting a
// leak went through, one half shows as written.
struct Secret {
  std::string first;   // "Kq" and six letters or digits, then "#"
  std::string second;  // six letters or digits, then "9"
  std::string text() const { return first + "'" + second; }
  // Whether `log` holds either half.
  bool leaks_into(std::string_view log) const {
    return log.find(first) != std::string_view::npos || log.find(second) != std::string_view::npos;
  }
};

// `text` as the content of a quoted string: every quote doubled.
inline std::string doubled_quotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

struct SecretText {
  std::string sql;
  std::string recipe;               // how it was made, for failure messages
  // The login statement is built as the text runs, or the text fails to lex
  // or parse (at once, or in the EXEC that runs it): its log line masks
  // every quoted text (LogMasking::kQuotedTexts), no reading finds the
  // password otherwise.
  bool quoted_texts = false;
  std::vector<std::string> parsed;  // `sql` and the inner texts its layers run, as a server
                                    // parses them
};

class SecretTexts {
 public:
  explicit SecretTexts(uint32_t seed) : rng_(seed) {}

  Secret secret() { return {"Kq" + word(6) + "#", word(6) + "9"}; }

  // A text that holds `secret` as the password of a login statement named
  // `login`.
  SecretText text(const Secret& secret, const std::string& login) {
    SecretText t;
    t.sql = statement(secret, login, &t.recipe, &t.quoted_texts);
    std::vector<std::string> inner_runs{t.sql};  // the texts run so far, innermost first
    for (int layers = pick(4); layers > 0; --layers) {
      bool runs = false;
      t.sql = wrap(t.sql, &t.recipe, &runs, t.quoted_texts);
      if (!runs) inner_runs.clear();
      inner_runs.push_back(t.sql);
    }
    t.parsed.assign(inner_runs.rbegin(), inner_runs.rend());
    return t;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string word(int n) {
    static constexpr std::string_view kChars =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string w;
    for (int i = 0; i < n; ++i) w.push_back(kChars[rng_() % kChars.size()]);
    return w;
  }

  std::string literal(const Secret& secret) {
    return (pick(2) ? "N'" : "'") + doubled_quotes(secret.text()) + "'";
  }

  std::string statement(const Secret& s, const std::string& login, std::string* recipe,
                        bool* quoted_texts) {
    const int form = pick(22);
    *recipe = "form " + std::to_string(form);
    *quoted_texts = form >= 17;
    const std::string plain = "CREATE LOGIN " + login + " WITH PASSWORD = " + literal(s);
    switch (form) {
      // Built as the batch runs: the word PASSWORD in pieces, or made by
      // REPLACE, or held in another variable.
      case 17: {
        const size_t cut = plain.find("PASSWORD") + 4;
        return "DECLARE @s VARCHAR(300) = CONCAT('" + doubled_quotes(plain.substr(0, cut)) +
               "', '" + doubled_quotes(plain.substr(cut)) + "'); EXEC(@s)";
      }
      case 18: {
        std::string hidden = plain;
        hidden.replace(hidden.find("PASSWORD"), 8, "PXSSWORD");
        return "DECLARE @s VARCHAR(300) = REPLACE('" + doubled_quotes(hidden) +
               "', 'PXSS', 'PASS'); EXEC(@s)";
      }
      case 19:
        return "DECLARE @k VARCHAR(20) = CONCAT('PASS', 'WORD'); DECLARE @s VARCHAR(300) = "
               "CONCAT('CREATE LOGIN " +
               login + " WITH ', @k, ' = ', '" + doubled_quotes(literal(s)) + "'); EXEC(@s)";
      case 20:  // a letter the lexer does not take in the keyword (U+017F)
        return "CREATE LOGIN " + login + " WITH PA\xC5\xBF\xC5\xBFWORD = " + literal(s);
      case 21:  // a parse error after the value
        return "CREATE LOGIN " + login + " WITH PASSWORD = 'Abc' GO " + literal(s);
      case 0:
        return "CREATE LOGIN " + login + " WITH PASSWORD = " + literal(s);
      case 1:
        return "ALTER LOGIN " + login + " WITH PASSWORD = " + literal(s) +
               " OLD_PASSWORD = " + literal(s);
      case 2:
        return "create user [" + login + "] with password=" + literal(s);
      case 3:  // a form the parser refuses: no WITH, no "="
        return "ALTER LOGIN " + login + " PASSWORD " + literal(s);
      case 4:
        return "CREATE LOGIN IF NOT EXISTS " + login +
               " /* new */ WITH -- why\n PASSWORD /* it */ = -- is\n " + literal(s);
      case 5:
        return "ALTER LOGIN " + login + " WITH PASSWORD = " + literal(s) + "; ALTER LOGIN " +
               login + " ENABLE";
      case 6:  // the parse error names the password
        return "CREATE LOGIN " + login + " WITH PASSWORD " + literal(s);
      case 7:  // a variable holds the password
        return "DECLARE @pw NVARCHAR(100) = " + literal(s) + "; CREATE LOGIN " + login +
               " WITH PASSWORD = @pw";
      case 8:
        return "DECLARE @p NVARCHAR(100); SET @p = " + literal(s) + "; EXEC('ALTER LOGIN " + login +
               " WITH PASSWORD = ''' + @p + '''')";
      case 9:  // the value built by a concatenation
        return "EXEC('CREATE LOGIN " + login + " WITH PASSWORD = ''' + '" +
               doubled_quotes(s.text()) + "' + '''')";
      // The value as an expression: every part of it is the password's.
      case 10:
        return "CREATE LOGIN " + login + " WITH PASSWORD = 'x' + " + literal(s);
      case 11:
        return "ALTER LOGIN " + login + " WITH PASSWORD = CONCAT(" + literal(s) +
               ", 'a'), CHECK_POLICY = OFF";
      case 12:  // the halves in literals of their own
        return "CREATE LOGIN " + login + " WITH PASSWORD = N'" + s.first + "' + '''' + N'" +
               s.second + "' MUST_CHANGE";
      case 13:
        return "ALTER LOGIN " + login + " WITH PASSWORD = LOWER(N'a') + (" + literal(s) + " /* " +
               s.second + " */ + 'b') OLD_PASSWORD = 'Old#Secret123'";
      case 14:
        return "CREATE LOGIN " + login + " WITH PASSWORD = CASE WHEN 1 = 1 THEN " + literal(s) +
               " ELSE 'b' END";
      case 15:  // a variable set by an expression
        return "DECLARE @pw NVARCHAR(100) = 'a' + " + literal(s) + "; ALTER LOGIN " + login +
               " WITH PASSWORD = @pw + 'x'";
      default:  // a comment that quotes an old password
        return "CREATE LOGIN " + login + " WITH PASSWORD = 'Other#Pass1234' -- old one was " +
               literal(s) + "\n";
    }
  }

  // `sql` in one more layer; `runs` tells whether running the result runs
  // `sql` (comments and text that does not lex run nothing).
  std::string wrap(const std::string& sql, std::string* recipe, bool* runs, bool quoted_texts) {
    int layer = pick(16);
    // Such a text is masked for what running it shows, or for failing:
    // not inside a comment, nor where it does not run.
    while (quoted_texts && (layer == 2 || layer == 10 || layer == 11)) layer = pick(16);
    *runs = layer <= 3 || layer == 9 || (layer >= 12 && layer != 14);
    *recipe += ", layer " + std::to_string(layer);
    const std::string q = doubled_quotes(sql);
    switch (layer) {
      case 0:
        return "EXEC('" + q + "')";
      case 1:
        return "EXECUTE (N'" + q + "')";
      case 2:
        return "EXEC sp_executesql N'" + q + "'";
      case 3:
        return "DECLARE @s NVARCHAR(4000) = '" + q + "'; EXEC(@s)";
      case 4:
        return "SELECT $; " + sql;
      case 5:
        return "SELECT 99999999999999999999; " + sql;
      case 6:
        return "SELECT 'never closed " + sql;
      case 7:
        return "/* never closed " + sql;
      case 8:
        return "SELECT [never closed " + sql;
      case 9:
        return "-- note\n" + sql + " -- trailing";
      case 10:
        return "-- " + sql;  // commented out, up to its first line end
      case 11:
        return "/* " + sql + " */";
      case 12:
        return "SELECT 1; " + sql + "; SELECT 'x'";
      case 13:
        return "SELECT 1\nGO\n" + sql + "\nGO\nSELECT 2";
      case 14:
        return sql + " $ 'after'";
      default:
        return "BEGIN TRANSACTION; " + sql + "; COMMIT";
    }
  }

  std::mt19937 rng_;
};

}  // namespace marlix::server::testing
