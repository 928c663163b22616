#include "server/security/security_change.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "common/crc32c.h"
#include "common/file_read.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "server/base/server_logs.h"
#include "server/security/security_file.h"
#include "server/security/security_file_steps.h"

namespace marlix::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournal = "security_change.json";

// The only names a journal may write: a damaged one never writes elsewhere.
const std::set<std::string> kSecurityFiles = {"users.json", "database_roles.json",
                                              "object_permissions.json"};

std::string errno_text(int e) { return std::strerror(e); }

std::atomic<SecurityChangeStepHook> g_hook{nullptr};

void reached(SecurityChangeStep step) {
  if (SecurityChangeStepHook h = g_hook.load()) h(step);
}

// A change past its commit point that is not complete on disk yet.
struct Unfinished {
  bool in_place = false;  // every file is under its name; only a folder sync failed
  std::string cause;
};

std::mutex g_unfinished_mu;
// By data root (as root_key gives it); a handful of roots per process.
std::map<std::string, Unfinished> g_unfinished;  // guarded by g_unfinished_mu

std::string root_key(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  std::string key = (ec ? root : abs).lexically_normal().string();
  if (key.size() > 1 && key.back() == '/') key.pop_back();  // "/x/" as "/x"
  return key;
}

std::string names_of(const std::vector<SecurityFileChange>& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : ", ") + f.file;
  return out;
}

// The CRC-32C of what a journal says to write: each file's name, the
// length of its bytes and the bytes, so that no change of a letter, of a
// name or of where one file ends goes unseen.
uint32_t journal_checksum(const std::vector<SecurityFileChange>& files) {
  std::string covered;
  for (const auto& f : files) {
    covered += f.file;
    covered += '\0';
    covered += std::to_string(f.bytes.size());
    covered += '\0';
    covered += f.bytes;
  }
  return crc32c(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(covered.data()), covered.size()));
}

std::string encode_journal(const std::vector<SecurityFileChange>& files) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_object();
  w.key("files");
  w.begin_array();
  for (const auto& f : files) {
    w.begin_object();
    w.key("file");
    w.string(f.file);
    w.key("bytes");
    w.string(f.bytes);
    w.end_object();
  }
  w.end_array();
  w.key("crc32c");
  w.uint64(journal_checksum(files));
  w.end_object();
  return w.take();
}

// A journal's files, and whether it carried a checksum (the journals of
// earlier releases carry none).
struct Journal {
  std::vector<SecurityFileChange> files;
  bool checked = false;
  std::optional<uint32_t> stored;  // the checksum it carries
};

// The journal as written; the JSON reader's error when it does not parse.
Result<Journal> parse_journal(std::string_view text) {
  JsonReader r(text, JsonDialect::kStrict, true);
  MARLIX_TRY(r.begin_document());
  MARLIX_TRY(r.begin_object());
  Journal journal;
  bool seen_files = false;
  while (true) {
    MARLIX_ASSIGN_OR_RETURN(key, r.next_key());
    if (!key) break;
    if (*key == "crc32c") {
      MARLIX_ASSIGN_OR_RETURN(v, r.read_u32());
      journal.stored = v;
      continue;
    }
    if (*key != "files") return r.error("unknown key \"" + *key + "\"");
    seen_files = true;
    MARLIX_TRY(r.begin_array());
    while (true) {
      MARLIX_ASSIGN_OR_RETURN(more, r.next_element());
      if (!more) break;
      MARLIX_TRY(r.begin_object());
      std::optional<std::string> file, bytes;
      while (true) {
        MARLIX_ASSIGN_OR_RETURN(k, r.next_key());
        if (!k) break;
        if (*k == "file") {
          MARLIX_ASSIGN_OR_RETURN(v, r.read_string());
          file = std::move(v);
        } else if (*k == "bytes") {
          MARLIX_ASSIGN_OR_RETURN(v, r.read_string());
          bytes = std::move(v);
        } else {
          return r.error("unknown key \"" + *k + "\"");
        }
      }
      if (!file || !bytes) return r.error("a file without \"file\" or \"bytes\"");
      if (!kSecurityFiles.count(*file)) return r.error("not a security file: " + *file);
      journal.files.push_back({std::move(*file), std::move(*bytes), {}});
    }
  }
  MARLIX_TRY(r.end_document());
  if (!seen_files) return err(std::string("no \"files\""));
  return journal;
}

