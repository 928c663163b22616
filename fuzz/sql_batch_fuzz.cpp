// The lexer and the batch parser on arbitrary text: no crash, no sanitizer
// report, bounded recursion, the parser fails whenever the lexer does, and
// parse_batch (which lexes as it parses) agrees with parsing the whole token
// list: the same error text, or as many statements of the same kinds.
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
  if (!tokens.ok()) {
    FUZZ_CHECK(!batch.ok(), "parsed a batch the lexer refused");
    FUZZ_CHECK(batch.error() == tokens.error().to_string(), "another error than the lexer's");
  } else {
    auto whole = sql::parse_tokens(tokens.value());
    FUZZ_CHECK(batch.ok() == whole.ok(), "parse_batch and parse_tokens disagree");
    if (!whole.ok()) FUZZ_CHECK(batch.error() == whole.error(), "another parse error");
    if (whole.ok()) {
      FUZZ_CHECK(batch.value().size() == whole.value().size(), "another statement count");
      for (size_t i = 0; i < whole.value().size(); ++i)
        FUZZ_CHECK(batch.value()[i].kind() == whole.value()[i].kind(), "another statement kind");
    }
  }
  if (batch.ok()) {
    // Copies and destroys the whole tree, as the server does with cached statements.
    std::vector<sql::Statement> copy = batch.value();
    (void)copy;
  }
  return 0;
}
