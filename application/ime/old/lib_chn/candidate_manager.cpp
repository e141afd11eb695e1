// The candidate list of the spelling and the pages both rows of candidates are shown in.
#include <algorithm>

#include "chn_engine_internal.h"

namespace chn {

// Keeps the half-open range from start to end of the items on show and moves it by pages of
// varying length. Going forward saves the length of the page being left, so going back restores
// that page exactly; when no saved length remains, a full page is assumed. Replacing the candidate
// list restarts the paging with nothing highlighted.
void Pager::first(int count) {
  total = count;
  start = 0;
  end = std::min(count, kPageItems);
  highlight = -1;
  forward = true;
  fromStack = false;
  stack.clear();
}

bool Pager::next() {
  if (end >= total) return false;
  stack.push_back(size());
  if (stack.size() > kPageStack) stack.pop_front();
  start = end;
  end = std::min(start + kPageItems, total);
  highlight = 0;
  forward = true;
  fromStack = false;
  return true;
}

bool Pager::previous(bool highlightLast) {
  if (start <= 0) return false;
  end = start;
  forward = false;
  if (!stack.empty()) {
    // The page shown before, exactly.
    start = std::max(end - stack.back(), 0);
    stack.pop_back();
    fromStack = true;
  } else {
    start = std::max(end - kPageItems, 0);
    fromStack = false;
  }
  highlight = highlightLast ? size() - 1 : 0;
  return true;
}

bool Pager::fit(int n) {
  const int handed = size();
  if (handed <= 0) return false;
  n = std::clamp(n, 1, handed);
  if (n == handed) return false;
  if (forward) {
    end = start + n;
    highlight = std::min(highlight, n - 1);
  } else {
    // A backward page loses items at its front, so the highlight follows its item: with start 10,
    // end 20, highlight 9 and n 6, start becomes 14 and highlight 5.
    const int item = start + std::max(highlight, 0);
    start = end - n;
    if (highlight >= 0) highlight = std::clamp(item - start, 0, n - 1);
  }
  return true;
}

void CandidateManager::clear() { set({}); }

void CandidateManager::set(std::vector<std::string> items) {
  items_ = std::move(items);
  pager_.first(total());
}

bool CandidateManager::hasNext() const {
  const int t = pager_.start == 0 && total() > kPageItems ? total() - 1 : total();
  return pager_.end < t;
}

}  // namespace chn
