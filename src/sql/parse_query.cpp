// Parsers of the statements that read and change rows: SELECT with its
// clauses and set operations, WITH, INSERT, UPDATE, DELETE, MERGE, TRUNCATE.
#include "sql/parser.h"

namespace marlix::sql {

ParseResult<SelectStmt> Parser::parse_select() {
  NestingGuard guard(*this);
  MARLIX_TRY(check_nesting());
  return err("SELECT is not supported yet");
}

ParseResult<Statement> Parser::parse_with_cte() { return err("WITH is not supported yet"); }
ParseResult<std::vector<Cte>> Parser::parse_cte_list() { return err("WITH is not supported yet"); }
ParseResult<InsertStmt> Parser::parse_insert() { return err("INSERT is not supported yet"); }
ParseResult<UpdateStmt> Parser::parse_update() { return err("UPDATE is not supported yet"); }
ParseResult<DeleteStmt> Parser::parse_delete() { return err("DELETE is not supported yet"); }
ParseResult<MergeStmt> Parser::parse_merge() { return err("MERGE is not supported yet"); }
ParseResult<std::string> Parser::parse_truncate() { return err("TRUNCATE is not supported yet"); }
ParseResult<std::vector<SelectItem>> Parser::parse_select_items() {
  return err("select lists are not supported yet");
}
ParseResult<TableRef> Parser::parse_table_ref() {
  return err("table references are not supported yet");
}
ParseResult<std::vector<OrderByItem>> Parser::parse_order_by() {
  return err("ORDER BY is not supported yet");
}
ParseResult<uint64_t> Parser::parse_row_count() { return err("row counts are not supported yet"); }
ParseResult<std::vector<std::string>> Parser::parse_ident_list() {
  return err("name lists are not supported yet");
}
ParseResult<std::vector<Assignment>> Parser::parse_merge_assignments() {
  return err("MERGE is not supported yet");
}

}  // namespace marlix::sql
