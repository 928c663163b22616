// CAST and CONVERT: a value converted to the kind of a column type. Only the
// type's kind matters (lengths, precision and scale are ignored); a
// combination without a rule returns the value unchanged, and NULL stays NULL.
#pragma once

#include "catalog/value.h"
#include "common/result.h"
#include "sql/ast.h"

namespace marlix::executor {

// Errors: "cannot cast '{}' to integer" and "cannot cast '{}' to float",
// quoting the text as given.
Result<catalog::Value> cast_value(catalog::Value v, const sql::DataType& type);

}  // namespace marlix::executor
