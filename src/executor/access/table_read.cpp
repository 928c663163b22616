#include "executor/access/table_read.h"

#include <algorithm>
#include <limits>
#include <span>

#include "executor/statement_stop.h"

namespace marlix::executor {

using catalog::Row;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kPiece = 512;      // entries read from the tree at a time
constexpr std::size_t kFirstPiece = 16;  // an ordered read's first piece

// The entry right after `e` in the tree's order.
std::optional<IndexEntry> after(const IndexEntry& e) {
  IndexEntry next = e;
  if (next.at.slot < std::numeric_limits<std::uint16_t>::max()) {
    ++next.at.slot;
  } else if (next.at.page_id < std::numeric_limits<std::uint32_t>::max()) {
    ++next.at.page_id;
    next.at.slot = 0;
  } else if (next.key < kMax) {
    next = IndexEntry{next.key + 1, RowLocation{}};
  } else {
    return std::nullopt;
  }
  return next;
}

bool same_entry(const IndexEntry& a, const IndexEntry& b) {
  return a.key == b.key && a.at.page_id == b.at.page_id && a.at.slot == b.at.slot;
}

// The row an ordered read may give for entry `e`: the live row there whose
// column holds e's key (one that does not is reached through its own entry).
// `keep` must name the column.
Status row_of(const SelectDatabase& db, const IndexEntry& e, std::size_t column,
              const catalog::ValueMask* keep, std::optional<Row>& out) {
  out.reset();
  const RowLocation at[] = {e.at};
  return db.read_rows_at(at, keep, [&](RowLocation, Row& row) -> Status {
    if (column >= row.size()) return {};
    const catalog::Value& v = row[column];
    if (v.kind() != catalog::ValueKind::Int || v.as_int() != e.key) return {};
    out = std::move(row);
    return {};
  });
}

}  // namespace

EntryCount entry_estimate(const SelectDatabase& db) {
  return [&db](const catalog::IndexInfo& index, const std::vector<KeyRange>& ranges,
               std::uint64_t enough) -> Result<std::uint64_t> {
    std::uint64_t n = 0;
    for (const KeyRange& r : ranges) {
      if (n > enough) break;
      MARLIX_ASSIGN_OR_RETURN(here, db.index_estimate(index.root_page_id, r.low, r.high));
      n += here;
    }
    return n;
  };
}

Result<std::optional<IndexChoice>> choose_index(const catalog::TableSchema& table,
                                                const std::vector<KeyPin>& pins,
                                                const ValueOf& value_of, const EntryCount* count) {
  // The pins grouped by column, columns ascending (an equal weight keeps the
  // lower column). This runs once per statement: a point read's single pin
  // and single option are held without a list built for them.
  const KeyPin* only = pins.size() == 1 ? &pins.front() : nullptr;
  std::vector<const KeyPin*> sorted;
  if (only == nullptr) {
    sorted.reserve(pins.size());
    for (const KeyPin& p : pins) sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KeyPin* a, const KeyPin* b) { return a->column < b->column; });
  }
  const std::span<const KeyPin* const> by_column =
      only != nullptr ? std::span<const KeyPin* const>(&only, 1) : std::span(sorted);
  std::optional<IndexChoice> first;  // the first option
  std::vector<IndexChoice> options;  // every option, once there is a second
  for (std::size_t i = 0, j = 0; i < by_column.size(); i = j) {
    const std::size_t column = by_column[i]->column;
    for (j = i + 1; j < by_column.size() && by_column[j]->column == column;) ++j;
    const catalog::IndexInfo* index = exact_index(table, column);
    if (index == nullptr) continue;
    MARLIX_ASSIGN_OR_RETURN(ranges, key_ranges(by_column.subspan(i, j - i), value_of));
    if (!ranges) continue;
    IndexChoice option{index, column, std::move(*ranges), std::nullopt};
    if (!first) {
      first = std::move(option);
      continue;
    }
    if (options.empty()) options.push_back(std::move(*first));
    options.push_back(std::move(option));
  }
  // One index is chosen without a look at its tree.
  if (options.empty()) return first;
  std::optional<IndexChoice> best;
  std::uint64_t best_keys = 0, best_entries = 0;
  for (IndexChoice& option : options) {
    const std::uint64_t keys = key_count(option.ranges);
    // Keys bound the entries of a unique column only; the tree knows how
    // many each range holds. An estimate that fails leaves the keys to
    // decide.
    std::uint64_t entries = keys;
    if (count != nullptr && !option.ranges.empty()) {
      auto n = (*count)(*option.index, option.ranges, best ? best_entries : UINT64_MAX);
      if (n.ok()) {
        entries = *n;
        option.entries = entries;
      }
    }
    if (!best || entries < best_entries || (entries == best_entries && keys < best_keys)) {
      best = std::move(option);
      best_entries = entries;
      best_keys = keys;
    }
  }
  return best;
}

