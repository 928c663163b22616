// Greedy matching with one resume point: on a mismatch only the most recent
// '%' needs to absorb one more character. Resuming from an earlier '%' can
// never succeed where the latest one failed, so this gives exactly the answers
// of the full backtracking search without its exponential cost.
#include "executor/like.h"

#include <cstddef>
#include <vector>

#include "common/utf8.h"
#include "executor/statement_stop.h"

namespace marlix::executor {

Result<bool> sql_like_match(std::string_view text_utf8, std::string_view pattern_utf8) {
  MARLIX_TRY(note_text_work(text_utf8.size() + pattern_utf8.size()));
  const std::vector<char32_t> text = utf8_decode(text_utf8);
  const std::vector<char32_t> pat = utf8_decode(pattern_utf8);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t t = 0, p = 0;
  std::size_t star = kNone;  // position of the latest '%' in the pattern
  std::size_t resume = 0;    // text position that '%' is to absorb up to
  std::size_t steps = 0;     // taken since the last unit of work
  while (t < text.size()) {
    if (++steps == kMatchStepsPerWork) {
      steps = 0;
      MARLIX_TRY(note_work());
    }
    if (p < pat.size() && pat[p] == U'%') {
      star = p++;
      resume = t;
    } else if (p < pat.size() && (pat[p] == U'_' || pat[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != kNone) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == U'%') ++p;
  return p == pat.size();
}

}  // namespace marlix::executor
