// A page chain read in parts on helper threads gives what one reader of the
// whole chain gives: the pages in chain order, and its first error.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "executor/chain_parts.h"

namespace marlix::executor {
namespace {

using storage::kNoPage;
using storage::PageId;
using Part = std::vector<PageId>;

// A chain whose pages are numbered in a scattered order; `loop_at` (when
// below the length) links the last page back to page number loop_at.
struct Chain {
  std::vector<PageId> pages;
  PageId next(PageId p) const {
    for (std::size_t i = 0; i + 1 < pages.size(); ++i)
      if (pages[i] == p) return pages[i + 1];
    return kNoPage;
  }
};

Chain chain_of(std::size_t n) {
  Chain c;
  for (std::size_t i = 0; i < n; ++i) c.pages.push_back(static_cast<PageId>((i * 7919) % 100003));
  return c;
}

// What ChainParts made of the chain: the parts laid end to end, or the error.
struct Outcome {
  std::vector<PageId> pages;
  std::string error;
};

// `bad_step`: the page whose step fails (a page that cannot be read);
// `bad_reads`: pages whose read fails; `loop_to`: a page the last one links
// back to.
Outcome read_chain(const Chain& c, std::size_t helpers, PageId bad_step = kNoPage,
                   std::unordered_set<PageId> bad_reads = {}, PageId loop_to = kNoPage) {
  std::unordered_set<PageId> seen;
  auto step = [&](PageId p) -> Result<PageId> {
    if (!seen.insert(p).second) return err("loops at " + std::to_string(p));
    if (p == bad_step) return err("cannot read " + std::to_string(p));
    const PageId next = c.next(p);
    return next == kNoPage && !c.pages.empty() && p == c.pages.back() ? loop_to : next;
  };
  auto read = [&](Part& part, std::span<const PageId> pages) -> Status {
    for (PageId p : pages) {
      if (bad_reads.count(p)) return err("damaged " + std::to_string(p));
      part.push_back(p);
    }
    return {};
  };
  auto parts =
      ChainParts<Part>::read(c.pages.empty() ? kNoPage : c.pages.front(), helpers, step, read);
  Outcome out;
  if (!parts.ok()) {
    out.error = parts.error();
    return out;
  }
  for (const Part& p : *parts) {
    EXPECT_FALSE(p.empty()) << "no part without pages";
    out.pages.insert(out.pages.end(), p.begin(), p.end());
  }
  return out;
}

TEST(ChainPartsTest, PartsLaidEndToEndAreTheChainInOrder) {
  constexpr std::size_t kPart = ChainParts<Part>::kPartPages;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kPart - 1, kPart, kPart + 1,
                              7 * kPart + 3, std::size_t{2000}}) {
    for (const std::size_t helpers : {0, 1, 3}) {
      SCOPED_TRACE(std::to_string(n) + " pages, " + std::to_string(helpers) + " helpers");
      const Chain c = chain_of(n);
      const Outcome got = read_chain(c, helpers);
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.pages, c.pages);
    }
  }
}

// The first error in chain order wins, whichever thread met it first: a
// damaged page before the place the walk fails, the earlier of two damaged
// pages, the walk's own failure when no page before it is damaged.
TEST(ChainPartsTest, TheFirstErrorInChainOrderIsTheOneGiven) {
  const Chain c = chain_of(1000);
  const PageId early = c.pages[40], middle = c.pages[500], late = c.pages[900];
  struct Case {
    const char* name;
    PageId bad_step;
    std::unordered_set<PageId> bad_reads;
    PageId loop_to;
    std::string want;
  };
  const Case cases[] = {
      {"a damaged page", kNoPage, {middle}, kNoPage, "damaged " + std::to_string(middle)},
      {"two damaged pages", kNoPage, {late, early}, kNoPage, "damaged " + std::to_string(early)},
      {"a page that cannot be read", late, {}, kNoPage, "cannot read " + std::to_string(late)},
      {"damage before the unreadable page",
       late,
       {middle},
       kNoPage,
       "damaged " + std::to_string(middle)},
      {"the unreadable page before the damage",
       early,
       {late},
       kNoPage,
       "cannot read " + std::to_string(early)},
      {"a loop", kNoPage, {}, middle, "loops at " + std::to_string(middle)},
      {"damage before a loop", kNoPage, {late}, early, "damaged " + std::to_string(late)},
  };
  for (const Case& k : cases) {
    for (const std::size_t helpers : {0, 3}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(helpers) + " helpers");
      // Run a few times: which thread meets which error first varies.
      for (int round = 0; round < 5; ++round)
        EXPECT_EQ(read_chain(c, helpers, k.bad_step, k.bad_reads, k.loop_to).error, k.want);
    }
  }
}

}  // namespace
}  // namespace marlix::executor