std::size_t read_budget(const catalog::TableSchema& table) {
  // A row read through an index costs about a quarter of a page read whole
  // (a lookup and a copy of the row, against a copy and decoding of every
  // row of the page).
  return 4 * full_read_probes(table);
}

namespace {

// The locations of the choice's entries, in scan order, or none when they
// are more than read_budget (the whole table is read instead).
Result<std::optional<std::vector<RowLocation>>> entries_within_budget(
    const SelectDatabase& db, const catalog::TableSchema& table, const IndexChoice& choice) {
  const std::size_t budget = read_budget(table);
  std::vector<RowLocation> at;
  for (const KeyRange& r : choice.ranges) {
    if (!db.ordered_index_reads()) {
      MARLIX_ASSIGN_OR_RETURN(found, db.index_range(choice.index->root_page_id, r.low, r.high));
      at.insert(at.end(), found.begin(), found.end());
      continue;
    }
    // Read in pieces, so that a range holding most of the table costs no
    // more than the budget before the scan takes over.
    std::optional<IndexEntry> from = IndexEntry{r.low, RowLocation{}};
    while (from && at.size() <= budget) {
      MARLIX_TRY(check_stop());
      const std::size_t want = std::min(kPiece, budget + 1 - at.size());
      MARLIX_ASSIGN_OR_RETURN(
          piece, db.index_entries_from(choice.index->root_page_id, *from, r.high, want));
      for (const IndexEntry& e : piece) at.push_back(e.at);
      from = piece.size() < want ? std::nullopt : after(piece.back());
    }
    if (at.size() > budget) return std::optional<std::vector<RowLocation>>();
  }
  sort_in_scan_order(at);
  return std::optional<std::vector<RowLocation>>(std::move(at));
}

}  // namespace

Status read_rows(const SelectDatabase& db, const catalog::TableSchema& table,
                 const std::optional<IndexChoice>& choice, const RowBatchVisit& visit,
                 const catalog::ValueMask* keep) {
  if (!choice) return db.scan_batches_kept(table.name, keep, visit);
  MARLIX_ASSIGN_OR_RETURN(at, entries_within_budget(db, table, *choice));
  if (!at) return db.scan_batches_kept(table.name, keep, visit);
  return db.read_rows_at(*at, keep, [&](RowLocation, Row& row) -> Status {
    MARLIX_TRY(note_work());
    return visit(std::span<Row>(&row, 1));
  });
}

Status read_rows_located(const SelectDatabase& db, const catalog::TableSchema& table,
                         const std::optional<IndexChoice>& choice, const LocatedVisit& visit) {
  if (!choice) return db.scan_each_located(table.name, visit);
  MARLIX_ASSIGN_OR_RETURN(at, entries_within_budget(db, table, *choice));
  if (!at) return db.scan_each_located(table.name, visit);
  for (const RowLocation& loc : *at) {
    MARLIX_TRY(note_work());
    MARLIX_ASSIGN_OR_RETURN(row, db.read_row(loc));
    if (row) MARLIX_TRY(visit(loc, *row));
  }
  return {};
}

