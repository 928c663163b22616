// The server's one version: the project version of the top-level
// CMakeLists.txt. Every server text that names it (@@VERSION, the status
// listing's engine_version, the TDS version probe) takes it from here. (The
// desktop application has a version of its own, in app/CMakeLists.txt.)
#pragma once

#include <string>
#include <string_view>

namespace marlix {

// "major.minor.patch", e.g. "1.0.0".
std::string_view program_version();

// "MarlixSQL <version>": the answer to @@VERSION.
std::string program_version_text();

}  // namespace marlix
