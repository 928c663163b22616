// A canonical one-line text of a parsed statement, for tests: every field the
// parser fills shows up, names appear exactly as stored (no quoting), operator
// nodes are parenthesised, and absent optional parts are left out. Comparing
// these texts checks whole trees at once.
#pragma once

#include <string>

#include "sql/ast.h"

namespace marlix::sql::testing {

std::string tree_text(const Expr& e);
std::string tree_text(const SelectStmt& s);
std::string tree_text(const Statement& s);

}  // namespace marlix::sql::testing
