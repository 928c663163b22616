// The syntax tree of one SQL statement: plain owned data. Every record owns
// its children outright (nothing is shared between two parents) and copies
// deeply, except a bound text literal's bytes, which are immutable and
// shared by every copy (a long value bound in many places is held once). The order of every kind list below is significant: the variant
// index of a kind is its number (Statement 0..27, Expr 0..14, ...).
// Expressions are copied and destroyed without recursion, so a tree of any
// depth can be copied and freed on a small stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "sql/box.h"

namespace marlix::sql {

// ---------------------------------------------------------------------------
// Column types and foreign-key actions (both stored in the catalog).

struct DataType {
  // 30 kinds; the order and names are those of the catalog's stored form.
  enum class Kind : uint8_t {
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    Float,
    Double,
    Real,
    Numeric,
    Money,
    SmallMoney,
    Char,
    Varchar,
    Text,
    NChar,
    NVarchar,
    NText,
    Binary,
    VarBinary,
    Image,
    Date,
    Time,
    SmallDateTime,
    DateTime,
    DateTime2,
    DateTimeOffset,
    Timestamp,
    UniqueIdentifier,
    Xml,
    Boolean,
  };
  static constexpr int kKindCount = 30;

  Kind kind = Kind::Int;
  // Char, Varchar, NChar, NVarchar, Binary, VarBinary; 0 means MAX.
  uint32_t length = 0;
  // Numeric, DateTime2, DateTimeOffset.
  uint8_t precision = 0;
  // Numeric.
  uint8_t scale = 0;

  // Fields that a kind does not carry are always zero, so == compares values.
  static DataType of(Kind k) { return DataType{k, 0, 0, 0}; }
  static DataType sized(Kind k, uint32_t len) { return DataType{k, len, 0, 0}; }
  static DataType numeric(uint8_t p, uint8_t s) { return DataType{Kind::Numeric, 0, p, s}; }
  static DataType with_precision(Kind k, uint8_t p) { return DataType{k, 0, p, 0}; }

  bool has_length() const;
  // Text form shown in column listings: "Int", "Varchar(50)", "Varchar(MAX)"
  // (length 0), "Numeric { precision: 10, scale: 2 }", "DateTime2 { precision: 7 }".
  std::string to_string() const;
  // SQL type words that read back as this type (for CAST in stored texts).
  std::string to_sql() const;

  bool operator==(const DataType&) const = default;
};

// The variant name of a kind: "TinyInt" ... "Boolean".
const char* data_type_kind_name(DataType::Kind kind);

enum class FkAction : uint8_t { Cascade, SetNull, SetDefault, Restrict, NoAction };

// ---------------------------------------------------------------------------
// Expressions.

enum class BinaryOp : uint8_t {
  Add = 0,
  Sub = 1,
  Mul = 2,
  Div = 3,
  Mod = 4,
  Concat = 5,
  Eq = 6,
  NotEq = 7,
  Lt = 8,
  LtEq = 9,
  Gt = 10,
  GtEq = 11,
  And = 12,
  Or = 13,
  BitAnd = 14,
  BitOr = 15,
  BitXor = 16,
};

enum class UnaryOp : uint8_t { Neg = 0, Not = 1, BitNot = 2 };

// The written form of an operator: "+", "||", "<>", "AND", ...
const char* binary_op_text(BinaryOp op);

// The binding power of an operator in the expression grammar: OR 10, AND 20,
// comparisons 40, & 45, ^ 46, | 47, + and - 50, *, / and % 60, || 70.
// Operators of one power group from the left.
uint8_t binary_op_power(BinaryOp op);

struct SelectStmt;
struct OrderByItem;

template <class T, class... Ts>
inline constexpr bool kIsOneOf = (std::is_same_v<T, Ts> || ...);

// A text literal's bytes: its own string (as the parser writes it), or
// immutable bytes shared by every copy of the literal (a long value bound
// in many places is held once).
class LiteralText {
 public:
  LiteralText() = default;
  LiteralText(std::string text) : own_(std::move(text)) {}  // NOLINT: implicit, as the string
  // `text` must not be null.
  explicit LiteralText(std::shared_ptr<const std::string> text) : shared_(std::move(text)) {}

