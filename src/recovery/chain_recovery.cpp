#include "recovery/chain_recovery.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "catalog/row_codec.h"
#include "common/quoted.h"
#include "storage/page.h"

namespace marlix::recovery {
namespace {

using catalog::TableSchema;
using storage::BufferPool;
using storage::PageId;

// The position and increment of the table's first identity column.
struct Identity {
  size_t column;
  int64_t step;
};
std::optional<Identity> identity_of(const TableSchema& t) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].is_identity) return Identity{i, t.columns[i].identity_increment};
  return std::nullopt;
}

// The furthest identity value stored so far, in the increment's direction.
class Extreme {
 public:
  explicit Extreme(int64_t step) : step_(step) {}
  void see(int64_t v) {
    if (!seen_ || (step_ >= 0 ? v > best_ : v < best_)) best_ = v;
    seen_ = true;
  }
  // The first value past every stored one; none when there is none or it
  // lies beyond the 64-bit range.
  std::optional<int64_t> next() const {
    int64_t out = 0;
    if (!seen_ || __builtin_add_overflow(best_, step_, &out)) return std::nullopt;
    return out;
  }

 private:
  int64_t step_;
  // A flag beside a plain value rather than an optional: GCC 12 cannot see
  // that the optional's value is set before it is read and warns.
  bool seen_ = false;
  int64_t best_ = 0;
};

std::string where(const TableSchema& t, wal::PageId page) {
  return "page chain of table " + single_quoted(t.name) + " at page " + std::to_string(page);
}

// One page of a chain as read: its link, and the furthest identity value
// its rows hold when the table has one, read in place. None when the page
// never reached the page file (beyond its end, or a gap of zeros another
// page's write left). A page whose slots are damaged fails the walk.
Result<std::optional<wal::PageId>> read_chain_page(BufferPool& pool, const TableSchema& t,
                                                   wal::PageId page, uint64_t page_count,
                                                   const std::optional<Identity>& identity,
                                                   Extreme& extreme) {
  if (page >= page_count) return std::optional<wal::PageId>{};
  auto frame = pool.fetch(page);
  if (!frame.ok()) return err(frame.error().to_error().with_prefix(where(t, page) + ": "));
  bool never_written = false;
  catalog::ValueMask keep;
  if (identity) {
    keep.assign(identity->column + 1, false);
    keep[identity->column] = true;
  }
  catalog::Row values;
  auto next = pool.read_page(*frame, [&](storage::ConstPageBytes b) -> Result<wal::PageId> {
    never_written =
        std::all_of(b.begin(), b.begin() + storage::kHeaderSize, [](uint8_t x) { return x == 0; });
    const storage::PageView view(b);
    if (!identity) {
      MARLIX_TRY(view.check());
      return view.next_page_id();
    }
    return view.for_each_row([&](storage::SlotId, std::span<const uint8_t> row) -> Status {
      // A row that does not decode holds no identity value to go past.
      if (!catalog::deserialize_row_into(row, values, &keep).ok() ||
          identity->column >= values.size())
        return {};
      const catalog::Value& v = values[identity->column];
      if (v.kind() == catalog::ValueKind::Int) extreme.see(v.as_int());
      return {};
    });
  });
  pool.unpin(*frame, false);
  if (never_written) return std::optional<wal::PageId>{};
  if (!next.ok()) return err(where(t, page) + ": " + next.error());
  return std::optional<wal::PageId>{*next};
}

// Ends the chain at `page` (its link leads to a page that holds nothing).
Status clear_link(BufferPool& pool, const TableSchema& t, wal::PageId page) {
  auto frame = pool.fetch(page);
  if (!frame.ok()) return err(frame.error().to_error().with_prefix(where(t, page) + ": "));
  pool.write_page(*frame,
                  [](storage::PageBytes b) { storage::Page(b).set_next_page(storage::kNoPage); });
  pool.unpin(*frame, true);
  return {};
}

// Walks one table's chain: sets its last page and moves its identity
// counter past the values its rows hold.
Status settle_table(BufferPool& pool, TableSchema& t, uint64_t page_count) {
  const std::optional<Identity> identity = identity_of(t);
  Extreme extreme(identity ? identity->step : 1);
  std::optional<wal::PageId> last;
  std::set<wal::PageId> seen;
  for (std::optional<wal::PageId> cur = t.first_page_id; cur;) {
    if (!seen.insert(*cur).second) return err(where(t, *cur) + " loops");
    MARLIX_ASSIGN_OR_RETURN(next, read_chain_page(pool, t, *cur, page_count, identity, extreme));
    if (!next) {
      // A chain start or link was logged for a page whose first row never
      // reached the log: the page holds nothing and the chain ends before it.
      if (last) MARLIX_TRY(clear_link(pool, t, *last));
      break;
    }
    last = cur;
    cur.reset();
    if (*next != storage::kNoPage) cur = *next;
  }
  if (!last) t.first_page_id.reset();
  t.last_page_id = last;
  if (identity && t.identity_next) {
    if (auto past = extreme.next()) {
      const int64_t now = *t.identity_next;
      t.identity_next = identity->step >= 0 ? std::max(now, *past) : std::min(now, *past);
    }
  }
  return {};
}

}  // namespace

Status settle_table_storage(BufferPool& pool, catalog::Catalog& catalog, uint64_t page_count) {
  std::vector<TableSchema> tables = catalog.snapshot();
  for (TableSchema& t : tables) MARLIX_TRY(settle_table(pool, t, page_count));
  catalog.restore(std::move(tables));
  return {};
}

}  // namespace marlix::recovery
