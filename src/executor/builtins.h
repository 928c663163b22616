// The table of built-in functions, over values that are already evaluated.
// eval_function (functions.h) decides which arguments to evaluate and hands
// the values here. Names are looked up by their exact upper-case text.
#pragma once

#include <string_view>
#include <vector>

#include "catalog/value.h"
#include "common/result.h"

namespace marlix::executor {

enum class BuiltinKind {
  Unknown,   // no such function
  Fixed,     // a fixed or system value: arguments are never looked at
  Iif,       // evaluates its own arguments
  DateDiff,  // reads its unit argument as written, then two date texts
  Plain,     // every argument evaluated first, the first error returned
};

BuiltinKind builtin_kind(std::string_view upper_name);

// Whether the function's value may differ from one call to the next within
// a statement (a new identifier, the clock): never evaluated once for many
// rows.
bool builtin_varies(std::string_view upper_name);

// The function's value over `args`; "unknown function '{}'" for a name that
// is not in the table (IIF and DATEDIFF are handled by eval_function).
Result<catalog::Value> apply_builtin(std::string_view upper_name, std::vector<catalog::Value> args);

// Whole `unit`s from `start` to `end` (texts "YYYY-MM-DD[ HH:MM:SS]"),
// truncated toward zero; NULL for a unit other than day, hour, minute,
// second, millisecond and their short forms; "invalid date/time '{}'" for a
// text that does not read as a date.
Result<catalog::Value> datediff_value(std::string_view unit, std::string_view start,
                                      std::string_view end);

}  // namespace marlix::executor
