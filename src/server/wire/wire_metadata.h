// Dot-commands of the JSON wire protocol (".tables", ".use db",
// ".admin.status", ...) and the catalog views and metadata queries offered
// before SQL parsing. Commands are matched on the trimmed text, ASCII letters
// in any case; an argument follows exactly one space. The administrative
// token for ".admin" texts is demanded by the session before they get here.
// Nothing is cached: every command reads the registries and files afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/engine/server_engine.h"
#include "server/wire/wire_batch.h"

namespace marlix::server {

// A result or an error for the texts this layer answers; none for every
// other text, which is then run as SQL. Fails for every text when the
// current database cannot be opened.
std::optional<WireAnswer> execute_wire_metadata(std::string_view text, ServerEngine& engine,
                                                std::string& current_database);

// Starts the unnamed thread that ends the process with status 0 after
// 250 ms; false when the thread cannot be started.
bool schedule_process_exit();

}  // namespace marlix::server
