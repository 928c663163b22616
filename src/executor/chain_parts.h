// ChainParts: a page chain read by several threads at once, with the result
// of one thread reading it page by page in chain order.
//
// The calling thread follows the chain (`step`, page after page) and hands
// each run of kPartPages pages, as one part, to helper threads, which read
// the part's pages in order into a Part of its own (`read`); once the chain
// ends the calling thread reads parts too. Guarantees:
// - The parts come back in chain order, each holding what `read` made of
//   its pages; laid end to end they are what one reader of the whole chain
//   would have made.
// - The error is the first in chain order: the first part's that failed,
//   else the walk's. A walk's error (`step` refusing a page: a loop, a page
//   that cannot be read) comes after every page of every part, since a page
//   joins a part only once its step succeeded. Once some part has failed,
//   the walk stops and later parts are not read: nothing after the first
//   error is worth reading.
// - `step` runs on the calling thread only, in chain order; `read` on any
//   thread, never twice for a part. A helper that cannot be started leaves
//   its parts to the others and the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "storage/page_layout.h"

namespace marlix::executor {

template <class Part>
class ChainParts {
 public:
  // Pages per part: enough that handing a part over costs little beside
  // reading it, few enough that the helpers start soon and end together.
  static constexpr std::size_t kPartPages = 32;

  // Reads the chain from `first` (kNoPage: an empty chain) with up to
  // `helpers` helper threads. `step(page)` gives the page after `page`
  // (kNoPage at the chain's end) or the error that ends the walk before
  // `page` is read; `read(part, pages)` reads `pages` into `part`.
  template <class Step, class Read>
  static Result<std::vector<Part>> read(storage::PageId first, std::size_t helpers, Step&& step,
                                        Read&& read) {
    ChainParts parts;
    return parts.run(first, helpers, step, read);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  struct Slot {
    std::vector<storage::PageId> pages;
    Part part{};
    Status status;
  };

  template <class Step, class Read>
  Result<std::vector<Part>> run(storage::PageId first, std::size_t helpers, Step& step,
                                Read& read) {
    std::vector<std::thread> threads;
    // Started once a second part is coming: a short chain (most tables) is
    // read by the calling thread alone, without a thread's start.
    auto start_helpers = [&] {
      threads.reserve(helpers);
      for (std::size_t i = 0; i < helpers; ++i) {
        try {
          threads.emplace_back([this, &read] { read_parts(read); });
        } catch (const std::system_error&) {
          break;  // the parts go to the threads that did start
        }
      }
    };
    Status walked;
    std::vector<storage::PageId> pages;
    for (storage::PageId next = first;
         next != storage::kNoPage && first_failed_.load(std::memory_order_relaxed) == kNone;) {
      const storage::PageId page = next;
      auto after = step(page);
      if (!after.ok()) {
        walked = err(std::move(after).error());
        break;
      }
      pages.push_back(page);
      next = *after;
      if (pages.size() == kPartPages && next != storage::kNoPage) {
        if (threads.empty()) start_helpers();
        hand_over(std::exchange(pages, {}), false);
      }
    }
    hand_over(std::move(pages), true);
    read_parts(read);
    for (std::thread& t : threads) t.join();
    std::vector<Part> out;
    out.reserve(slots_.size());
    for (Slot& s : slots_) {
      if (!s.status.ok()) return err(std::move(s.status).error());
      out.push_back(std::move(s.part));
    }
    if (!walked.ok()) return err(std::move(walked).error());
    return out;
  }

  void hand_over(std::vector<storage::PageId>&& pages, bool last) {
    {
      std::lock_guard lock(mu_);
      if (!pages.empty()) slots_.push_back(Slot{std::move(pages), Part{}, Status()});
      walk_done_ = last;
    }
    if (last)
      ready_.notify_all();
    else
      ready_.notify_one();
  }

  template <class Read>
  void read_parts(Read& read) {
    for (;;) {
      Slot* slot = nullptr;
      std::size_t index = 0;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return taken_ < slots_.size() || walk_done_; });
        if (taken_ == slots_.size()) return;
        index = taken_++;
        // A deque's elements stay where they are as it grows.
        slot = &slots_[index];
      }
      // A part after one that failed is not worth reading.
      if (first_failed_.load(std::memory_order_relaxed) < index) continue;
      slot->status = read(slot->part, std::span<const storage::PageId>(slot->pages));
      if (!slot->status.ok()) {
        std::size_t seen = first_failed_.load(std::memory_order_relaxed);
        while (index < seen && !first_failed_.compare_exchange_weak(seen, index)) {
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Slot> slots_;  // under mu_ as it grows; a slot is its reader's once taken
  std::size_t taken_ = 0;   // under mu_: slots handed to a reader
  bool walk_done_ = false;  // under mu_
  std::atomic<std::size_t> first_failed_{kNone};
};

}  // namespace marlix::executor
