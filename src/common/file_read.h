// Reading a whole file into memory.
#pragma once

#include <string>

#include "common/result.h"

namespace marlix {

// The file's bytes, read in full (retrying interrupted reads); the error is
// the operating system's message for the failed open or read.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace marlix