Result<OrderedEnd> read_in_key_order(const SelectDatabase& db, const IndexChoice& choice,
                                     bool descending, std::size_t budget, const OrderedVisit& visit,
                                     std::uint64_t skip, const catalog::ValueMask* keep) {
  if (!db.ordered_index_reads()) return OrderedEnd::kOverBudget;
  // The index's column is read to tell a row that still holds the entry's key.
  catalog::ValueMask with_column;
  keep = catalog::keeping(keep, choice.column, with_column);
  std::optional<Row> row;
  std::size_t spent = 0;
  const std::uint32_t root = choice.index->root_page_id;
  std::optional<IndexEntry> last;  // the entry visited last, to pass over a repeat
  // Rows of one key, gathered when reading down so that they go out in
  // scan order.
  std::vector<IndexEntry> run;
  auto give = [&](const IndexEntry& e) -> Result<bool> {
    MARLIX_TRY(note_work());
    MARLIX_TRY(row_of(db, e, choice.column, keep, row));
    if (!row) return true;
    return visit(*row);
  };
  // Gives the run gathered so far, lowest location first.
  auto give_run = [&]() -> Result<bool> {
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
      MARLIX_ASSIGN_OR_RETURN(more, give(*it));
      if (!more) return false;
    }
    run.clear();
    return true;
  };
  std::size_t piece_size = kFirstPiece;
  const std::size_t n = choice.ranges.size();
  for (std::size_t i = 0; i < n; ++i) {
    const KeyRange& r = choice.ranges[descending ? n - 1 - i : i];
    std::optional<IndexEntry> from =
        descending ? (r.high < kMax ? IndexEntry{r.high + 1, RowLocation{}}
                                    : IndexEntry{kMax, RowLocation{UINT32_MAX, UINT16_MAX}})
                   : IndexEntry{r.low, RowLocation{}};
    if (skip > 0 && !descending) {
      // Past this range's entries (counted), or to the first one kept.
      if (i + 1 < n) {
        MARLIX_ASSIGN_OR_RETURN(count, db.index_count(root, r.low, r.high));
        if (count <= skip) {
          skip -= count;
          continue;
        }
      }
      MARLIX_ASSIGN_OR_RETURN(kept, db.index_entry_after(root, *from, r.high, skip));
      skip = 0;
      if (!kept) continue;
      from = kept;
    }
    while (from) {
      MARLIX_TRY(check_stop());
      if (spent > budget) return OrderedEnd::kOverBudget;
      // No piece reaches further past the budget than one entry; the first
      // are short, since a read that wants a few rows often stops early.
      const std::size_t want = std::min(piece_size, budget + 1 - spent);
      piece_size = std::min(kPiece, 2 * piece_size);
      MARLIX_ASSIGN_OR_RETURN(piece, descending ? db.index_entries_before(root, *from, r.low, want)
                                                : db.index_entries_from(root, *from, r.high, want));
      spent += piece.size();
      for (const IndexEntry& e : piece) {
        if (last && same_entry(*last, e)) continue;
        last = e;
        if (!descending) {
          MARLIX_ASSIGN_OR_RETURN(more, give(e));
          if (!more) return OrderedEnd::kDone;
          continue;
        }
        if (!run.empty() && run.back().key != e.key) {
          MARLIX_ASSIGN_OR_RETURN(more, give_run());
          if (!more) return OrderedEnd::kDone;
        }
        run.push_back(e);
      }
      if (piece.size() < want) break;
      from = descending ? std::optional<IndexEntry>(piece.back()) : after(piece.back());
    }
  }
  MARLIX_ASSIGN_OR_RETURN(more, give_run());
  (void)more;
  return OrderedEnd::kDone;
}

}  // namespace marlix::executor
