// What a power cut among page writes leaves in a page file, for the crash
// tests: the file's bytes, and each changed page torn at random.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace marlix::testing {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Tears, at random, each page of `path` whose bytes differ from `before`:
// each 4 KiB half becomes the old bytes, the new bytes or zeros.
inline void tear_changed_pages(const std::filesystem::path& path,
                               const std::vector<uint8_t>& before, std::mt19937_64& rng) {
  std::vector<uint8_t> now = read_bytes(path);
  constexpr size_t kPage = 8192, kHalf = 4096;
  for (size_t at = 0; at + kPage <= now.size(); at += kPage) {
    const bool same =
        at + kPage <= before.size() &&
        std::equal(now.begin() + static_cast<long>(at), now.begin() + static_cast<long>(at + kPage),
                   before.begin() + static_cast<long>(at));
    if (same) continue;
    for (size_t h = at; h < at + kPage; h += kHalf) {
      const int pick = static_cast<int>(rng() % 3);  // 0 new, 1 old, 2 zero
      if (pick == 0) continue;
      for (size_t i = h; i < h + kHalf; ++i)
        now[i] = pick == 1 && i < before.size() ? before[i] : 0;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size()));
}

}  // namespace marlix::testing
