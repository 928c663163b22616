// What a client is told when a database's device fails it: one text per
// state, whichever statement meets the state first. Each names the
// database, what failed (a read or a write of its log or of a page, from
// the failure's access), what still works and what does not, and how the
// database comes back.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "server/engine/database_state.h"

namespace marlix::server {

// While `db` takes no changes (its log failed, or an undo stopped part way
// and made it fail) or serves nothing (an undo could not be finished even in
// memory): the one text every refused statement gets; none otherwise.
std::optional<std::string> unusable_database_error(const DatabaseState& db);

// The error a client gets for `failure`, a statement's on `db`: the state's
// text (above) when the database is unusable and the statement wrote
// (`wrote`) or nothing is served; a text that says so when a page of the
// file could not be read or written for this statement alone (the database
// goes on); otherwise `failure` itself.
Error device_failure_error(const DatabaseState& db, const Error& failure, bool wrote);

}  // namespace marlix::server
