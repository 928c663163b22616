// Test helper: re-lays a JSON document out with Python's json.dumps, an
// independent reference for the writer's pretty and compact layouts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace marlix::catalog::testing {

// json.dumps(json.loads(doc)) with indent=2 (pretty) or separators (",", ":")
// (compact), ensure_ascii off. None when python3 cannot run.
inline std::optional<std::string> python_relayout(const std::string& doc, bool pretty) {
  char path[] = "/tmp/marlix_pyjson_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  { std::ofstream(path, std::ios::binary) << doc; }
  std::string cmd =
      std::string(
          "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
          "sys.stdout.buffer.write(json.dumps(d, ensure_ascii=False, ") +
      (pretty ? "indent=2" : "separators=(\",\",\":\")") + ").encode())' " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  }
  int rc = p ? pclose(p) : -1;
  unlink(path);
  if (rc != 0) return std::nullopt;
  return out;
}

}  // namespace marlix::catalog::testing
