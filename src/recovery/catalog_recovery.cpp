#include "recovery/catalog_recovery.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "catalog/names.h"
#include "catalog/schema_json.h"

namespace marlix::recovery {
namespace {

using catalog::TableSchema;
using Tables = std::map<std::string, TableSchema>;  // by catalog key

Tables by_key(const std::vector<TableSchema>& tables) {
  Tables out;
  for (const TableSchema& t : tables) out[catalog::table_key(t.name)] = t;  // later one wins
  return out;
}

// The definition alone: the chain ends, the identity counter and the index
// roots move with row storage and are not what a catalog record is about.
TableSchema definition_of(TableSchema t) {
  t.first_page_id.reset();
  t.last_page_id.reset();
  t.identity_next.reset();
  for (catalog::IndexInfo& i : t.indexes) i.root_page_id = 0;
  return t;
}

// A truncation empties the chain; a
// chain that starts between the two snapshots is another writer's doing and
// has its own chain-start record.
bool chain_emptied(const TableSchema& before, const TableSchema& after) {
  return before.first_page_id.has_value() && !after.first_page_id.has_value();
}

bool table_changed(const TableSchema& before, const TableSchema& after) {
  return definition_of(before) != definition_of(after) || chain_emptied(before, after);
}

std::vector<std::string> changed_keys(const Tables& before, const Tables& after) {
  std::vector<std::string> keys;
  for (const auto& [k, b] : before) {
    auto a = after.find(k);
    if (a == after.end() || table_changed(b, a->second)) keys.push_back(k);
  }
  for (const auto& [k, a] : after)
    if (!before.count(k)) keys.push_back(k);
  return keys;
}

// The increment of the table's first identity column, none without one.
std::optional<int64_t> identity_step(const TableSchema& t) {
  for (const catalog::ColumnInfo& c : t.columns)
    if (c.is_identity) return c.identity_increment;
  return std::nullopt;
}

// The counter further along in the direction of the increment: a counter
// may skip values but must never hand one out twice.
int64_t furthest(int64_t a, int64_t b, int64_t step) {
  if (step >= 0) return a > b ? a : b;
  return a < b ? a : b;
}

// Applies one committed catalog record's change of one table.
void apply_committed(Tables& state, const std::string& key, const Tables& before,
                     const Tables& after) {
  auto a = after.find(key);
  if (a == after.end()) {
    state.erase(key);
    return;
  }
  TableSchema image = a->second;
  auto b = before.find(key);
  auto cur = state.find(key);
  if (b == before.end() || cur == state.end()) {
    state[key] = std::move(image);  // a new table: its image is all there is
    return;
  }
  if (!chain_emptied(b->second, image)) {
    // The chain is whatever the chain-start records made it so far.
    image.first_page_id = cur->second.first_page_id;
    image.last_page_id = cur->second.last_page_id;
  }
  if (image.identity_next && cur->second.identity_next) {
    const int64_t step = identity_step(image).value_or(1);
    image.identity_next = furthest(*image.identity_next, *cur->second.identity_next, step);
  }
  cur->second = std::move(image);
}

enum class Outcome { Open, Committed, Aborted };

}  // namespace

Result<std::vector<TableSchema>> decode_catalog_snapshot(std::span<const uint8_t> bytes) {
  const std::string_view doc(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return catalog::deserialize_schemas(doc);
}

Result<CatalogReplay> replay_catalog_log(const std::vector<wal::LogRecord>& records,
                                         const std::vector<TableSchema>& file_tables) {
  // The last of a transaction's Begin, Commit and Abort records decides.
  std::unordered_map<wal::TxnId, Outcome> outcome;
  for (const wal::LogRecord& r : records) {
    if (std::holds_alternative<wal::LogRecord::Begin>(r.body)) outcome[r.txn_id] = Outcome::Open;
    if (std::holds_alternative<wal::LogRecord::Commit>(r.body))
      outcome[r.txn_id] = Outcome::Committed;
    if (std::holds_alternative<wal::LogRecord::Abort>(r.body)) outcome[r.txn_id] = Outcome::Aborted;
  }
  auto committed = [&](wal::TxnId id) {
    auto it = outcome.find(id);
    return it != outcome.end() && it->second == Outcome::Committed;
  };

  CatalogReplay out;
  Tables state;
  std::set<std::pair<wal::TxnId, std::string>> redefined_by_loser;
  std::set<std::string> chain_logged;  // keys with at least one chain-start record
  for (const wal::LogRecord& r : records) {
    if (const auto* c = std::get_if<wal::LogRecord::CatalogChange>(&r.body)) {
      out.report.rebuilt_from_log = true;
      MARLIX_ASSIGN_OR_RETURN(before_list, decode_catalog_snapshot(c->before));
      MARLIX_ASSIGN_OR_RETURN(after_list, decode_catalog_snapshot(c->after));
      const Tables before = by_key(before_list);
      const Tables after = by_key(after_list);
      const bool won = committed(r.txn_id);
      for (const std::string& key : changed_keys(before, after)) {
        if (won)
          apply_committed(state, key, before, after);
        else
          redefined_by_loser.insert({r.txn_id, key});
      }
      if (won) ++out.report.committed_changes;
    } else if (const auto* link = std::get_if<wal::LogRecord::PageLink>(&r.body)) {
      if (link->page_id != wal::kNoPageLink) continue;  // a link between pages lives in the pages
      const std::string key(link->table.begin(), link->table.end());
      chain_logged.insert(key);
      if (!committed(r.txn_id) && redefined_by_loser.count({r.txn_id, key})) continue;
      auto t = state.find(key);
      if (t == state.end()) continue;
      t->second.first_page_id = link->next_page_id;
      t->second.last_page_id = link->next_page_id;  // the walk over the chain finds the end
    }
  }

  if (!out.report.rebuilt_from_log) {
    out.tables = file_tables;
    return out;
  }

  // What only the catalog file knows.
  const Tables file = by_key(file_tables);
  for (auto& [key, t] : state) {
    auto f = file.find(key);
    if (f == file.end()) continue;
    const std::optional<int64_t> step = identity_step(t);
    if (step && t.identity_next && f->second.identity_next && identity_step(f->second) == step)
      t.identity_next = furthest(*t.identity_next, *f->second.identity_next, *step);
    // A writer that does not log its chain starts leaves the file as the
    // only record of where the rows are.
    if (!chain_logged.count(key) && !t.first_page_id && f->second.first_page_id &&
        f->second.columns == t.columns) {
      t.first_page_id = f->second.first_page_id;
      t.last_page_id = f->second.last_page_id;
    }
  }
  out.tables.reserve(state.size());
  for (auto& [key, t] : state) out.tables.push_back(std::move(t));
  return out;
}

void CatalogLogRecords::offer(const wal::LogRecord& r) {
  // A transaction's outcome is noted from its first catalog record or chain
  // start on: its Commit or Abort always follows them.
  if (std::holds_alternative<wal::LogRecord::Begin>(r.body) ||
      std::holds_alternative<wal::LogRecord::Commit>(r.body) ||
      std::holds_alternative<wal::LogRecord::Abort>(r.body)) {
    if (involved_.count(r.txn_id)) records_.push_back(r);
    return;
  }
  const auto* link = std::get_if<wal::LogRecord::PageLink>(&r.body);
  if (std::holds_alternative<wal::LogRecord::CatalogChange>(r.body) ||
      (link != nullptr && link->page_id == wal::kNoPageLink)) {
    involved_.insert(r.txn_id);
    records_.push_back(r);
  }
}

Result<CatalogRecoveryReport> recover_catalog(const std::shared_ptr<wal::WalManager>& wal,
                                              const std::shared_ptr<catalog::Catalog>& catalog,
                                              const CatalogLogRecords* gathered) {
  CatalogLogRecords own;
  if (gathered == nullptr) {
    auto scanned = wal->scan_each_from(0, [&](wal::LogRecord&& r) { own.offer(r); });
    if (!scanned.ok()) return err(scanned.error().to_error());
    gathered = &own;
  }
  const std::vector<wal::LogRecord>& records = gathered->records();
  MARLIX_ASSIGN_OR_RETURN(replay, replay_catalog_log(records, catalog->snapshot()));
  if (replay.report.rebuilt_from_log) catalog->restore(std::move(replay.tables));
  return replay.report;
}

}  // namespace marlix::recovery
