/*
 * Builds one StatementKindInfo row for each alternative of Statement::Node at compile time and
 * answers property questions by looking a statement's kind up there. kind_number maps a kind type
 * to its position by walking the variant's alternatives, and make_table fills the rows through it.
 * The static_assert refuses a table with any row left unset. The any and every queries recurse
 * through IF branches and blocks, so a compound statement's answer comes from the statements it
 * holds, not its own row.
 */
#include "sql/statement_kinds.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>
#include <vector>

namespace marlix::sql {
namespace {

using S = Statement;
// One row per alternative, so adding a kind to the variant grows both arrays of the table.
constexpr size_t kKinds = std::variant_size_v<S::Node>;

// The position of kind K in Statement::Node.
template <class K, size_t I = 0>
constexpr size_t kind_number() {
  // Reaching I == kKinds means no alternative is Slot<K>; the build fails here instead of
  // recursing without end.
  static_assert(I < kKinds, "not a statement kind");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, S::Node>, S::Slot<K>>)
    return I;
  else
    return kind_number<K, I + 1>();
}

struct Table {
  std::array<StatementKindInfo, kKinds> info{};
  // Records which rows row() wrote, since a default row cannot be told apart from kOther by its
  // contents alone.
  std::array<bool, kKinds> set{};
  template <class K>
  constexpr void row(StatementKindInfo i) {
    info[kind_number<K>()] = i;
    set[kind_number<K>()] = true;
  }
};

constexpr StatementKindInfo kChangesTables{.changes_tables = true, .writes = true};
constexpr StatementKindInfo kDefinesTables{.changes_tables = true, .ddl = true, .writes = true};
constexpr StatementKindInfo kDatabase{.ddl = true, .writes = true, .database = true};
constexpr StatementKindInfo kLogin{.ddl = true, .writes = true, .login = true};
constexpr StatementKindInfo kOther{};
constexpr StatementKindInfo kReads{.read_only = true};

constexpr Table make_table() {
  Table t;
  t.row<S::Select>(kReads);
  t.row<S::Insert>({.changes_tables = true, .writes = true, .row_command = RowCommand::kInsert});
  t.row<S::Update>({.changes_tables = true, .writes = true, .row_command = RowCommand::kUpdate});
  t.row<S::Delete>({.changes_tables = true, .writes = true, .row_command = RowCommand::kDelete});
  t.row<S::Merge>(kChangesTables);
  t.row<S::CreateDatabase>(kDatabase);
  t.row<S::DropDatabase>(kDatabase);
  t.row<S::CreateLogin>(kLogin);
  t.row<S::CreateTable>(kDefinesTables);
  t.row<S::DropLogin>(kLogin);
  t.row<S::DropTable>(kDefinesTables);
  t.row<S::AlterLogin>(kLogin);
  t.row<S::CreateIndex>(kDefinesTables);
  t.row<S::DropIndex>(kDefinesTables);
  t.row<S::AlterTable>(kDefinesTables);
  t.row<S::Truncate>(kDefinesTables);
  t.row<S::Execute>(kOther);
  t.row<S::Declare>(kOther);
  t.row<S::SetVar>(kOther);
  t.row<S::Print>(kOther);
  t.row<S::If>(kOther);
  t.row<S::Block>(kOther);
  t.row<S::Use>(kReads);
  t.row<S::BeginTransaction>(kOther);
  t.row<S::Commit>(kOther);
  t.row<S::Rollback>(kOther);
  t.row<S::Savepoint>(kOther);
  t.row<S::Empty>(kReads);
  return t;
}

// constexpr, so the check below runs at compile time and a missing row stops the build.
constexpr Table kTable = make_table();
static_assert(std::all_of(kTable.set.begin(), kTable.set.end(), [](bool b) { return b; }),
              "every statement kind needs its row");

// Whether `s`, or any / every statement in its branches, has the property.
template <bool kEvery, class P>
bool inside(const Statement& s, P property) {
  auto nested = [&](const std::vector<Statement>& list) {
    auto one = [&](const Statement& x) { return inside<kEvery>(x, property); };
    return kEvery ? std::all_of(list.begin(), list.end(), one)
                  : std::any_of(list.begin(), list.end(), one);
  };
  // With kEvery both branches must hold, otherwise one is enough; an empty branch counts as true
  // for all_of and false for any_of.
  if (const auto* i = s.get_if<S::If>())
    return kEvery ? nested(i->then_branch) && nested(i->else_branch)
                  : nested(i->then_branch) || nested(i->else_branch);
  if (const auto* b = s.get_if<S::Block>()) return nested(b->statements);
  // Only statements that are neither IF nor BLOCK reach their own row here.
  return property(kind_info(s));
}

}  // namespace

const StatementKindInfo& kind_info(const Statement& statement) {
  // The table is indexed by variant position, so kind() must return that same position.
  return kTable.info[statement.kind()];
}

bool is_ddl(const Statement& statement) { return any_inside(statement, &StatementKindInfo::ddl); }

bool is_write(const Statement& statement) {
  return any_inside(statement, &StatementKindInfo::writes);
}

bool any_inside(const Statement& statement, bool StatementKindInfo::*property) {
  return inside<false>(statement, [&](const StatementKindInfo& i) { return i.*property; });
}

bool every_inside(const Statement& statement, bool StatementKindInfo::*property) {
  return inside<true>(statement, [&](const StatementKindInfo& i) { return i.*property; });
}

}  // namespace marlix::sql
