// Copy and teardown of expression trees without recursion, and the text
// forms of DataType. A parsed left-deep chain such as 1+1+...+1 can be
// arbitrarily deep, so neither copying nor freeing may use the call stack
// in proportion to the depth.
#include "sql/ast.h"
#include "common/overloaded.h"

#include <memory>

namespace marlix::sql {

namespace {

// Leaves own no child expressions. A subquery's own expressions are freed by
// its SelectStmt; subqueries cannot nest deeper than the parser allows.
bool is_leaf(const Expr::Node& n) {
  // Every other alternative owns child expressions and is taken apart by the visitors below. A
  // kind listed here is never queued: ~Expr returns at once and the copy constructor copies it
  // whole. A kind with children that was listed here would therefore be freed and copied by plain
  // recursion.
  return std::holds_alternative<Expr::Literal>(n) || std::holds_alternative<Expr::Column>(n) ||
         std::holds_alternative<Expr::Variable>(n) || std::holds_alternative<Expr::Star>(n) ||
         std::holds_alternative<Expr::Subquery>(n);
}

// ---- teardown -------------------------------------------------------------

using Pending = std::vector<std::unique_ptr<Expr>>;

// A non-leaf child moves into the queue, which now owns it. A leaf child stays in place and dies
// with its parent, which costs one level of recursion.
void detach(Box<Expr>& b, Pending& out) {
  if (!b.empty() && !is_leaf(b->node)) out.push_back(b.take());
}

// An absent optional queues nothing.
void detach(std::optional<Box<Expr>>& b, Pending& out) {
  if (b) detach(*b, out);
}

// Vector elements are held by value, so each non-leaf one is moved into a new heap Expr that the
// queue can own. The clear() below then destroys what remains here, at most one level deep.
void detach(std::vector<Expr>& v, Pending& out) {
  for (Expr& e : v) {
    if (!is_leaf(e.node)) out.push_back(std::make_unique<Expr>(std::move(e)));
  }
  v.clear();
}

// Moves every non-leaf child of e into out, so that destroying e itself
// recurses at most one level.
void detach_children(Expr& e, Pending& out) {
  // The comma operator only sequences the detach calls. Order does not matter here, because the
  // queue is emptied in any order and every entry is freed exactly once.
  std::visit(
      Overloaded{
          [](Expr::Literal&) {},
          [](Expr::Column&) {},
          [](Expr::Variable&) {},
          [](Expr::Star&) {},
          [](Expr::Subquery&) {},
          [&](Expr::Binary& n) { detach(n.left, out), detach(n.right, out); },
          [&](Expr::Unary& n) { detach(n.expr, out); },
          [&](Expr::IsNull& n) { detach(n.expr, out); },
          [&](Expr::InList& n) { detach(n.expr, out), detach(n.list, out); },
          [&](Expr::Like& n) { detach(n.expr, out), detach(n.pattern, out); },
          [&](Expr::Between& n) { detach(n.expr, out), detach(n.low, out), detach(n.high, out); },
          [&](Expr::Function& n) { detach(n.args, out); },
          [&](Expr::Window& n) {
            // A window's function and PARTITION BY lists go the same way as other children.
            detach(n.function, out);
            detach(n.partition_by, out);
            // ORDER BY items hold their Expr directly rather than in a Box, so they are moved out
            // like vector elements and the list is cleared.
            for (OrderByItem& o : n.order_by) {
              if (!is_leaf(o.expr.node)) out.push_back(std::make_unique<Expr>(std::move(o.expr)));
            }
            n.order_by.clear();
          },
          [&](Expr::Cast& n) { detach(n.expr, out); },
          [&](Expr::Case& n) {
            detach(n.operand, out);
            // Each WHEN and THEN of every clause is queued; the operand and ELSE are optional and
            // may queue nothing.
            for (Expr::WhenClause& w : n.when_clauses) {
              detach(w.when, out);
              detach(w.then, out);
            }
            detach(n.else_result, out);
          },
      },
      e.node);
}

// ---- copy -------------------------------------------------------------------

// Pairs of (source, destination placeholder) still to be filled in.
using CopyWork = std::vector<std::pair<const Expr*, Expr*>>;

// The queued destination is b.get(), the Expr the Box points to. It stays valid after b is moved
// into the new node, just as vector elements do below. An empty source yields an empty copy and
// queues no work.
Box<Expr> placeholder(const Box<Expr>& src, CopyWork& work) {
  if (src.empty()) return Box<Expr>(src);  // copies the empty state, no recursion
  Box<Expr> b;
  work.emplace_back(src.get(), b.get());
  return b;
}

// Absent stays absent; a present Box goes through the single-Box overload.
std::optional<Box<Expr>> placeholder(const std::optional<Box<Expr>>& src, CopyWork& work) {
  if (!src) return std::nullopt;
  return placeholder(*src, work);
}

// out is sized once and never resized afterwards, so &out[i] stays valid until the loop in
// Expr(const Expr&) fills it. Until then each slot holds a default Expr.
std::vector<Expr> placeholders(const std::vector<Expr>& src, CopyWork& work) {
  std::vector<Expr> out(src.size());
  for (size_t i = 0; i < src.size(); ++i) work.emplace_back(&src[i], &out[i]);
  return out;  // moving a vector keeps its elements in place
}

// Copies one node; its child expressions are left as placeholders queued in work.
Expr::Node shallow_copy(const Expr::Node& n, CopyWork& work) {
  // Leaves are copied whole, subquery included. Every other node copies only its scalar fields
  // (op, negated, name, distinct, data_type). Its children are queued against placeholders for the
  // caller's loop to fill in.
  return std::visit(
      Overloaded{
          [](const Expr::Literal& x) -> Expr::Node { return x; },
          [](const Expr::Column& x) -> Expr::Node { return x; },
          [](const Expr::Variable& x) -> Expr::Node { return x; },
          [](const Expr::Star& x) -> Expr::Node { return x; },
          [](const Expr::Subquery& x) -> Expr::Node { return x; },
          [&](const Expr::Binary& x) -> Expr::Node {
            return Expr::Binary{placeholder(x.left, work), x.op, placeholder(x.right, work)};
          },
          [&](const Expr::Unary& x) -> Expr::Node {
            return Expr::Unary{x.op, placeholder(x.expr, work)};
          },
          [&](const Expr::IsNull& x) -> Expr::Node {
            return Expr::IsNull{placeholder(x.expr, work), x.negated};
          },
          [&](const Expr::InList& x) -> Expr::Node {
            return Expr::InList{placeholder(x.expr, work), placeholders(x.list, work), x.negated};
          },
          [&](const Expr::Like& x) -> Expr::Node {
            return Expr::Like{placeholder(x.expr, work), placeholder(x.pattern, work), x.negated};
          },
          [&](const Expr::Between& x) -> Expr::Node {
            return Expr::Between{placeholder(x.expr, work), placeholder(x.low, work),
                                 placeholder(x.high, work), x.negated};
          },
          [&](const Expr::Function& x) -> Expr::Node {
            return Expr::Function{x.name, placeholders(x.args, work), x.distinct};
          },
          [&](const Expr::Window& x) -> Expr::Node {
            // The ORDER BY targets point into w.order_by. They stay valid after w is returned,
            // because moving w moves the vector without relocating its elements.
            Expr::Window w;
            w.function = placeholder(x.function, work);
            w.partition_by = placeholders(x.partition_by, work);
            w.order_by.resize(x.order_by.size());
            for (size_t i = 0; i < x.order_by.size(); ++i) {
              w.order_by[i].ascending = x.order_by[i].ascending;
              work.emplace_back(&x.order_by[i].expr, &w.order_by[i].expr);
            }
            return w;
          },
          [&](const Expr::Cast& x) -> Expr::Node {
            return Expr::Cast{placeholder(x.expr, work), x.data_type};
          },
          [&](const Expr::Case& x) -> Expr::Node {
            Expr::Case c;
            c.operand = placeholder(x.operand, work);
            // The reserve only avoids regrowth. The queued targets are the Boxes' own Exprs, not
            // the clause elements, so reallocation would not move them.
            c.when_clauses.reserve(x.when_clauses.size());
            for (const Expr::WhenClause& w : x.when_clauses)
              c.when_clauses.push_back({placeholder(w.when, work), placeholder(w.then, work)});
            c.else_result = placeholder(x.else_result, work);
            return c;
          },
      },
      n);
}

}  // namespace

Expr Expr::null() { return Literal{Null{}}; }
Expr Expr::integer(int64_t v) { return Literal{v}; }
Expr Expr::floating(double v) { return Literal{v}; }
Expr Expr::text(std::string v) { return Literal{LiteralText(std::move(v))}; }
Expr Expr::shared_text(std::shared_ptr<const std::string> v) {
  return Literal{LiteralText(std::move(v))};
}
Expr Expr::boolean(bool v) { return Literal{v}; }
// An unqualified column has no table part (nullopt), unlike the two-argument form.
Expr Expr::column(std::string name) { return Column{std::nullopt, std::move(name)}; }
Expr Expr::column(std::string table, std::string name) {
  return Column{std::move(table), std::move(name)};
}
Expr Expr::binary(Expr left, BinaryOp op, Expr right) {
  return Binary{std::move(left), op, std::move(right)};
}
Expr Expr::unary(UnaryOp op, Expr e) { return Unary{op, std::move(e)}; }

// A default Expr is a Literal, which is a leaf. It is cheap to destroy and serves as the
// placeholder that copies overwrite.
Expr::Expr() : node(Literal{}) {}

// The node starts as a leaf so that every destination is a complete Expr before its shallow copy
// arrives.
Expr::Expr(const Expr& other) : node(Literal{}) {
  CopyWork work;
  // A leaf queues nothing: it is copied without the list being allocated.
  if (is_leaf(other.node)) {
    node = shallow_copy(other.node, work);
    return;
  }
  // Room for a small tree's pending nodes at once: no regrowth for them.
  work.reserve(8);
  // The list is a stack. For a left-deep chain 1+1+1, popping the top pushes its left Binary and
  // its right leaf. The leaf is popped and needs no work, then the inner Binary pushes two leaves.
  // The list never holds more than two entries, however long the chain is.
  work.emplace_back(&other, this);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    dst->node = shallow_copy(src->node, work);
  }
}

