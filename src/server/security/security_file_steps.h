// The file steps of a security file's replacement, shared by the save of one
// file (security_file.cpp) and the change of several (security_change.cpp).
// Each returns 0 or an errno value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marlix::server {

// "<pid>.<n>": unique among the names this process gives, and apart from
// those of an earlier process that left some behind.
std::string unique_suffix();

// Creates `tmp` (which must not exist) with mode 0600, writes `bytes`, syncs
// and closes it. A failure may leave the file: the caller removes it.
int write_temp(const std::string& tmp, std::string_view bytes);

// Syncs the folder `dir`, making a creation, rename or removal in it durable.
int sync_dir(const std::filesystem::path& dir);

}  // namespace marlix::server
