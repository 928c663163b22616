// A small row store over an open database, writing rows, chains and catalog
// changes the way the executor must for recovery to bring them back: every
// page change through BufferPool::write_logged under its log record's LSN, a
// new page's first row logged before the page joins the chain, the chain link
// (or chain start) logged, and every definition change logged as a catalog
// record of before and after snapshots.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/names.h"
#include "catalog/row_codec.h"
#include "catalog/schema_json.h"
#include "common/result.h"
#include "recovery/database_open.h"
#include "storage/page.h"
#include "txn/transaction_manager.h"

namespace marlix::testing {

struct StoredRow {
  uint32_t page;
  uint16_t slot;
  std::vector<uint8_t> bytes;
};

class MiniStore {
 public:
  explicit MiniStore(const recovery::OpenDatabase& db) : db_(db) {}

  // Appends a row to the table's last page, or to a new page that then joins
  // the chain.
  Result<StoredRow> insert(txn::TxnHandle& h, const std::string& table,
                           const std::vector<uint8_t>& row) {
    storage::BufferPool& pool = *db_.pool;
    const std::string key = catalog::table_key(table);
    const std::optional<uint32_t> last = db_.catalog->get_last_page(table);
    std::optional<storage::FrameId> frame;
    uint32_t target = 0;
    if (last) {
      auto f = pool.fetch(*last);
      if (!f.ok()) return err(f.error().to_string());
      const bool fits = pool.read_page(*f, [&](storage::ConstPageBytes b) {
        return storage::PageView(b).free_space() >= row.size() + 4;
      });
      if (fits) {
        frame = *f;
        target = *last;
      } else {
        pool.unpin(*f, false);
      }
    }
    const bool grows = !frame;
    if (grows) {
      auto np = pool.new_page();
      if (!np.ok()) return err(np.error().to_string());
      frame = np->frame;
      target = np->page_id;
    }
    if (grows && link_first_) {
      Status linked = link(h, key, table, last, target);
      if (!linked.ok()) {
        pool.unpin(*frame, true);
        return err(linked.error());
      }
    }
    uint16_t slot = 0;
    auto placed = pool.write_logged(*frame, [&](storage::PageBytes b) -> Result<wal::Lsn> {
      auto s = storage::Page(b).insert(row);
      if (!s) return err("row too large to fit in a single page");
      slot = *s;
      return db_.txn_manager->log_insert(h, target, *s, row);
    });
    pool.unpin(*frame, true);
    if (!placed.ok()) return err(placed.error());
    if (grows && !link_first_) MARLIX_TRY(link(h, key, table, last, target));
    return StoredRow{target, slot, row};
  }

  Status remove(txn::TxnHandle& h, const StoredRow& r) {
    return change(r.page, [&](storage::PageBytes b) -> Result<wal::Lsn> {
      if (!storage::Page(b).remove(r.slot)) return err("no live row to delete");
      return db_.txn_manager->log_delete(h, r.page, r.slot, r.bytes);
    });
  }

  Status update(txn::TxnHandle& h, const StoredRow& r, const std::vector<uint8_t>& after) {
    return change(r.page, [&](storage::PageBytes b) -> Result<wal::Lsn> {
      if (!storage::Page(b).update_in_place(r.slot, after)) return err("no row of that length");
      return db_.txn_manager->log_update(h, r.page, r.slot, r.bytes, after);
    });
  }

  // Runs one definition change between two snapshots and logs them.
  Status define(txn::TxnHandle& h, const std::function<Status()>& change) {
    const std::string before = catalog::serialize_schemas_compact(db_.catalog->snapshot());
    MARLIX_TRY(change());
    const std::string after = catalog::serialize_schemas_compact(db_.catalog->snapshot());
    return db_.txn_manager
                   ->log_catalog(h, std::vector<uint8_t>(before.begin(), before.end()),
                                 std::vector<uint8_t>(after.begin(), after.end()))
                   .ok()
               ? Status{}
               : Status(err("catalog record not logged"));
  }

  // Every live row of the table along its chain; fails on a loop or a page
  // that cannot be read, and when the chain's end is not the catalog's last page.
  Result<std::vector<StoredRow>> scan(const std::string& table) {
    std::vector<StoredRow> out;
    std::optional<uint32_t> cur = db_.catalog->get_first_page(table);
    std::optional<uint32_t> end;
    size_t hops = 0;
    while (cur) {
      if (++hops > 100000) return err("page chain of '" + table + "' loops");
      auto f = db_.pool->fetch(*cur);
      if (!f.ok()) return err(f.error().to_string());
      auto rows = db_.pool->read_page(
          *f, [](storage::ConstPageBytes b) { return storage::PageView(b).rows(); });
      db_.pool->unpin(*f, false);
      if (!rows.ok()) return err(rows.error());
      for (auto& r : rows->rows) out.push_back({*cur, r.slot, std::move(r.bytes)});
      end = cur;
      cur.reset();
      if (rows->next_page_id != storage::kNoPage) cur = rows->next_page_id;
    }
    if (end != db_.catalog->get_last_page(table))
      return err("chain of '" + table + "' does not end at its last page");
    return out;
  }

  // Whether a new page joins the chain before its first row is placed (the
  // default places the row first); recovery must cope with either.
  void set_link_first(bool v) { link_first_ = v; }

 private:
  // Logs the chain start or the link from the old last page, then moves the
  // catalog's chain ends.
  Status link(txn::TxnHandle& h, const std::string& key, const std::string& table,
              std::optional<uint32_t> last, uint32_t target) {
    if (!last) {
      MARLIX_TRY(db_.txn_manager->log_page_link(h, wal::kNoPageLink, target, key));
      db_.catalog->set_first_page(table, target);
    } else {
      auto f = db_.pool->fetch(*last);
      if (!f.ok()) return err(f.error().to_string());
      auto linked = db_.pool->write_logged(*f, [&](storage::PageBytes b) -> Result<wal::Lsn> {
        storage::Page(b).set_next_page(target);
        return db_.txn_manager->log_page_link(h, *last, target, key);
      });
      db_.pool->unpin(*f, true);
      if (!linked.ok()) return err(linked.error());
    }
    db_.catalog->set_last_page(table, target);
    return {};
  }

  template <class Change>
  Status change(uint32_t page, Change&& c) {
    auto f = db_.pool->fetch(page);
    if (!f.ok()) return err(f.error().to_string());
    auto r = db_.pool->write_logged(*f, std::forward<Change>(c));
    db_.pool->unpin(*f, true);
    if (!r.ok()) return err(r.error());
    return {};
  }

  const recovery::OpenDatabase& db_;
  bool link_first_ = false;
};

}  // namespace marlix::testing