// Copying first means a failed copy, such as a bad_alloc, leaves *this unchanged. The move
// assignment below then frees the old tree without recursion.
Expr& Expr::operator=(const Expr& other) {
  if (this != &other) {
    Expr copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // other may live inside this tree (e = std::move(child)): take it out
    // before the old node is freed.
    Node taken = std::move(other.node);
    Node old = std::move(node);
    node = std::move(taken);
    // If other was a child inside the old tree, it is freed together with discard at the end of
    // this block. The caller must not touch it afterwards.
    Expr discard;
    discard.node = std::move(old);  // freed by ~Expr, without recursion
  }
  return *this;
}

// Trace for a chain: the top's left Binary is queued, then each popped node hands its own left
// child to the queue before it dies. When a popped node is destroyed, its children are already
// gone or are leaves, so each nested ~Expr returns after at most one level.
Expr::~Expr() {
  if (is_leaf(node)) return;
  Pending pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    // The node is moved out before pop_back, so this iteration owns it. It is destroyed at the end
    // of the iteration, after its children have been detached.
    std::unique_ptr<Expr> e = std::move(pending.back());
    pending.pop_back();
    detach_children(*e, pending);
  }
}

// ---- operators and data types ---------------------------------------------

const char* binary_op_text(BinaryOp op) {
  // The text is the SQL spelling of each operator; inequality prints as "<>". "?" is returned only
  // for a value outside the enum.
  switch (op) {
    case BinaryOp::Add:
      return "+";
    case BinaryOp::Sub:
      return "-";
    case BinaryOp::Mul:
      return "*";
    case BinaryOp::Div:
      return "/";
    case BinaryOp::Mod:
      return "%";
    case BinaryOp::Concat:
      return "||";
    case BinaryOp::Eq:
      return "=";
    case BinaryOp::NotEq:
      return "<>";
    case BinaryOp::Lt:
      return "<";
    case BinaryOp::LtEq:
      return "<=";
    case BinaryOp::Gt:
      return ">";
    case BinaryOp::GtEq:
      return ">=";
    case BinaryOp::And:
      return "AND";
    case BinaryOp::Or:
      return "OR";
    case BinaryOp::BitAnd:
      return "&";
    case BinaryOp::BitOr:
      return "|";
    case BinaryOp::BitXor:
      return "^";
  }
  return "?";
}

