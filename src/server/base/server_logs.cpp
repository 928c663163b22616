/*
 * Writes each line to both streams; std::endl flushes each one at once.
 */
#include "server/base/server_logs.h"

#include <iostream>

namespace marlix::server {

void tell_both_logs(const std::string& line) {
  std::cout << line << std::endl;
  std::cerr << line << std::endl;
}

}  // namespace marlix::server
