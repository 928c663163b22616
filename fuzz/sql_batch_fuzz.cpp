// The lexer and the batch parser on arbitrary text: no crash, no sanitizer
// report, bounded recursion, and the parser fails whenever the lexer does.
#include "fuzz_check.h"
#include "sql/lexer.h"
#include "sql/parser.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  auto tokens = sql::Lexer(text).tokenize();
  if (tokens.ok()) {
    FUZZ_CHECK(!tokens.value().empty(), "no end marker");
    FUZZ_CHECK(tokens.value().back().token.kind == sql::TokenKind::Eof, "last token is not Eof");
  }

  auto batch = sql::parse_batch(text);
  if (!tokens.ok()) FUZZ_CHECK(!batch.ok(), "parsed a batch the lexer refused");
  if (batch.ok()) {
    // Copies and destroys the whole tree, as the server does with cached statements.
    std::vector<sql::Statement> copy = batch.value();
    (void)copy;
  }
  return 0;
}
