// Parameter substitution by one pass over the SQL text's tokens.
#include "server/tds/rpc_params.h"

#include <cstddef>

namespace marlix::server {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters of a parameter name after its "@". Bytes of multi-byte UTF-8
// letters belong to the name too, so "@idé" is never taken for "@id".
bool is_name_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '#' || c == '$' || c == '@' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// End of a quoted run that starts at `i` (the opening quote) and is closed
// by `close`, a doubled `close` standing for one; the end of the text when
// it is never closed.
size_t skip_quoted(std::string_view s, size_t i, char close) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return s.size();
}

}  // namespace

bool is_numeric_str(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t before = 0, after = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++before;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++after;
  }
  return i == t.size() && before + after > 0;
}

std::string param_literal(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  const std::string& v = *value;
  if (is_numeric_str(v)) return v[0] == '-' ? "(" + v + ")" : v;
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::vector<std::string> parse_parameter_declaration_names(std::string_view decl) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= decl.size()) {
    size_t comma = decl.find(',', start);
    std::string_view piece =
        decl.substr(start, comma == std::string_view::npos ? decl.npos : comma - start);
    size_t at = piece.find('@');
    if (at != std::string_view::npos) {
      size_t e = at + 1;
      while (e < piece.size() && (is_ascii_alnum(piece[e]) || piece[e] == '_' || piece[e] == '#'))
        ++e;
      if (e > at + 1) names.emplace_back(piece.substr(at + 1, e - at - 1));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

std::vector<RpcParam> name_positional_params(std::vector<RpcParam> params,
                                             const std::vector<std::string>& declared) {
  size_t next = 0;
  for (RpcParam& p : params) {
    if (!p.name.empty()) continue;
    if (next < declared.size()) p.name = declared[next++];
  }
  return params;
}

std::string substitute_params_with_declarations(std::string_view sql, std::string_view declarations,
                                                const std::vector<RpcParam>& params_in) {
  if (params_in.empty()) return std::string(sql);
  std::vector<RpcParam> params =
      name_positional_params(params_in, parse_parameter_declaration_names(declarations));
  std::vector<const RpcParam*> positional;
  for (const RpcParam& p : params)
    if (p.name.empty()) positional.push_back(&p);
  size_t next_positional = 0;

  auto named = [&](std::string_view name) -> const RpcParam* {
    for (const RpcParam& p : params)
      if (!p.name.empty() && p.name == name) return &p;
    return nullptr;
  };

  std::string out;
  out.reserve(sql.size());
  // A literal never fuses with the token before it ("1@p", "'a'@p").
  auto emit = [&out](const std::string& literal) {
    if (!out.empty()) {
      const char prev = out.back();
      if (is_name_char(prev) || prev == '.' || prev == '\'' || prev == '"' || prev == ']')
        out += ' ';
    }
    out += literal;
  };
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`') {  // backtick identifiers too, as the lexer reads them
      end = skip_quoted(sql, i, c);
    } else if (c == '[') {
      end = skip_quoted(sql, i, ']');
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '@') {
      while (end < sql.size() && is_name_char(sql[end])) ++end;
      // "@@name" is a system variable, never a parameter.
      const RpcParam* p =
          (end > i + 1 && sql[i + 1] != '@') ? named(sql.substr(i + 1, end - i - 1)) : nullptr;
      if (p) {
        emit(param_literal(p->value));
        i = end;
        continue;
      }
    } else if (c == '?') {
      if (next_positional < positional.size()) {
        emit(param_literal(positional[next_positional++]->value));
        i = end;
        continue;
      }
    } else if (is_ascii_alnum(c) || c == '_' || c == '#' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80) {
      // A whole word (identifier, keyword or number) is copied as it stands.
      while (end < sql.size() && (is_name_char(sql[end]) && sql[end] != '@')) ++end;
    }
    out.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace marlix::server