  const std::string& str() const { return shared_ ? *shared_ : own_; }
  // The shared bytes; null when the literal holds its own string.
  const std::shared_ptr<const std::string>& shared() const { return shared_; }

  // By content, as the string compares.
  friend bool operator==(const LiteralText& a, const LiteralText& b) { return a.str() == b.str(); }

 private:
  std::string own_;                              // when not shared
  std::shared_ptr<const std::string> shared_;  // null when own_ holds the text
};

struct Expr {
  // A literal of one of five kinds, in this order: null, integer, float,
  // text, boolean.
  using Null = std::monostate;
  using LiteralValue = std::variant<Null, int64_t, double, LiteralText, bool>;

  struct Literal {
    LiteralValue value;
  };
  struct Column {
    std::optional<std::string> table;  // qualifier
    std::string name;                  // may be "*" after a qualifier
  };
  struct Variable {
    std::string name;  // without the first @
  };
  struct Binary {
    Box<Expr> left;
    BinaryOp op = BinaryOp::Add;
    Box<Expr> right;
  };
  struct Unary {
    UnaryOp op = UnaryOp::Neg;
    Box<Expr> expr;
  };
  struct IsNull {
    Box<Expr> expr;
    bool negated = false;
  };
  struct InList {
    Box<Expr> expr;
    std::vector<Expr> list;  // at least one
    bool negated = false;
  };
  struct Like {
    Box<Expr> expr;
    Box<Expr> pattern;
    bool negated = false;
  };
  struct Between {
    Box<Expr> expr;
    Box<Expr> low;
    Box<Expr> high;
    bool negated = false;
  };
  struct Function {
    std::string name;
    std::vector<Expr> args;
    bool distinct = false;
  };
  struct Window {
    Box<Expr> function;  // an Expr::Function
    std::vector<Expr> partition_by;
    std::vector<OrderByItem> order_by;
  };
  struct Star {};
  struct Cast {
    Box<Expr> expr;
    DataType data_type;
  };
  struct WhenClause {
    Box<Expr> when;
    Box<Expr> then;
  };
  struct Case {
    std::optional<Box<Expr>> operand;  // simple CASE
    std::vector<WhenClause> when_clauses;
    std::optional<Box<Expr>> else_result;
  };
  struct Subquery {
    Box<SelectStmt> query;
  };

  using Node = std::variant<Literal, Column, Variable, Binary, Unary, IsNull, InList, Like, Between,
                            Function, Window, Star, Cast, Case, Subquery>;

  Node node;

  // Out of line: building the variant needs every kind complete, and
  // OrderByItem (inside Window) is only declared at this point.
  Expr();
  // Any kind converts to an Expr.
  template <class K, class = std::enable_if_t<kIsOneOf<
                         std::decay_t<K>, Literal, Column, Variable, Binary, Unary, IsNull, InList,
                         Like, Between, Function, Window, Star, Cast, Case, Subquery>>>
  Expr(K&& kind) : node(std::forward<K>(kind)) {}  // NOLINT: implicit by design
  Expr(const Expr& other);
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&& other) noexcept;
  ~Expr();

  // The kind number, 0 (Literal) to 14 (Subquery).
  size_t kind() const { return node.index(); }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(node);
  }
  template <class K>
  K& as() {
    return std::get<K>(node);
  }
  template <class K>
  const K& as() const {
    return std::get<K>(node);
  }
  template <class K>
  K* get_if() {
    return std::get_if<K>(&node);
  }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&node);
  }

  // Builders for the common shapes.
  static Expr null();
  static Expr integer(int64_t v);
  static Expr floating(double v);
  static Expr text(std::string v);
  // A text literal holding `v` without copying it; `v` must not be null.
  static Expr shared_text(std::shared_ptr<const std::string> v);
  static Expr boolean(bool v);
  static Expr column(std::string name);
  static Expr column(std::string table, std::string name);
  static Expr binary(Expr left, BinaryOp op, Expr right);
  static Expr unary(UnaryOp op, Expr e);
};

