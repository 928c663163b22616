// IndexPageSupply: old index pages first, then new ones.
#include "storage/index_page_supply.h"

#include <algorithm>
#include <functional>

namespace marlix::storage {

// Sorting descending leaves the lowest page at the back, where take pops it, so pages go out in
// ascending order; the sort also makes repeats adjacent, which unique needs to drop them.
IndexPageSupply::IndexPageSupply(std::vector<PageId> pages) : pages_(std::move(pages)) {
  std::sort(pages_.begin(), pages_.end(), std::greater<PageId>());
  pages_.erase(std::unique(pages_.begin(), pages_.end()), pages_.end());
}

Result<NewPage> IndexPageSupply::take(BufferPool& pool) {
  if (!pages_.empty()) {
    const PageId page_id = pages_.back();
    pages_.pop_back();
    // The page is already off the list here: when reuse_page fails, the error is returned, the
    // page is not offered again and reused_ is not counted.
    auto frame = pool.reuse_page(page_id);
    if (!frame.ok()) return err(frame.error().to_error());
    ++reused_;
    return NewPage{page_id, *frame};
  }
  return new_index_page(pool);
}

std::vector<PageId> IndexPageSupply::take_rest() {
  std::vector<PageId> rest;
  rest.swap(pages_);
  return rest;
}

Result<NewPage> new_index_page(BufferPool& pool) {
  // Spare index pages are used before the page file grows.
  if (std::optional<PageId> spare = pool.take_spare_index_page()) {
    auto frame = pool.reuse_page(*spare);
    if (!frame.ok()) return err(frame.error().to_error());
    return NewPage{*spare, *frame};
  }
  auto page = pool.new_page();
  if (!page.ok()) return err(page.error().to_error());
  return *page;
}

}  // namespace marlix::storage
