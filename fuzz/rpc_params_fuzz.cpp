// Parameter substitution of remote procedure calls: a parameter value must
// never change what the SQL does. The text is substituted twice, once with
// the fuzzed values and once with each text value replaced by a harmless
// one; both results must lex to the same token kinds with the same words,
// only the literal values differing.
//
// Input: pieces separated by NUL bytes: the SQL text, the declarations, then
// one piece per parameter, "name=value" (named), "=value" (positional) or
// "name" without "=" (NULL).
#include "fuzz_check.h"
#include "server/tds/rpc_params.h"
#include "sql/lexer.h"

using namespace marlix;

namespace {

std::vector<std::string_view> split_nul(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nul = s.find('\0', start);
    out.push_back(s.substr(start, nul == s.npos ? s.npos : nul - start));
    if (nul == s.npos) return out;
    start = nul + 1;
  }
}

bool is_literal(sql::TokenKind k) {
  return k == sql::TokenKind::StrLit || k == sql::TokenKind::IntLit ||
         k == sql::TokenKind::FloatLit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> pieces = split_nul(fuzz::as_text(data, size));
  if (pieces.size() < 3) return 0;
  std::vector<server::RpcParam> params, harmless;
  for (size_t i = 2; i < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    size_t eq = p.find('=');
    server::RpcParam param;
    param.name = std::string(p.substr(0, eq));
    if (eq != p.npos) param.value = std::string(p.substr(eq + 1));
    params.push_back(param);
    if (param.value && !server::is_numeric_str(*param.value)) param.value = "v";
    harmless.push_back(param);
  }
  std::string fuzzed = server::substitute_params_with_declarations(pieces[0], pieces[1], params);
  std::string plain = server::substitute_params_with_declarations(pieces[0], pieces[1], harmless);

  auto a = sql::Lexer(fuzzed).tokenize();
  auto b = sql::Lexer(plain).tokenize();
  if (!a.ok() || !b.ok()) return 0;  // e.g. a value that is not UTF-8: refused, not misread
  const auto& ta = a.value();
  const auto& tb = b.value();
  std::string context = "\nfuzzed: " + fuzzed + "\nplain:  " + plain;
  FUZZ_CHECK(ta.size() == tb.size(), "a value changed the number of tokens" + context);
  for (size_t i = 0; i < ta.size(); ++i) {
    const sql::Token& x = ta[i].token;
    const sql::Token& y = tb[i].token;
    FUZZ_CHECK(x.kind == y.kind, "a value changed a token's kind" + context);
    if (!is_literal(x.kind)) FUZZ_CHECK(x.text == y.text, "a value changed a word" + context);
  }
  return 0;
}