// Why a journal is not taken: it does not parse, or its checksum fails.
Result<Journal> decode_journal(std::string_view text) {
  auto journal = parse_journal(text);
  if (!journal.ok()) return err("it does not parse: " + journal.error());
  if (journal->stored) {
    const uint32_t computed = journal_checksum(journal->files);
    if (computed != *journal->stored)
      return err("its checksum does not match its content (stored " +
                 std::to_string(*journal->stored) + ", computed " + std::to_string(computed) + ")");
    journal->checked = true;
  }
  return journal;
}

// The start's error for a journal it cannot take: which file, why, that
// nothing was changed, and what the operator can do.
Error unusable_journal(const fs::path& journal, const std::string& why) {
  return Error("the security change journal " + journal.string() + " cannot be used (" + why +
               "); no security file was changed. Restore that file from a backup and start "
               "again to complete the change, or remove it to keep the logins, roles and "
               "permissions as they were before the change");
}

// The journal's files, or why it cannot be used (unusable_journal). A
// missing journal holds no change.
Result<Journal> read_journal(const fs::path& journal) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(journal, ec))) return Journal{};
  auto text = read_whole_file(journal.string());
  if (!text.ok()) return err(unusable_journal(journal, "it cannot be read: " + text.error()));
  auto decoded = decode_journal(*text);
  if (!decoded.ok()) return err(unusable_journal(journal, decoded.error()));
  return decoded;
}

// Writes every file of a journal that does not hold its bytes yet, syncs
// the folder, then removes the journal. A later save syncs the folder
// before it renames anything, so the journal cannot come back over it.
Status complete_from_journal(const fs::path& data_root,
                             const std::vector<SecurityFileChange>& files) {
  for (const auto& f : files) {
    const fs::path path = data_root / f.file;
    // A file that already holds its bytes is left alone (a full disk must
    // not stop a start over a write it does not need).
    if (auto stored = read_whole_file(path.string()); stored.ok() && *stored == f.bytes) continue;
    const std::string tmp = path.string() + ".tmp." + unique_suffix();
    int e = write_temp(tmp, f.bytes);
    if (!e && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e) {
      ::unlink(tmp.c_str());
      return err("security change finish: " + path.string() + ": " + errno_text(e));
    }
  }
  if (int e = sync_dir(data_root))
    return err("security change finish: " + data_root.string() + ": " + errno_text(e));
  const fs::path journal = data_root / kJournal;
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
    return err("security change finish: " + journal.string() + ": " + errno_text(errno));
  return {};
}

void remove_all(const std::vector<std::string>& temps) {
  for (const auto& t : temps) ::unlink(t.c_str());
}

void set_unfinished(const fs::path& root, bool in_place, const std::string& cause) {
  std::lock_guard<std::mutex> g(g_unfinished_mu);
  g_unfinished[root_key(root)] = Unfinished{in_place, cause};
}

}  // namespace

void set_security_change_step_hook(SecurityChangeStepHook hook) { g_hook.store(hook); }

Status settle_security_change(const fs::path& data_root) {
  std::lock_guard<std::mutex> g(g_unfinished_mu);
  auto it = g_unfinished.find(root_key(data_root));
  if (it == g_unfinished.end()) return {};
  const fs::path journal = data_root / kJournal;
  if (it->second.in_place) {
    // Every file holds its new bytes: once they are durable the journal
    // may go, and no later save is then undone by it.
    if (sync_dir(data_root) == 0) {
      if (::unlink(journal.c_str()) == 0 || errno == ENOENT) {
        g_unfinished.erase(it);
        return {};
      }
    }
  } else {
    // Some file lacks its new bytes: written now from the journal, as a
    // start would, once the device takes them.
    auto files = read_journal(journal);
    if (files.ok() && complete_from_journal(data_root, files->files).ok()) {
      tell_both_logs("notice: completed the change of " + names_of(files->files) + " in " +
                     data_root.string() + " that a failure interrupted");
      g_unfinished.erase(it);
      return {};
    }
  }
  return err("security files hold a change that is not complete on disk (" + it->second.cause +
             "); no login, role or permission change is saved until it is: the next such "
             "command completes it once the files in " +
             data_root.string() + " can be written again, or the next start does");
}

