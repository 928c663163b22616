#include "server/power_cut.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  ino_t ino;
  bool is_dir;
  bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

// What a disk keeps of one folder tree, by inode: each folder's entries and
// each file's bytes as of their last sync, and each folder's listings seen
// at sync calls since its last sync.
struct DurableTree {
  std::map<ino_t, Listing> folders;
  std::map<ino_t, std::string> files;
  std::map<ino_t, std::vector<Listing>> seen;
};

std::mutex g_mu;
bool g_recording = false;  // guarded by g_mu
std::string g_watched;     // the data root; guarded by g_mu
DurableTree g_durable;     // guarded by g_mu

bool g_failing = false;                             // guarded by g_mu
std::function<bool(const std::string&)> g_matches;  // guarded by g_mu
std::set<int> g_failing_numbers;                    // guarded by g_mu
int g_matched = 0;                                  // guarded by g_mu

std::string fd_link(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return link;
}

std::string fd_target(int fd) {
  char target[4096];
  const ssize_t n = ::readlink(fd_link(fd).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Listing list_folder(const std::string& path) {
  Listing out;
  DIR* d = ::opendir(path.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
      out[name] = Entry{st.st_ino, S_ISDIR(st.st_mode)};
  }
  ::closedir(d);
  return out;
}

// Every folder of the live tree under `dir` (itself included), by inode.
void live_folders(const fs::path& dir, std::map<ino_t, Listing>& out) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  Listing entries = list_folder(dir.string());
  for (const auto& [name, e] : entries)
    if (e.is_dir) live_folders(dir / name, out);
  out[st.st_ino] = std::move(entries);
}

// A sync call is a moment the folders may be kept as they are now.
void note_moment() {
  std::map<ino_t, Listing> now;
  live_folders(g_watched, now);
  for (auto& [ino, listing] : now) {
    auto durable = g_durable.folders.find(ino);
    if (durable != g_durable.folders.end() && durable->second == listing) continue;
    auto& seen = g_durable.seen[ino];
    if (seen.empty() || seen.back() != listing) seen.push_back(std::move(listing));
  }
}

// Whether this sync of `fd` fails; notes what it makes durable when it lies
// under the watched root.
bool note_sync(int fd) {
  std::lock_guard<std::mutex> g(g_mu);
  const std::string path = fd_target(fd);
  bool fails = false;
  if (g_failing && g_matches(path)) fails = g_failing_numbers.count(++g_matched) > 0;
  if (!g_recording || !path.starts_with(g_watched)) return fails;
  note_moment();
  if (fails) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    g_durable.folders[st.st_ino] = list_folder(fd_link(fd));
    g_durable.seen.erase(st.st_ino);
  }
  if (S_ISREG(st.st_mode)) g_durable.files[st.st_ino] = read_bytes(fd_link(fd));
  return false;
}

void snapshot(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  Listing entries = list_folder(dir.string());
  for (const auto& [name, e] : entries) {
    if (e.is_dir)
      snapshot(dir / name);
    else
      g_durable.files[e.ino] = read_bytes((dir / name).string());
  }
  g_durable.folders[st.st_ino] = std::move(entries);
}

void write_file(const fs::path& to, ino_t ino) {
  auto bytes = g_durable.files.find(ino);
  std::ofstream(to, std::ios::binary)
      << (bytes == g_durable.files.end() ? std::string() : bytes->second);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

// The folder `ino` as the disk keeps it, built at `to`. Strict (no `rng`):
// its entries as of its last sync; a folder never synced keeps none. Torn:
// each name takes its state in one of the listings the folder may be kept
// as, picked at random; `live` holds the folders as they are now.
void build(ino_t ino, const fs::path& to, std::mt19937* rng, const std::map<ino_t, Listing>& live,
           int depth = 0) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all);
  if (depth > 16) return;  // a folder kept inside itself
  std::vector<const Listing*> states;
  static const Listing kNone;
  auto durable = g_durable.folders.find(ino);
  states.push_back(durable == g_durable.folders.end() ? &kNone : &durable->second);
  if (rng) {
    if (auto seen = g_durable.seen.find(ino); seen != g_durable.seen.end())
      for (const Listing& l : seen->second) states.push_back(&l);
    if (auto now = live.find(ino); now != live.end()) states.push_back(&now->second);
  }
  std::set<std::string> names;
  for (const Listing* l : states)
    for (const auto& [name, e] : *l) names.insert(name);
  for (const std::string& name : names) {
    const Listing* picked = states[0];
    if (rng) picked = states[std::uniform_int_distribution<size_t>(0, states.size() - 1)(*rng)];
    auto e = picked->find(name);
    if (e == picked->end()) continue;
    if (e->second.is_dir)
      build(e->second.ino, to / name, rng, live, depth + 1);
    else
      write_file(to / name, e->second.ino);
  }
}

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (note_sync(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  if (note_sync(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

namespace marlix::testing {

PowerCut::PowerCut(const fs::path& root) : root_(fs::canonical(root)) {
  std::lock_guard<std::mutex> g(g_mu);
  g_durable = DurableTree{};
  snapshot(root_);
  g_watched = root_.string();
  g_recording = true;
}

PowerCut::~PowerCut() {
  std::lock_guard<std::mutex> g(g_mu);
  g_recording = false;
}

void PowerCut::cut(const fs::path& to, std::optional<uint32_t> torn_seed) const {
  std::lock_guard<std::mutex> g(g_mu);
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  std::map<ino_t, Listing> live;
  live_folders(root_, live);
  std::mt19937 rng(torn_seed.value_or(0));
  build(st.st_ino, to, torn_seed ? &rng : nullptr, live);
}

FailingSyncs::FailingSyncs(std::function<bool(const std::string& path)> matches,
                           std::set<int> failing) {
  std::lock_guard<std::mutex> g(g_mu);
  g_matches = std::move(matches);
  g_failing_numbers = std::move(failing);
  g_matched = 0;
  g_failing = true;
}

FailingSyncs::~FailingSyncs() {
  std::lock_guard<std::mutex> g(g_mu);
  g_failing = false;
  g_matches = nullptr;
}

int FailingSyncs::matched() const {
  std::lock_guard<std::mutex> g(g_mu);
  return g_matched;
}

}  // namespace marlix::testing
