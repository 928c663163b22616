// Parsers of the statements that define tables, indexes, databases and
// logins, the SQL type words, and USE.
#include "sql/parser.h"

namespace marlix::sql {

ParseResult<CreateTableStmt> Parser::parse_create_table() {
  return err("CREATE TABLE is not supported yet");
}
ParseResult<ColumnDef> Parser::parse_column_def() {
  return err("column definitions are not supported yet");
}
ParseResult<TableConstraint> Parser::parse_table_constraint_body() {
  return err("table constraints are not supported yet");
}
ParseResult<std::vector<std::string>> Parser::parse_pk_col_list() {
  return err("key column lists are not supported yet");
}
ParseResult<std::optional<FkAction>> Parser::parse_fk_action_clause(TokenKind) {
  return err("foreign-key actions are not supported yet");
}
ParseResult<FkAction> Parser::parse_fk_action() {
  return err("foreign-key actions are not supported yet");
}
ParseResult<DataType> Parser::parse_data_type() { return err("data types are not supported yet"); }
ParseResult<std::optional<uint32_t>> Parser::parse_paren_int_or_max() {
  return err("sizes are not supported yet");
}
ParseResult<Statement::AlterTable> Parser::parse_alter_table() {
  return err("ALTER TABLE is not supported yet");
}
ParseResult<Statement::CreateIndex> Parser::parse_create_index() {
  return err("CREATE INDEX is not supported yet");
}
ParseResult<Statement::DropIndex> Parser::parse_drop_index() {
  return err("DROP INDEX is not supported yet");
}
ParseResult<Statement::DropTable> Parser::parse_drop_table() {
  return err("DROP TABLE is not supported yet");
}
ParseResult<Statement::CreateDatabase> Parser::parse_create_database() {
  return err("CREATE DATABASE is not supported yet");
}
ParseResult<Statement::DropDatabase> Parser::parse_drop_database() {
  return err("DROP DATABASE is not supported yet");
}
ParseResult<std::string> Parser::parse_use_database() { return err("USE is not supported yet"); }
ParseResult<CreateLoginStmt> Parser::parse_create_login() {
  return err("CREATE LOGIN is not supported yet");
}
ParseResult<Statement::DropLogin> Parser::parse_drop_login() {
  return err("DROP LOGIN is not supported yet");
}
ParseResult<AlterLoginStmt> Parser::parse_alter_login() {
  return err("ALTER LOGIN is not supported yet");
}
ParseResult<std::string> Parser::parse_password_clause() {
  return err("passwords are not supported yet");
}

}  // namespace marlix::sql
