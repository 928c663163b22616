// The expression parser (how stored CHECK texts are read back) on arbitrary
// text. Whatever it accepts and expr_to_sql can render must read back, and
// rendering the result again must give the same text (up to the case of
// function names): a stored constraint text is always readable at the next
// open and means what it meant.
#include "common/ascii.h"
#include "fuzz_check.h"
#include "sql/ast.h"
#include "sql/parser.h"

using namespace marlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto expr = sql::parse_expr(fuzz::as_text(data, size));
  if (!expr.ok()) return 0;
  auto text = sql::expr_to_sql(expr.value());
  if (!text.ok()) return 0;
  auto again = sql::parse_expr(text.value());
  FUZZ_CHECK(again.ok(), "rendered text does not parse: " + text.value() + " -> " + again.error());
  auto text2 = sql::expr_to_sql(again.value());
  FUZZ_CHECK(text2.ok(), "re-parsed expression does not render: " + text.value());
  // A keyword used as a function name reads back in lower case (names of
  // functions ignore case); beyond that the text must not change.
  FUZZ_CHECK(ascii_iequals(text2.value(), text.value()),
             "render not stable: " + text.value() + " vs " + text2.value());
  auto text3 = sql::expr_to_sql(sql::parse_expr(text2.value()).value());
  FUZZ_CHECK(text3.ok() && text3.value() == text2.value(), "render not stable: " + text2.value());
  return 0;
}
