#include "server/base/database_name.h"

#include <string>

#include "catalog/unicode_text.h"
#include "common/quoted.h"
#include "executor/database_dir.h"

namespace marlix::server {

Status validate_database_name(std::string_view name) {
  std::string_view trimmed = catalog::trim_unicode_white_space(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..")
    return err("invalid database name " + single_quoted(name));
  // Slashes, NUL and other control characters: the core's rule for names
  // that become directory names.
  return executor::validate_database_name(name);
}

}  // namespace marlix::server
