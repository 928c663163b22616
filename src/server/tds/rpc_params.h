// Parameter values of a remote procedure call put into its SQL text as
// literals. The values come from outside and never change what the SQL does:
// the text is read once, left to right, as tokens; only "@name" and "?"
// tokens outside string literals, quoted identifiers and comments are
// replaced, inserted text is never read again, every value that is not a
// plain integer or plain decimal goes in as a quoted string literal, and a
// negative number is parenthesised so it cannot join a minus before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlix::server {

// One parameter: its name without the leading "@" characters (empty for a
// positional parameter) and its literal text, none for NULL.
struct RpcParam {
  std::string name;
  std::optional<std::string> value;

  bool operator==(const RpcParam&) const = default;
};

// Replaces the parameters in `sql`. Positional parameters first take the
// declared names (in order); those left unnamed fill the "?" placeholders in
// order. An empty list leaves the text unchanged. Never fails.
std::string substitute_params_with_declarations(std::string_view sql, std::string_view declarations,
                                                const std::vector<RpcParam>& params);

// The names declared in a text such as "@a int, @b nvarchar(10)": per piece
// between commas, the run of ASCII letters, digits, "_" and "#" after its
// first "@"; pieces without a name give nothing.
std::vector<std::string> parse_parameter_declaration_names(std::string_view declarations);

// Unnamed parameters take the next unused declared name, in order; named
// ones keep theirs.
std::vector<RpcParam> name_positional_params(std::vector<RpcParam> params,
                                             const std::vector<std::string>& declared);

// A plain integer or plain decimal: an optional "-", ASCII digits, at most
// one "." with digits on at least one side. No exponent, no "inf" or "nan",
// no sign "+", no white space.
bool is_numeric_str(std::string_view text);

// The SQL literal of a value: NULL, the number itself (parenthesised when
// negative), or a quoted string with its quotes doubled.
std::string param_literal(const std::optional<std::string>& value);

}  // namespace marlix::server