// The Binary nodes down the left spine of `top`, `top` first: `top`, its
// left operand while that is a Binary too, and so on. The parser builds a
// chain a + b + c ... (or a = 1 OR b = 2 OR ...) as such a spine, one node
// per operator, so every walker of expression trees follows a spine with a
// loop instead of recursion: first spine.back()->left, then the right
// operands from the back of the list to the front, which is the order of
// evaluation. A chain of any length then costs no stack.
std::vector<const Expr::Binary*> left_spine(const Expr::Binary& top);
std::vector<Expr::Binary*> left_spine(Expr::Binary& top);

// Renders an expression as SQL text that sql::parse_expr reads back as the
// same expression (every operator node parenthesised, apart from a left
// operand of the same binding power; names in brackets).
// Fails for the kinds a stored constraint text cannot hold: a subquery
// (EXISTS included), a variable and a window function.
Result<std::string> expr_to_sql(const Expr& e);

// ---------------------------------------------------------------------------
// Queries.

struct OrderByItem {
  Expr expr;
  bool ascending = true;
};

struct SelectItem {
  struct Wildcard {};
  struct QualifiedWildcard {
    std::string table;
  };
  struct Expr {
    sql::Expr expr;
    std::optional<std::string> alias;
  };
  std::variant<Wildcard, QualifiedWildcard, Expr> node;
};

struct TableRef {
  std::string name;  // a qualified name keeps its dots
  std::optional<std::string> alias;
  std::vector<std::string> hints;  // words of WITH ( ... ), as written
};

enum class JoinKind : uint8_t { Inner = 0, Left = 1, Right = 2, Full = 3, Cross = 4 };

struct Join {
  JoinKind kind = JoinKind::Inner;
  TableRef table;
  std::optional<Expr> on;
};

struct Cte {
  std::string name;
  std::vector<std::string> columns;
  Box<SelectStmt> query;
};

enum class SetOpKind : uint8_t { Union = 0, UnionAll = 1, Intersect = 2, Except = 3 };

// One step of a chain of set operations. A chain is held by its first block
// and applies left to right: A UNION ALL B UNION C is A with set_ops
// [(UNION ALL, B), (UNION, C)], meaning (A UNION ALL B) UNION C. A right-hand
// block never has set_ops, order_by, limit or offset of its own.
struct SetOp {
  SetOpKind kind = SetOpKind::Union;
  Box<SelectStmt> query;
};

struct SelectStmt {
  std::optional<uint64_t> top;
  bool distinct = false;
  std::vector<SelectItem> items;  // at least one
  std::optional<TableRef> from;
  std::vector<Join> joins;
  std::optional<Expr> where_clause;
  std::vector<Expr> group_by;
  std::optional<Expr> having;
  // With set_ops, order_by, limit and offset apply to the combined result of
  // the whole chain; top always applies to this block alone.
  std::vector<OrderByItem> order_by;
  std::optional<uint64_t> limit;  // LIMIT or FETCH count
  std::optional<uint64_t> offset;
  // A count written as a variable (TOP @n, LIMIT @n, OFFSET @n, FETCH NEXT @n):
  // the variable's name without its first @, for the server to evaluate; the
  // matching count above is then absent.
  std::optional<std::string> top_variable;
  std::optional<std::string> limit_variable;
  std::optional<std::string> offset_variable;
  std::vector<Cte> ctes;
  std::vector<SetOp> set_ops;
};

// ---------------------------------------------------------------------------
// Data-change statements.

struct Assignment {
  std::string column;
  Expr value;
};

// Exactly one source: values non-empty and no select, or values empty and a
// select.
struct InsertStmt {
  std::string table;
  std::vector<std::string> columns;  // empty when no column list was written
  std::vector<std::vector<Expr>> values;
  std::optional<Box<SelectStmt>> select;
};

struct UpdateStmt {
  std::string table;
  std::vector<Assignment> assignments;  // at least one
  std::optional<Expr> where_clause;
};

struct DeleteStmt {
  std::string table;
  std::optional<Expr> where_clause;
};

