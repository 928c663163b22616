// Parsers of the statements that define tables, indexes, databases and
// logins, the SQL type words, and USE.
//
// Guarantees beyond the bare grammar:
// - A size, precision or scale that does not fit its field is an error, never
//   cut down to its low bits.
// - A column's REFERENCES clause in CREATE TABLE yields the same foreign key
//   as the table-level FOREIGN KEY form; elsewhere it is refused, never
//   dropped.
// - Login names are read whole: CREATE, ALTER and DROP LOGIN all name the
//   login exactly as written (dbo.app is the login "dbo.app").
// - A password is taken only after WITH PASSWORD =, and only as one string
//   literal: whatever else follows it, up to the end of the option, is an error.
// - The options read over after a database, USE or login statement never
//   swallow a following statement written without a separator.
#include <limits>
#include <string_view>

#include "sql/parser.h"

namespace marlix::sql {
namespace {

using K = TokenKind;

// Reads an integer that must fit in [0, max]; too large a value is an error
// at the number itself.
ParseResult<uint64_t> expect_bounded_int(Parser& p, const char* what, uint64_t max) {
  ParseError at_number = p.error("");
  MARLIX_ASSIGN_OR_RETURN(v, p.expect_int());
  if (v < 0 || static_cast<uint64_t>(v) > max) {
    at_number.message = std::string(what) + " " + std::to_string(v) + " is out of range (at most " +
                        std::to_string(max) + ")";
    return Err<ParseError>{at_number};
  }
  return static_cast<uint64_t>(v);
}

// An optional IF EXISTS (or IF NOT EXISTS when `negated`).
ParseResult<bool> parse_if_exists(Parser& p, bool negated) {
  if (!p.skip(K::If)) return false;
  if (negated) MARLIX_TRY(p.expect(K::Not));
  MARLIX_TRY(p.expect(K::Exists));
  return true;
}

// An optional IF EXISTS (IF NOT EXISTS when `negated`) and the qualified
// name after it, as CREATE and DROP of tables, databases and logins read them.
ParseStatus parse_guarded_name(Parser& p, bool negated, bool& guarded, std::string& name) {
  MARLIX_ASSIGN_OR_RETURN(g, parse_if_exists(p, negated));
  guarded = g;
  MARLIX_ASSIGN_OR_RETURN(n, p.expect_qualified_ident());
  name = std::move(n);
  return {};
}

// The word after CREATE, ALTER or DROP that the dispatcher has already seen.
ParseStatus expect_word(Parser& p, std::string_view a, std::string_view b = {}) {
  if (p.skip_ident(a) || (!b.empty() && p.skip_ident(b))) return {};
  std::string want(a);
  if (!b.empty()) want += " or " + std::string(b);
  for (char& c : want)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return p.err("expected " + want + ", got " + p.peek().debug());
}

// The part of a column-level REFERENCES clause after the REFERENCES keyword,
// made into the foreign key that FOREIGN KEY (column) REFERENCES ... makes.
ParseResult<TableConstraint::ForeignKey> parse_column_references(Parser& p,
                                                                 const std::string& column) {
  TableConstraint::ForeignKey fk;
  fk.columns.push_back(column);
  MARLIX_ASSIGN_OR_RETURN(table, p.expect_qualified_ident());
  fk.ref_table = std::move(table);
  if (p.skip(K::LParen)) {
    MARLIX_ASSIGN_OR_RETURN(cols, p.parse_ident_list());
    fk.ref_columns = std::move(cols);
    MARLIX_TRY(p.expect(K::RParen));
  }
  while (p.skip(K::On)) {
    bool on_delete = p.at(K::Delete);
    if (!on_delete && !p.at(K::Update))
      return p.err("expected DELETE or UPDATE after ON, got " + p.peek().debug());
    p.advance();
    MARLIX_ASSIGN_OR_RETURN(action, p.parse_fk_action());
    (on_delete ? fk.on_delete : fk.on_update) = action;
  }
  return fk;
}

// Whether the current token can only begin a statement (the dispatcher's
// first tokens that no option list of these statements uses).
bool at_statement_start(const Parser& p) {
  switch (p.peek().kind) {
    case K::Select:
    case K::Insert:
    case K::Update:
    case K::Delete:
    case K::Merge:
    case K::Truncate:
    case K::Create:
    case K::Drop:
    case K::Alter:
    case K::Exec:
    case K::Execute:
    case K::Print:
    case K::Declare:
    case K::If:
    case K::Begin:
    case K::Commit:
    case K::Rollback:
    case K::Save:
    case K::Savepoint:
    case K::Return:
    case K::While:
      return true;
    case K::Set:
      return p.at(K::AtIdent, 1);
    case K::With:
      return p.at(K::Ident, 1) && (p.at(K::As, 2) || p.at(K::LParen, 2));
    default:
      return p.at_ident("use");
  }
}

// Reads over the options that may follow a database, USE or login statement
// (COLLATE ..., DEFAULT_DATABASE = ...). They end at GO, a semicolon, the end
// of input, or a token that begins a statement, so that a statement written
// after them without a separator is parsed rather than silently dropped, and
// at END or ELSE, which close the block or IF branch the statement is in.
bool at_options_end(const Parser& p) {
  return p.at(K::Go) || p.at(K::Semicolon) || p.at(K::Eof) || p.at(K::End) || p.at(K::Else) ||
         at_statement_start(p);
}

void skip_statement_options(Parser& p) {
  while (!at_options_end(p)) p.advance();
}

bool is_ignored_column_word(const Parser& p) {
  static constexpr std::string_view kWords[] = {
      "SPARSE", "MASKED", "HIDDEN", "CLUSTERED", "PERSISTED", "ROWGUIDCOL", "NONCLUSTERED"};
  for (std::string_view w : kWords)
    if (p.at_ident(w)) return true;
  return false;
}

// A column definition. Foreign keys of REFERENCES clauses go to
// `foreign_keys`; without that list (ALTER TABLE) such a clause is an error.
ParseResult<ColumnDef> parse_column(Parser& p, std::vector<TableConstraint>* foreign_keys) {
  ColumnDef c;
  MARLIX_ASSIGN_OR_RETURN(name, p.expect_ident());
  c.name = std::move(name);
  MARLIX_ASSIGN_OR_RETURN(type, p.parse_data_type());
  c.data_type = type;
  // CONSTRAINT name names the option right after it; only a foreign key keeps it.
  std::optional<std::string> constraint_name;
  for (;;) {
    std::optional<std::string> pending = std::move(constraint_name);
    constraint_name.reset();
    if (p.skip(K::Unique)) {
      c.unique = true;
    } else if (p.skip(K::Primary)) {
      MARLIX_TRY(p.expect(K::Key));
      c.primary_key = true;
      c.nullable = false;
    } else if (p.skip(K::Not)) {
      MARLIX_TRY(p.expect(K::Null));
      c.nullable = false;
    } else if (p.skip(K::Null)) {
      c.nullable = true;
    } else if (p.skip(K::Default)) {
      MARLIX_ASSIGN_OR_RETURN(e, p.parse_expr(0));
      c.default_expr = std::move(e);
    } else if (p.skip(K::Check)) {
      MARLIX_TRY(p.expect(K::LParen));
      MARLIX_ASSIGN_OR_RETURN(e, p.parse_expr(0));
      c.check_expr = std::move(e);
      MARLIX_TRY(p.expect(K::RParen));
    } else if (p.skip(K::Identity)) {
      std::pair<int64_t, int64_t> identity{1, 1};
      if (p.skip(K::LParen)) {
        MARLIX_ASSIGN_OR_RETURN(seed, p.expect_int());
        MARLIX_TRY(p.expect(K::Comma));
        MARLIX_ASSIGN_OR_RETURN(step, p.expect_int());
        MARLIX_TRY(p.expect(K::RParen));
        identity = {seed, step};
      }
      c.identity = identity;
      c.nullable = false;
    } else if (p.skip(K::AutoIncrement)) {
      c.identity = std::pair<int64_t, int64_t>{1, 1};
      c.nullable = false;
    } else if (p.skip(K::Constraint)) {
      MARLIX_ASSIGN_OR_RETURN(cname, p.expect_ident());
      constraint_name = std::move(cname);
    } else if (p.at(K::References)) {
      if (!foreign_keys)
        return p.err(
            "column REFERENCES is only supported in CREATE TABLE; add a FOREIGN KEY constraint "
            "instead");
      p.advance();
      MARLIX_ASSIGN_OR_RETURN(fk, parse_column_references(p, c.name));
      fk.name = std::move(pending);
      foreign_keys->push_back(TableConstraint{std::move(fk)});
    } else if (is_ignored_column_word(p)) {
      p.advance();
    } else {
      break;
    }
  }
  return c;
}

}  // namespace

ParseResult<DataType> Parser::parse_data_type() {
  using DK = DataType::Kind;
  constexpr uint64_t kMaxPrecision = std::numeric_limits<uint8_t>::max();

  auto sized = [this](DK kind, uint32_t default_length) -> ParseResult<DataType> {
    advance();
    MARLIX_ASSIGN_OR_RETURN(length, parse_paren_int_or_max());
    return DataType::sized(kind, length.value_or(default_length));
  };
  auto with_precision = [this](DK kind) -> ParseResult<DataType> {
    advance();
    uint8_t precision = 7;
    if (skip(K::LParen)) {
      MARLIX_ASSIGN_OR_RETURN(p, expect_bounded_int(*this, "precision", kMaxPrecision));
      precision = static_cast<uint8_t>(p);
      MARLIX_TRY(expect(K::RParen));
    }
    return DataType::with_precision(kind, precision);
  };
  auto plain = [this](DK kind) -> ParseResult<DataType> {
    advance();
    return DataType::of(kind);
  };

  switch (peek().kind) {
    case K::Int:
    case K::Integer:
      return plain(DK::Int);
    case K::Bigint:
      return plain(DK::BigInt);
    case K::Smallint:
      return plain(DK::SmallInt);
    case K::TinyInt:
      return plain(DK::TinyInt);
    case K::Bit:
      return plain(DK::Bit);
    case K::Float:
    case K::Real:
      advance();
      if (skip(K::LParen)) {  // the bit count is accepted and ignored
        if (at(K::IntLit)) advance();
        MARLIX_TRY(expect(K::RParen));
      }
      return DataType::of(DK::Float);
    case K::Double:
      advance();
      skip_ident("PRECISION");
      return DataType::of(DK::Double);
    case K::Numeric:
    case K::Decimal: {
      advance();
      uint8_t precision = 18, scale = 0;
      if (skip(K::LParen)) {
        MARLIX_ASSIGN_OR_RETURN(p, expect_bounded_int(*this, "precision", kMaxPrecision));
        precision = static_cast<uint8_t>(p);
        if (skip(K::Comma)) {
          MARLIX_ASSIGN_OR_RETURN(s, expect_bounded_int(*this, "scale", kMaxPrecision));
          scale = static_cast<uint8_t>(s);
        }
        MARLIX_TRY(expect(K::RParen));
      }
      return DataType::numeric(precision, scale);
    }
    case K::Money:
      return plain(DK::Money);
    case K::SmallMoney:
      return plain(DK::SmallMoney);
    case K::Char:
      return sized(DK::Char, 1);
    case K::Varchar:
      return sized(DK::Varchar, 255);
    case K::NChar:
      return sized(DK::NChar, 1);
    case K::NVarchar:
      return sized(DK::NVarchar, 255);
    case K::Binary:
      return sized(DK::Binary, 1);
    case K::VarBinary:
      return sized(DK::VarBinary, 1);
    case K::Text:
      return plain(DK::Text);
    case K::NText:
      return plain(DK::NText);
    case K::Image:
      return plain(DK::Image);
    case K::Xml:
      return plain(DK::Xml);
    case K::Date:
      return plain(DK::Date);
    case K::Time:
      return plain(DK::Time);
    case K::SmallDateTime:
      return plain(DK::SmallDateTime);
    case K::Datetime:
      return plain(DK::DateTime);
    case K::DateTime2:
      return with_precision(DK::DateTime2);
    case K::DateTimeOffset:
      return with_precision(DK::DateTimeOffset);
    case K::Timestamp:
      return plain(DK::Timestamp);
    case K::UniqueIdentifier:
      return plain(DK::UniqueIdentifier);
    case K::Boolean:
    case K::Bool:
      return plain(DK::Boolean);
    default:
      break;
  }
  return err("expected data type, got " + peek().debug());
}

ParseResult<std::optional<uint32_t>> Parser::parse_paren_int_or_max() {
  if (!skip(K::LParen)) return std::optional<uint32_t>();
  uint32_t length = 0;
  if (at(K::Max) || at_ident("max")) {
    advance();
  } else if (at(K::IntLit)) {
    MARLIX_ASSIGN_OR_RETURN(
        n, expect_bounded_int(*this, "length", std::numeric_limits<uint32_t>::max()));
    length = static_cast<uint32_t>(n);
  } else {
    return err("expected size or MAX, got " + peek().debug());
  }
  MARLIX_TRY(expect(K::RParen));
  return std::optional<uint32_t>(length);
}

ParseResult<ColumnDef> Parser::parse_column_def() { return parse_column(*this, nullptr); }

ParseResult<std::vector<std::string>> Parser::parse_pk_col_list() {
  std::vector<std::string> names;
  do {
    MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
    names.push_back(std::move(name));
    skip(K::Asc);
    skip(K::Desc);
  } while (skip(K::Comma));
  return names;
}

ParseResult<FkAction> Parser::parse_fk_action() {
  if (skip(K::Cascade)) return FkAction::Cascade;
  if (skip(K::Restrict)) return FkAction::Restrict;
  if (skip(K::Set)) {
    if (skip(K::Null)) return FkAction::SetNull;
    if (skip(K::Default)) return FkAction::SetDefault;
    return err("expected NULL or DEFAULT after SET, got " + peek().debug());
  }
  if (skip_ident("NO")) {
    if (skip_ident("ACTION")) return FkAction::NoAction;
    return err("expected ACTION after NO");
  }
  return err("expected CASCADE/SET NULL/SET DEFAULT/RESTRICT/NO ACTION, got " + peek().debug());
}

ParseResult<std::optional<FkAction>> Parser::parse_fk_action_clause(TokenKind keyword) {
  if (!at(K::On) || !at(keyword, 1)) return std::optional<FkAction>();
  advance();
  advance();
  MARLIX_ASSIGN_OR_RETURN(action, parse_fk_action());
  return std::optional<FkAction>(action);
}

ParseResult<TableConstraint> Parser::parse_table_constraint_body() {
  if (at(K::Primary) || at(K::Unique)) {
    bool primary = at(K::Primary);
    advance();
    if (primary) MARLIX_TRY(expect(K::Key));
    skip_ident("CLUSTERED");
    skip_ident("NONCLUSTERED");
    MARLIX_TRY(expect(K::LParen));
    MARLIX_ASSIGN_OR_RETURN(columns, parse_pk_col_list());
    MARLIX_TRY(expect(K::RParen));
    if (primary) return TableConstraint{TableConstraint::PrimaryKey{std::move(columns)}};
    return TableConstraint{TableConstraint::Unique{std::move(columns)}};
  }
  if (skip(K::Foreign)) {
    TableConstraint::ForeignKey fk;
    MARLIX_TRY(expect(K::Key));
    MARLIX_TRY(expect(K::LParen));
    MARLIX_ASSIGN_OR_RETURN(columns, parse_ident_list());
    fk.columns = std::move(columns);
    MARLIX_TRY(expect(K::RParen));
    MARLIX_TRY(expect(K::References));
    MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
    fk.ref_table = std::move(table);
    if (skip(K::LParen)) {
      MARLIX_ASSIGN_OR_RETURN(ref_columns, parse_ident_list());
      fk.ref_columns = std::move(ref_columns);
      MARLIX_TRY(expect(K::RParen));
    }
    MARLIX_ASSIGN_OR_RETURN(on_delete, parse_fk_action_clause(K::Delete));
    fk.on_delete = on_delete;
    MARLIX_ASSIGN_OR_RETURN(on_update, parse_fk_action_clause(K::Update));
    fk.on_update = on_update;
    return TableConstraint{std::move(fk)};
  }
  if (skip(K::Check)) {
    MARLIX_TRY(expect(K::LParen));
    MARLIX_ASSIGN_OR_RETURN(e, parse_expr(0));
    MARLIX_TRY(expect(K::RParen));
    return TableConstraint{TableConstraint::Check{std::nullopt, std::move(e)}};
  }
  return err("expected PRIMARY/UNIQUE/FOREIGN/CHECK, got " + peek().debug());
}

ParseResult<CreateTableStmt> Parser::parse_create_table() {
  MARLIX_TRY(expect(K::Create));
  MARLIX_TRY(expect(K::Table));
  CreateTableStmt t;
  MARLIX_TRY(parse_guarded_name(*this, true, t.if_not_exists, t.name));
  MARLIX_TRY(expect(K::LParen));
  while (!at(K::RParen) && !at(K::Eof)) {
    if (at(K::Unique) || at(K::Primary) || at(K::Foreign) || at(K::Check)) {
      MARLIX_ASSIGN_OR_RETURN(c, parse_table_constraint_body());
      t.constraints.push_back(std::move(c));
    } else if (skip(K::Constraint)) {
      MARLIX_ASSIGN_OR_RETURN(cname, expect_ident());
      MARLIX_ASSIGN_OR_RETURN(c, parse_table_constraint_body());
      // Primary keys and unique constraints have no place for a name.
      if (auto* fk = std::get_if<TableConstraint::ForeignKey>(&c.node)) fk->name = cname;
      if (auto* ck = std::get_if<TableConstraint::Check>(&c.node)) ck->name = cname;
      t.constraints.push_back(std::move(c));
    } else {
      MARLIX_ASSIGN_OR_RETURN(col, parse_column(*this, &t.constraints));
      t.columns.push_back(std::move(col));
    }
    if (!skip(K::Comma)) break;
  }
  MARLIX_TRY(expect(K::RParen));
  if (at(K::With) && at(K::LParen, 1)) {  // table options are read over
    advance();
    advance();
    int depth = 1;
    while (depth > 0 && !at(K::Eof)) {
      if (at(K::LParen)) ++depth;
      if (at(K::RParen)) --depth;
      advance();
    }
  }
  return t;
}

ParseResult<Statement::AlterTable> Parser::parse_alter_table() {
  MARLIX_TRY(expect(K::Alter));
  MARLIX_TRY(expect(K::Table));
  Statement::AlterTable a;
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  a.table = std::move(table);
  if (skip(K::Add)) {
    if (at(K::Unique) || at(K::Primary) || at(K::Foreign) || at(K::Check)) {
      MARLIX_ASSIGN_OR_RETURN(c, parse_table_constraint_body());
      a.action.node = AlterTableAction::AddConstraint{std::nullopt, std::move(c)};
    } else if (skip(K::Constraint)) {
      MARLIX_ASSIGN_OR_RETURN(cname, expect_ident());
      MARLIX_ASSIGN_OR_RETURN(c, parse_table_constraint_body());
      a.action.node = AlterTableAction::AddConstraint{std::move(cname), std::move(c)};
    } else {
      skip(K::Column);
      MARLIX_ASSIGN_OR_RETURN(col, parse_column_def());
      a.action.node = AlterTableAction::AddColumn{std::move(col)};
    }
  } else if (skip(K::Drop)) {
    if (skip(K::Constraint)) {
      MARLIX_ASSIGN_OR_RETURN(cname, expect_ident());
      a.action.node = AlterTableAction::DropConstraint{std::move(cname)};
    } else {
      skip(K::Column);
      MARLIX_ASSIGN_OR_RETURN(column, expect_ident());
      a.action.node = AlterTableAction::DropColumn{std::move(column)};
    }
  } else if (skip(K::Alter)) {
    skip(K::Column);
    MARLIX_ASSIGN_OR_RETURN(col, parse_column_def());
    a.action.node = AlterTableAction::AlterColumn{std::move(col)};
  } else {
    return err("expected ADD, DROP, or ALTER in ALTER TABLE, got " + peek().debug());
  }
  return a;
}

ParseResult<Statement::CreateIndex> Parser::parse_create_index() {
  MARLIX_TRY(expect(K::Create));
  Statement::CreateIndex ix;
  ix.unique = skip(K::Unique);
  skip_ident("CLUSTERED");
  skip_ident("NONCLUSTERED");
  MARLIX_TRY(expect(K::Index));
  MARLIX_ASSIGN_OR_RETURN(if_not_exists, parse_if_exists(*this, true));
  ix.if_not_exists = if_not_exists;
  MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
  ix.index_name = std::move(name);
  MARLIX_TRY(expect(K::On));
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  ix.table = std::move(table);
  MARLIX_TRY(expect(K::LParen));
  MARLIX_ASSIGN_OR_RETURN(column, expect_ident());
  ix.column = std::move(column);
  skip(K::Asc);
  skip(K::Desc);
  while (skip(K::Comma)) {  // further key columns are read over
    MARLIX_TRY(expect_ident());
    skip(K::Asc);
    skip(K::Desc);
  }
  MARLIX_TRY(expect(K::RParen));
  return ix;
}

ParseResult<Statement::DropIndex> Parser::parse_drop_index() {
  MARLIX_TRY(expect(K::Drop));
  MARLIX_TRY(expect(K::Index));
  Statement::DropIndex d;
  MARLIX_ASSIGN_OR_RETURN(if_exists, parse_if_exists(*this, false));
  d.if_exists = if_exists;
  MARLIX_ASSIGN_OR_RETURN(name, expect_ident());
  d.index_name = std::move(name);
  MARLIX_TRY(expect(K::On));
  MARLIX_ASSIGN_OR_RETURN(table, expect_qualified_ident());
  d.table = std::move(table);
  return d;
}

ParseResult<Statement::DropTable> Parser::parse_drop_table() {
  MARLIX_TRY(expect(K::Drop));
  MARLIX_TRY(expect(K::Table));
  Statement::DropTable d;
  MARLIX_TRY(parse_guarded_name(*this, false, d.if_exists, d.name));
  return d;
}

ParseResult<Statement::CreateDatabase> Parser::parse_create_database() {
  MARLIX_TRY(expect(K::Create));
  MARLIX_TRY(expect_word(*this, "database"));
  Statement::CreateDatabase c;
  MARLIX_TRY(parse_guarded_name(*this, true, c.if_not_exists, c.name));
  skip_statement_options(*this);
  return c;
}

ParseResult<Statement::DropDatabase> Parser::parse_drop_database() {
  MARLIX_TRY(expect(K::Drop));
  MARLIX_TRY(expect_word(*this, "database"));
  Statement::DropDatabase d;
  MARLIX_TRY(parse_guarded_name(*this, false, d.if_exists, d.name));
  skip_statement_options(*this);
  return d;
}

ParseResult<std::string> Parser::parse_use_database() {
  MARLIX_TRY(expect_word(*this, "use"));
  MARLIX_ASSIGN_OR_RETURN(name, expect_qualified_ident());
  skip_statement_options(*this);
  return name;
}

ParseResult<std::string> Parser::parse_password_clause() {
  // PASSWORD without WITH is refused too: the form is always WITH PASSWORD =.
  if (!skip(K::With)) return err("expected WITH PASSWORD = 'secret', got " + peek().debug());
  if (!skip_ident("PASSWORD")) return err("expected PASSWORD, got " + peek().debug());
  MARLIX_TRY(expect(K::Eq));
  Token t = advance();
  if (t.kind != K::StrLit) return err("expected password string literal, got " + t.debug());
  // Only the end of the statement or a next option (", DEFAULT_DATABASE =
  // d") may follow: an expression or a second literal would otherwise be
  // read over as options, and a password other than the one written stored.
  // The token is named by its kind alone, never its text, which may be part
  // of the password.
  const bool next_option = at(K::Comma) && at(K::Ident, 1);
  if (!next_option && !at_options_end(*this))
    return err("the password must be one string literal, not an expression; got " +
               std::string(token_kind_name(peek().kind)) + " after it");
  return t.text;
}

ParseResult<CreateLoginStmt> Parser::parse_create_login() {
  MARLIX_TRY(expect(K::Create));
  MARLIX_TRY(expect_word(*this, "login", "user"));
  CreateLoginStmt c;
  MARLIX_TRY(parse_guarded_name(*this, true, c.if_not_exists, c.name));
  MARLIX_ASSIGN_OR_RETURN(password, parse_password_clause());
  c.password = std::move(password);
  skip_statement_options(*this);
  return c;
}

ParseResult<Statement::DropLogin> Parser::parse_drop_login() {
  MARLIX_TRY(expect(K::Drop));
  MARLIX_TRY(expect_word(*this, "login", "user"));
  Statement::DropLogin d;
  // The whole qualified name, as CREATE and ALTER LOGIN read it: dropping a
  // login other than the one written would be a security fault.
  MARLIX_TRY(parse_guarded_name(*this, false, d.if_exists, d.name));
  skip_statement_options(*this);
  return d;
}

ParseResult<AlterLoginStmt> Parser::parse_alter_login() {
  MARLIX_TRY(expect(K::Alter));
  MARLIX_TRY(expect_word(*this, "login", "user"));
  AlterLoginStmt a;
  MARLIX_ASSIGN_OR_RETURN(name, expect_qualified_ident());
  a.name = std::move(name);
  if (at(K::With) || at_ident("PASSWORD")) {
    MARLIX_ASSIGN_OR_RETURN(password, parse_password_clause());
    a.action.node = AlterLoginAction::Password{std::move(password)};
  } else if (skip_ident("ROLE")) {
    MARLIX_TRY(expect(K::Eq));
    Token t = advance();
    if (t.kind != K::StrLit && t.kind != K::Ident)
      return err("expected role string literal or identifier, got " + t.debug());
    a.action.node = AlterLoginAction::Role{t.text};
  } else if (skip_ident("ENABLE")) {
    a.action.node = AlterLoginAction::Enable{};
  } else if (skip_ident("DISABLE")) {
    a.action.node = AlterLoginAction::Disable{};
  } else if (skip_ident("UNLOCK")) {
    a.action.node = AlterLoginAction::Unlock{};
  } else {
    return err("expected WITH PASSWORD, ENABLE, DISABLE, or UNLOCK, got " + peek().debug());
  }
  skip_statement_options(*this);
  return a;
}

}  // namespace marlix::sql