// The levels run from Or at 10 up to Concat at 70. Operators of one level share a value: all six
// comparisons are 40, + and - are 50, and *, / and % are 60. For 1+2*3, Mul has 60 and Add has 50.
// 0 is returned only for a value outside the enum.
uint8_t binary_op_power(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or:
      return 10;
    case BinaryOp::And:
      return 20;
    case BinaryOp::Eq:
    case BinaryOp::NotEq:
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
      return 40;
    case BinaryOp::BitAnd:
      return 45;
    case BinaryOp::BitXor:
      return 46;
    case BinaryOp::BitOr:
      return 47;
    case BinaryOp::Add:
    case BinaryOp::Sub:
      return 50;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
      return 60;
    case BinaryOp::Concat:
      return 70;
  }
  return 0;
}

namespace {
// One template serves both left_spine overloads; B is deduced as const for the const one. The walk
// follows left children while they are Binary. For ((a+b)+c)+d it returns the top, then (a+b)+c,
// then a+b, with the deepest last. Each left Box is dereferenced without an emptiness check, so
// the spine needs non-empty left operands.
template <class B>
std::vector<B*> spine_of(B& top) {
  std::vector<B*> spine{&top};
  for (;;) {
    auto* next = spine.back()->left->template get_if<Expr::Binary>();
    if (next == nullptr) return spine;
    spine.push_back(next);
  }
}
}  // namespace

