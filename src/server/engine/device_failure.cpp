/*
 * These functions build the error texts a client reads when a database's device fails.
 * unusable_database_error reads the log's failure and the transaction manager's lost undo, and
 * builds one text from the first failure. A failed cut of the log takes precedence, then a lost
 * undo, then a plain log failure. device_failure_error gives that text when the statement wrote or
 * an undo was lost. Otherwise it gives a text for a page read or write failure, or returns the
 * failure unchanged.
 */
#include "server/engine/device_failure.h"

#include "common/quoted.h"

namespace marlix::server {
namespace {

using Access = Error::Access;

// What failed, in the words a client reads.
std::string what_failed(const Error& cause) {
  // Only the two write cases tell a full disk apart; a failed read never says the disk is full.
  const bool full = cause.disk_full();
  switch (cause.access()) {
    case Access::kLogWrite:
      return full ? "the disk is full" : "its log could not be written";
    case Access::kLogRead:
      return "its log could not be read";
    case Access::kPageRead:
      return "a page of its file could not be read";
    case Access::kPageWrite:
      return full ? "the disk is full" : "a page could not be written to its file";
    // An error with no access falls through to the text about a refused change that could not be
    // undone.
    case Access::kNone:
      break;
  }
  return "a change it refused could not be undone";
}

std::string once_back(const Error& cause) {
  return cause.disk_full() ? "once space is free again" : "once the cause is gone";
}

}  // namespace

std::optional<std::string> unusable_database_error(const DatabaseState& db) {
  const std::optional<Error> failure = db.wal->failure();
  const std::optional<Error> lost = db.txn_manager->lost_undo();
  if (!failure && !lost) return std::nullopt;
  // The first failure: the one that stopped the log (an undo that stopped
  // part way stops it before it goes on in memory).
  const Error& cause = failure ? *failure : *lost;
  const std::string head = "database " + single_quoted(db.name) +
                           (lost ? " cannot take writes or reads" : " cannot take writes");
  const std::string what = what_failed(cause) + " (" + cause + ")";
  // Not "recovers by itself": until the cut succeeds, a stop of the server
  // may bring refused commits back.
  if (auto cut = db.wal->failed_cut())
    return head + " and needs attention: " + what +
           ", and it could not be cut back to its durable end (" + *cut + "); " +
           (lost ? "nothing is served" : "reads go on") +
           ", but commits that were refused may come back if the server stops before the cut "
           "succeeds";
  // This is reached only when no cut has failed, so the text promises that a later request reopens
  // the database.
  if (lost)
    return head + ": " + what +
           ", and the change it refused could not be taken out of its pages (" + *lost +
           "); a later request opens it again, finishing that undo from its log, " +
           once_back(cause);
  return head + ": " + what +
         "; reads go on, and the database recovers by itself on a later write " + once_back(cause);
}

Error device_failure_error(const DatabaseState& db, const Error& failure, bool wrote) {
  // For example, when only the log failed and a read-only statement meets a page read failure, the
  // test is false and the statement gets the page-read text below, not the unusable one.
  if (wrote || db.txn_manager->lost_undo()) {
    if (auto unusable = unusable_database_error(db)) return Error(*unusable);
  }
  const std::string head = "database " + single_quoted(db.name) +
                           " could not run the statement: " + what_failed(failure) + " (" +
                           failure + ")";
  switch (failure.access()) {
    case Access::kPageRead:
      return Error(head +
                   "; nothing of it stays, the database takes reads and writes as before, "
                   "and the statement may be sent again " +
                   once_back(failure));
    case Access::kPageWrite:
      return Error(head +
                   " and it needed a new page; nothing of it stays, reads go on and so do "
                   "changes to the pages the cache holds, which keeps the pages it cannot "
                   "write until it can, and the statement may be sent again " +
                   once_back(failure));
    // Log failures of a statement that did not write, and errors with no device access, are
    // returned as they came.
    default:
      return failure;
  }
}

}  // namespace marlix::server
