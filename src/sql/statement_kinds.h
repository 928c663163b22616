// What each kind of statement is, in one table: whether it changes the
// tables of its database, defines something, writes at all, manages
// databases or logins, and which row command it is. The executor, the
// statement runner and both protocols ask here, so a new kind is one row of
// the table (which refuses to build without it). Stateless; any thread.
#pragma once

#include "sql/ast.h"

namespace marlix::sql {

// The row command a statement is, for protocols that report it.
enum class RowCommand { kNone, kInsert, kUpdate, kDelete };

struct StatementKindInfo {
  // Changes rows or the catalog of the current database: one such
  // statement at a time per database, under its write lock.
  bool changes_tables = false;
  // Defines databases, logins, tables or indexes.
  bool ddl = false;
  // Changes anything lasting: rows (changes_tables) or definitions (ddl).
  bool writes = false;
  // CREATE or DROP DATABASE: run outside any database.
  bool database = false;
  // CREATE, ALTER or DROP LOGIN.
  bool login = false;
  // Only reads (SELECT, USE, the empty statement): what a read_only login
  // may run.
  bool read_only = false;
  RowCommand row_command = RowCommand::kNone;
};

// The properties of the statement's own kind; IF and BLOCK have none of
// their own (see is_ddl and is_write for what their branches hold).
const StatementKindInfo& kind_info(const Statement& statement);

// Whether the statement, or one inside its IF branches or BEGIN...END
// blocks, is a definition / writes.
bool is_ddl(const Statement& statement);
bool is_write(const Statement& statement);

// Whether the statement, or one inside its IF branches or blocks at any
// depth, has `property`; and whether every statement there has it (an empty
// IF or block has every property).
bool any_inside(const Statement& statement, bool StatementKindInfo::*property);
bool every_inside(const Statement& statement, bool StatementKindInfo::*property);

// The deepest nesting of IF branches, BEGIN ... END blocks and dynamic SQL
// texts, one inside another, that a batch may run: the parser bounds the
// nesting of one text, this bounds texts that run texts.
constexpr int kMaxRunNesting = 128;

}  // namespace marlix::sql