std::vector<const Expr::Binary*> left_spine(const Expr::Binary& top) { return spine_of(top); }
std::vector<Expr::Binary*> left_spine(Expr::Binary& top) { return spine_of(top); }

const char* data_type_kind_name(DataType::Kind kind) {
  // The names are indexed by the Kind value, so their order must follow DataType::Kind exactly.
  static const char* const kNames[DataType::kKindCount] = {
      "TinyInt",   "SmallInt",       "Int",           "BigInt",
      "Bit",       "Float",          "Double",        "Real",
      "Numeric",   "Money",          "SmallMoney",    "Char",
      "Varchar",   "Text",           "NChar",         "NVarchar",
      "NText",     "Binary",         "VarBinary",     "Image",
      "Date",      "Time",           "SmallDateTime", "DateTime",
      "DateTime2", "DateTimeOffset", "Timestamp",     "UniqueIdentifier",
      "Xml",       "Boolean",
  };
  auto i = static_cast<size_t>(kind);
  return i < DataType::kKindCount ? kNames[i] : "?";
}

// These six kinds carry a length. They are the same six that to_sql prints through sized().
bool DataType::has_length() const {
  switch (kind) {
    case Kind::Char:
    case Kind::Varchar:
    case Kind::NChar:
    case Kind::NVarchar:
    case Kind::Binary:
    case Kind::VarBinary:
      return true;
    default:
      return false;
  }
}

// This is the descriptive form, not SQL. Varchar of length 50 gives "Varchar(50)", and Numeric
// with precision 10 and scale 2 gives "Numeric { precision: 10, scale: 2 }".
std::string DataType::to_string() const {
  std::string name = data_type_kind_name(kind);
  // Length 0 is the unlimited length that VARCHAR(MAX) declares.
  if (has_length()) return name + "(" + (length == 0 ? "MAX" : std::to_string(length)) + ")";
  if (kind == Kind::Numeric)
    return name + " { precision: " + std::to_string(precision) +
           ", scale: " + std::to_string(scale) + " }";
  if (kind == Kind::DateTime2 || kind == Kind::DateTimeOffset)
    return name + " { precision: " + std::to_string(precision) + " }";
  return name;
}

// Varchar of length 50 gives "VARCHAR(50)" and length 0 gives "VARCHAR(MAX)". Numeric(10, 2) gives
// "DECIMAL(10, 2)".
std::string DataType::to_sql() const {
  auto sized = [&](const char* word) {
    return std::string(word) + "(" + (length == 0 ? std::string("MAX") : std::to_string(length)) +
           ")";
  };
  switch (kind) {
    case Kind::TinyInt:
      return "TINYINT";
    case Kind::SmallInt:
      return "SMALLINT";
    case Kind::Int:
      return "INT";
    case Kind::BigInt:
      return "BIGINT";
    case Kind::Bit:
      return "BIT";
    case Kind::Float:
      return "FLOAT";
    case Kind::Double:
      return "DOUBLE";
    case Kind::Real:
      return "REAL";  // no type word gives Real; REAL reads back as Float
    case Kind::Numeric:
      return "DECIMAL(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    case Kind::Money:
      return "MONEY";
    case Kind::SmallMoney:
      return "SMALLMONEY";
    case Kind::Char:
      return sized("CHAR");
    case Kind::Varchar:
      return sized("VARCHAR");
    case Kind::Text:
      return "TEXT";
    case Kind::NChar:
      return sized("NCHAR");
    case Kind::NVarchar:
      return sized("NVARCHAR");
    case Kind::NText:
      return "NTEXT";
    case Kind::Binary:
      return sized("BINARY");
    case Kind::VarBinary:
      return sized("VARBINARY");
    case Kind::Image:
      return "IMAGE";
    case Kind::Date:
      return "DATE";
    case Kind::Time:
      return "TIME";
    case Kind::SmallDateTime:
      return "SMALLDATETIME";
    case Kind::DateTime:
      return "DATETIME";
    case Kind::DateTime2:
      return "DATETIME2(" + std::to_string(precision) + ")";
    case Kind::DateTimeOffset:
      return "DATETIMEOFFSET(" + std::to_string(precision) + ")";
    case Kind::Timestamp:
      return "TIMESTAMP";
    case Kind::UniqueIdentifier:
      return "UNIQUEIDENTIFIER";
    case Kind::Xml:
      return "XML";
    case Kind::Boolean:
      return "BOOLEAN";
  }
  // Reached only for a Kind outside the enum, since every listed kind returns above.
  return "INT";
}

}  // namespace marlix::sql
