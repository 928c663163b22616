// HeapPages: heap pages and their tables from the log's records.
#include "txn/heap_pages.h"

#include <variant>

namespace marlix::txn {

void HeapPages::note_link(wal::PageId page, std::string_view table_key) {
  std::lock_guard lock(mu_);
  // Table ids start at 1: a new name's id is the length of tables_ after the push, and table_of
  // subtracts 1 to index it.
  auto [it, added] = table_ids_.try_emplace(std::string(table_key), 0);
  if (added) {
    tables_.push_back(it->first);
    it->second = static_cast<std::uint32_t>(tables_.size());
  }
  // Assignment, unlike note_named, replaces any table the page had, so the latest link for a page
  // decides its table.
  pages_[page] = it->second;
}

void HeapPages::note_named(wal::PageId page) {
  std::lock_guard lock(mu_);
  // try_emplace leaves a table set by an earlier link in place; a page that is only named gets
  // kNoTable.
  pages_.try_emplace(page, kNoTable);
}

void HeapPages::note_record(const wal::LogRecord& r) {
  using R = wal::LogRecord;
  if (const auto* x = std::get_if<R::Insert>(&r.body)) return note_named(x->page_id);
  if (const auto* x = std::get_if<R::Update>(&r.body)) return note_named(x->page_id);
  if (const auto* x = std::get_if<R::Delete>(&r.body)) return note_named(x->page_id);
  if (const auto* x = std::get_if<R::Clr>(&r.body)) return note_named(x->page_id);
  if (const auto* x = std::get_if<R::PageImage>(&r.body)) return note_named(x->page_id);
  if (const auto* x = std::get_if<R::Checkpoint>(&r.body)) {
    for (const auto& d : x->dirty_pages) note_named(d.page_id);
    return;
  }
  if (const auto* x = std::get_if<R::PageLink>(&r.body)) {
    // The link's source page may be absent (kNoPageLink); its target page is tied to the table
    // named by the record's bytes.
    if (x->page_id != wal::kNoPageLink) note_named(x->page_id);
    note_link(x->next_page_id,
              std::string_view(reinterpret_cast<const char*>(x->table.data()), x->table.size()));
  }
}

bool HeapPages::is_heap(wal::PageId page) const {
  std::lock_guard lock(mu_);
  return pages_.count(page) != 0;
}

std::optional<std::string> HeapPages::table_of(wal::PageId page) const {
  std::lock_guard lock(mu_);
  auto it = pages_.find(page);
  // Pages never noted and pages noted without a table both give none; is_heap still tells the
  // latter apart.
  if (it == pages_.end() || it->second == kNoTable) return std::nullopt;
  return tables_[it->second - 1];
}

std::size_t HeapPages::size() const {
  std::lock_guard lock(mu_);
  return pages_.size();
}

}  // namespace marlix::txn