struct MergeClause {
  struct MatchedUpdate {
    std::optional<Expr> condition;
    std::vector<Assignment> assignments;  // at least one
  };
  struct MatchedDelete {
    std::optional<Expr> condition;
  };
  struct NotMatchedInsert {
    std::optional<Expr> condition;
    std::vector<std::string> columns;
    std::vector<Expr> values;  // at least one
  };
  std::variant<MatchedUpdate, MatchedDelete, NotMatchedInsert> node;
};

struct MergeStmt {
  std::string target;
  std::optional<std::string> alias;
  TableRef source;
  Expr on;
  std::vector<MergeClause> clauses;  // at least one, in written order
};

// ---------------------------------------------------------------------------
// Definition statements.

struct ColumnDef {
  std::string name;
  DataType data_type;
  bool nullable = true;
  bool primary_key = false;
  bool unique = false;
  std::optional<std::pair<int64_t, int64_t>> identity;  // (seed, increment)
  std::optional<Expr> default_expr;
  std::optional<Expr> check_expr;
};

struct TableConstraint {
  struct PrimaryKey {
    std::vector<std::string> columns;
  };
  struct Unique {
    std::vector<std::string> columns;
  };
  struct ForeignKey {
    std::optional<std::string> name;
    std::vector<std::string> columns;
    std::string ref_table;
    std::vector<std::string> ref_columns;  // empty when none was written
    std::optional<FkAction> on_delete;
    std::optional<FkAction> on_update;
  };
  struct Check {
    std::optional<std::string> name;
    Expr expr;
  };
  std::variant<PrimaryKey, Unique, ForeignKey, Check> node;
};

struct CreateTableStmt {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<TableConstraint> constraints;
  bool if_not_exists = false;
};

struct AlterTableAction {
  struct AddColumn {
    ColumnDef column;
  };
  struct DropColumn {
    std::string column;
  };
  struct AlterColumn {
    ColumnDef column;  // the column's new definition
  };
  struct AddConstraint {
    std::optional<std::string> name;
    TableConstraint constraint;
  };
  struct DropConstraint {
    std::string name;
  };
  std::variant<AddColumn, DropColumn, AlterColumn, AddConstraint, DropConstraint> node;
};

// ---------------------------------------------------------------------------
// Login and procedure statements.

struct CreateLoginStmt {
  std::string name;
  std::string password;
  bool if_not_exists = false;
};

struct AlterLoginAction {
  struct Password {
    std::string password;
  };
  struct Role {
    std::string role;
  };
  struct Enable {};
  struct Disable {};
  struct Unlock {};
  std::variant<Password, Role, Enable, Disable, Unlock> node;
};

struct AlterLoginStmt {
  std::string name;
  AlterLoginAction action;
};

struct ExecuteStmt {
  std::string procedure;  // qualified name, or "@dynamic" for EXEC ( expr )
  std::vector<Expr> args;
};

struct SetVarStmt {
  std::string name;  // without the @
  Expr value;
};

// ---------------------------------------------------------------------------
// Statements: 28 kinds, numbered by their position in Node.

struct Statement {
  using Select = SelectStmt;
  using Insert = InsertStmt;
  using Update = UpdateStmt;
  using Delete = DeleteStmt;
  using Merge = MergeStmt;
  struct CreateDatabase {
    std::string name;
    bool if_not_exists = false;
  };
  struct DropDatabase {
    std::string name;
    bool if_exists = false;
  };
  using CreateLogin = CreateLoginStmt;
  using CreateTable = CreateTableStmt;
  struct DropLogin {
    std::string name;
    bool if_exists = false;
  };
  struct DropTable {
    std::string name;
    bool if_exists = false;
  };
  using AlterLogin = AlterLoginStmt;
  struct CreateIndex {
    std::string index_name;
    std::string table;
    std::string column;
    bool unique = false;
    bool if_not_exists = false;
  };
  struct DropIndex {
    std::string index_name;
    std::string table;
    bool if_exists = false;
  };
  struct AlterTable {
    std::string table;
    AlterTableAction action;
  };
  struct Truncate {
    std::string table;
  };
  using Execute = ExecuteStmt;
  struct Declare {
    std::string name;  // without the @
    DataType data_type;
    std::optional<Expr> value;
  };
  using SetVar = SetVarStmt;
  struct Print {
    Expr expr;
  };
  // A branch written as BEGIN ... END holds the block's statements directly.
  struct If {
    Expr condition;
    std::vector<Statement> then_branch;
    std::vector<Statement> else_branch;  // empty without ELSE
  };
  struct Block {
    std::vector<Statement> statements;
  };
  struct Use {
    std::string database;
  };
  struct BeginTransaction {};
  struct Commit {};
  struct Rollback {};
  struct Savepoint {
    std::string name = "sp";
  };
  // A statement that does nothing (RETURN); dropped by the batch parser but
  // possible inside an IF branch.
  struct Empty {};

