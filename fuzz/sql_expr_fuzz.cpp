// The expression parser (how stored CHECK texts are read back) on arbitrary
// text. Whatever it accepts and expr_to_sql can render must read back, and
// rendering the result again must give the same text: a stored constraint
// text is always readable at the next open.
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
  FUZZ_CHECK(text2.value() == text.value(), "render not stable: " + text.value() + " vs " + text2.value());
  return 0;
}
