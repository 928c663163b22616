// Token kind names, keyword lookup and the debug text used in parser messages.
#include "sql/token.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <unordered_map>

namespace marlix::sql {

namespace {

constexpr int kFirstValued = static_cast<int>(TokenKind::IntLit);

const char* const kKindNames[kTokenKindCount] = {
    "Select", "From", "Where", "Insert", "Into", "Values", "Update", "Set",
    "Delete", "Merge", "Create", "Table", "Drop", "Alter", "Add", "Column",
    "Index", "Unique", "Primary", "Key", "References", "Default", "Constraint", "Foreign",
    "Check", "Truncate", "Identity", "AutoIncrement", "Procedure", "Proc", "Exec", "Execute",
    "Return", "Go", "Output", "Declare", "Print", "And", "Or", "Not",
    "In", "Like", "Between", "Is", "Exists", "All", "Any", "Null",
    "True", "False", "As", "Distinct", "Order", "By", "Asc", "Desc",
    "Group", "Having", "Limit", "Offset", "Top", "Fetch", "Next", "First",
    "Rows", "Row", "Only", "Join", "Inner", "Left", "Right", "Full",
    "Outer", "Cross", "On", "Union", "Intersect", "Except", "Begin", "Commit",
    "Rollback", "Transaction", "Save", "Savepoint", "Case", "When", "Then", "Else",
    "End", "Cast", "Count", "Sum", "Avg", "Min", "Max", "Coalesce",
    "Convert", "With", "Over", "Partition", "Cascade", "Restrict", "Using", "Matched",
    "If", "While", "Break", "Continue", "Goto", "Throw", "Raiserror", "Try",
    "Catch", "Int", "Integer", "Bigint", "Smallint", "Float", "Double", "Real",
    "Numeric", "Decimal", "Varchar", "Char", "Text", "Boolean", "Bool", "Date",
    "Time", "Timestamp", "Datetime", "TinyInt", "Bit", "NVarchar", "NChar", "NText",
    "UniqueIdentifier", "Money", "SmallMoney", "DateTime2", "DateTimeOffset", "SmallDateTime", "VarBinary", "Binary",
    "Xml", "Image", "IntLit", "FloatLit", "StrLit", "Ident", "AtIdent", "Eq",
    "Ne", "Lt", "Le", "Gt", "Ge", "Plus", "Minus", "Star",
    "Slash", "Percent", "Concat", "Ampersand", "Pipe", "Caret", "Tilde", "LParen",
    "RParen", "Comma", "Semicolon", "Dot", "Colon", "DoubleColon", "Eof",
};

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Upper-case word of every keyword kind, indexed by kind.
const std::array<std::string, kFirstValued>& keyword_words() {
  static const std::array<std::string, kFirstValued> words = [] {
    std::array<std::string, kFirstValued> w;
    for (int i = 0; i < kFirstValued; ++i) w[i] = upper_ascii(kKindNames[i]);
    w[static_cast<int>(TokenKind::AutoIncrement)] = "AUTO_INCREMENT";
    return w;
  }();
  return words;
}

const std::unordered_map<std::string_view, TokenKind>& keyword_map() {
  static const std::unordered_map<std::string_view, TokenKind> map = [] {
    std::unordered_map<std::string_view, TokenKind> m;
    const auto& words = keyword_words();  // static storage: the views stay valid
    for (int i = 0; i < kFirstValued; ++i) m.emplace(words[i], static_cast<TokenKind>(i));
    m.emplace("SOME", TokenKind::Any);
    return m;
  }();
  return map;
}

}  // namespace

const char* token_kind_name(TokenKind kind) {
  auto i = static_cast<size_t>(kind);
  return i < kTokenKindCount ? kKindNames[i] : "?";
}

std::optional<TokenKind> keyword_kind(std::string_view word) {
  // The longest keyword word, UNIQUEIDENTIFIER, has 16 characters.
  if (word.empty() || word.size() > 16) return std::nullopt;
  char buf[16];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const auto& map = keyword_map();
  auto it = map.find(std::string_view(buf, word.size()));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::string_view keyword_word(TokenKind kind) {
  auto i = static_cast<int>(kind);
  if (i >= kFirstValued) return {};
  return keyword_words()[i];
}

bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case TokenKind::IntLit: return int_value == other.int_value;
    case TokenKind::FloatLit: return float_value == other.float_value;
    case TokenKind::StrLit:
    case TokenKind::Ident:
    case TokenKind::AtIdent: return text == other.text;
    default: return true;
  }
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string Token::debug() const {
  std::string name = token_kind_name(kind);
  switch (kind) {
    case TokenKind::IntLit: return name + "(" + std::to_string(int_value) + ")";
    case TokenKind::FloatLit: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, float_value);
      return name + "(" + std::string(buf, r.ptr) + ")";
    }
    case TokenKind::StrLit:
    case TokenKind::Ident:
    case TokenKind::AtIdent: return name + "(" + debug_quote(text) + ")";
    default: return name;
  }
}

}  // namespace marlix::sql
