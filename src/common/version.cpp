/*
 * Returns the MARLIX_VERSION macro's text, bare and after the product name.
 */
#include "common/version.h"

namespace marlix {

std::string_view program_version() { return MARLIX_VERSION; }

std::string program_version_text() { return "MarlixSQL " + std::string(program_version()); }

}  // namespace marlix