  // The kinds larger than an INSERT are held through a Box, so a statement
  // is as small as an INSERT (a batch of 100,000 INSERTs is a list of
  // 100,000 statements) and only the rarer large kinds cost an allocation.
  // Callers see the kinds themselves through is, as, get_if and visit.
  template <class K>
  static constexpr bool kBoxed =
      kIsOneOf<K, Select, Update, Delete, Merge, CreateIndex, AlterTable, Declare, SetVar, If>;
  template <class K>
  using Slot = std::conditional_t<kBoxed<K>, Box<K>, K>;

  using Node = std::variant<Slot<Select>, Insert, Slot<Update>, Slot<Delete>, Slot<Merge>,
                            CreateDatabase, DropDatabase, CreateLogin, CreateTable, DropLogin,
                            DropTable, AlterLogin, Slot<CreateIndex>, DropIndex, Slot<AlterTable>,
                            Truncate, Execute, Slot<Declare>, Slot<SetVar>, Print, Slot<If>, Block,
                            Use, BeginTransaction, Commit, Rollback, Savepoint, Empty>;

  Node node;

  Statement() : node(Empty{}) {}
  // Any kind converts to a Statement.
  template <class K,
            class = std::enable_if_t<kIsOneOf<
                std::decay_t<K>, Select, Insert, Update, Delete, Merge, CreateDatabase,
                DropDatabase, CreateLogin, CreateTable, DropLogin, DropTable, AlterLogin,
                CreateIndex, DropIndex, AlterTable, Truncate, Execute, Declare, SetVar, Print, If,
                Block, Use, BeginTransaction, Commit, Rollback, Savepoint, Empty>>>
  Statement(K&& kind)  // NOLINT: implicit by design
      : node(std::in_place_type<Slot<std::decay_t<K>>>, std::forward<K>(kind)) {}

  // The kind number, 0 (Select) to 27 (Empty).
  size_t kind() const { return node.index(); }
  template <class K>
  bool is() const {
    return std::holds_alternative<Slot<K>>(node);
  }
  template <class K>
  K& as() {
    return unbox(std::get<Slot<K>>(node));
  }
  template <class K>
  const K& as() const {
    return unbox(std::get<Slot<K>>(node));
  }
  template <class K>
  K* get_if() {
    auto* slot = std::get_if<Slot<K>>(&node);
    return slot ? &unbox(*slot) : nullptr;
  }
  template <class K>
  const K* get_if() const {
    const auto* slot = std::get_if<Slot<K>>(&node);
    return slot ? &unbox(*slot) : nullptr;
  }
  // std::visit over the kinds themselves (never their boxes).
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&f](auto& slot) -> decltype(auto) { return f(unbox(slot)); }, node);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&f](const auto& slot) -> decltype(auto) { return f(unbox(slot)); }, node);
  }

 private:
  template <class K>
  static K& unbox(K& k) {
    return k;
  }
  template <class K>
  static const K& unbox(const K& k) {
    return k;
  }
  template <class K>
  static K& unbox(Box<K>& b) {
    return *b;
  }
  template <class K>
  static const K& unbox(const Box<K>& b) {
    return *b;
  }
};

}  // namespace marlix::sql