SecurityCommit commit_security_files(const fs::path& data_root,
                                     const std::vector<SecurityFileChange>& files) {
  if (files.size() == 1) {
    Status s = replace_security_file(data_root / files[0].file, files[0].bytes, files[0].what);
    const bool stands = s.ok();
    return {std::move(s), stands};
  }
  auto refused = [](std::string why) { return SecurityCommit{err(std::move(why)), false}; };
  if (files.empty()) return {{}, true};
  if (Status settled = settle_security_change(data_root); !settled.ok())
    return refused(settled.error());
  const fs::path journal = data_root / kJournal;
  const std::string journal_bytes = encode_journal(files);
  if (!is_valid_utf8(journal_bytes)) return refused("security change write: a file is not UTF-8");

  // Every new file whole on disk before anything is renamed.
  std::vector<std::string> temps;
  for (const auto& f : files) {
    temps.push_back((data_root / f.file).string() + ".tmp." + unique_suffix());
    if (int e = write_temp(temps.back(), f.bytes)) {
      remove_all(temps);
      return refused(f.what + " write: " + errno_text(e));
    }
    reached(SecurityChangeStep::kFileWritten);
  }
  const std::string journal_tmp = journal.string() + ".tmp." + unique_suffix();
  if (int e = write_temp(journal_tmp, journal_bytes)) {
    ::unlink(journal_tmp.c_str());
    remove_all(temps);
    return refused("security change write: " + errno_text(e));
  }
  reached(SecurityChangeStep::kJournalWritten);
  if (::rename(journal_tmp.c_str(), journal.c_str()) != 0) {
    const int e = errno;
    ::unlink(journal_tmp.c_str());
    remove_all(temps);
    return refused("security change rename: " + errno_text(e));
  }
  reached(SecurityChangeStep::kJournalRenamed);

  std::string failed;  // the first failure after the commit point
  if (int e = sync_dir(data_root)) {
    // Not committed for good: a power cut may keep the journal or lose it.
    // Taken back, the change is refused; kept, the next start would make
    // it, so it stands.
    const std::string why = "security change rename: " + errno_text(e);
    if (::unlink(journal.c_str()) == 0) {
      remove_all(temps);
      if (int again = sync_dir(data_root))
        tell_both_logs("warning: the refused change of " + names_of(files) + " in " +
                       data_root.string() +
                       " may be made after a power cut (whole, never in part): its journal was "
                       "taken back, but the folder could not be synced: " +
                       errno_text(again));
      return refused(why);
    }
    failed = why;
  } else {
    reached(SecurityChangeStep::kCommitted);
  }

  bool in_place = true;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path path = data_root / files[i].file;
    if (::rename(temps[i].c_str(), path.c_str()) != 0) {
      const int e = errno;
      ::unlink(temps[i].c_str());
      if (failed.empty()) failed = files[i].what + " rename: " + errno_text(e);
      in_place = false;
      continue;
    }
    reached(SecurityChangeStep::kFileRenamed);
  }
  if (in_place) {
    if (int e = sync_dir(data_root)) {
      if (failed.empty()) failed = "security change sync: " + errno_text(e);
    } else if (failed.empty()) {
      reached(SecurityChangeStep::kRenamesSynced);
      // The journal goes only once the files are durable. Its removal needs
      // no sync of its own: a journal a power cut brings back writes the
      // bytes the files already hold, and the next save syncs the folder
      // before it renames anything.
      if (::unlink(journal.c_str()) != 0) failed = "security change remove: " + errno_text(errno);
      reached(SecurityChangeStep::kJournalRemoved);
    }
  }
  if (failed.empty()) return {{}, true};
  set_unfinished(data_root, in_place, failed);
  tell_both_logs("error: the change of " + names_of(files) + " in " + data_root.string() +
                 " is made but not complete on disk (" + failed +
                 "): the next login, role or permission command completes it once the files can be "
                 "written again, or the next start does; until then no security change is "
                 "saved");
  return {err(failed + kChangeStands), true};
}

Status finish_security_change(const fs::path& data_root, std::ostream& notices) {
  {
    // A start of this data root settles its own way (below).
    std::lock_guard<std::mutex> g(g_unfinished_mu);
    g_unfinished.erase(root_key(data_root));
  }
  const fs::path journal = data_root / kJournal;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(journal, ec))) return {};
  MARLIX_ASSIGN_OR_RETURN(decoded, read_journal(journal));
  MARLIX_TRY(complete_from_journal(data_root, decoded.files));
  notices << "notice: completed the change of " << names_of(decoded.files) << " in "
          << data_root.string() << " that a stop or a failure interrupted"
          << (decoded.checked ? "" : " (its journal, of an earlier release, had no checksum)")
          << std::endl;
  return {};
}

}  // namespace marlix::server
