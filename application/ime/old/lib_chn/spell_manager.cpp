// The spellings of the syllable positions: letters and the phone digits 2-9 extend every
// alternative of the current position; an alternative is kept only when a syllable begins with
// it and, from the second position, a phrase continues the chosen spellings with it.
#include <cstring>

#include "chn_engine_internal.h"

namespace chn {
namespace {

const char *group(char key) {
  static const char *const kGroups[] = {"", "", "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
  if (key >= '0' && key <= '9') return kGroups[key - '0'];
  return nullptr;
}

}  // namespace

void SpellManager::reset() {
  for (auto &p : positions_) p = SpellPosition{};
  current_ = 0;
  history_.clear();
}

int SpellManager::chosenCount() const {
  return positions_[static_cast<size_t>(current_)].alternatives.empty() ? current_ : current_ + 1;
}

void SpellManager::chosen(char (*out)[10], int count) const {
  for (int i = 0; i < count; ++i) {
    const SpellPosition &p = positions_[static_cast<size_t>(i)];
    const std::string &s = p.alternatives[static_cast<size_t>(p.chosen)];
    memcpy(out[i], s.c_str(), s.size() + 1);
  }
}

int SpellManager::windowStart() const {
  const int chosen = positions_[static_cast<size_t>(current_)].chosen;
  return chosen < kVisibleAlternatives ? 0 : chosen - kVisibleAlternatives + 1;
}

// The alternatives `position` would have with one more key of `letters`, in order.
std::vector<std::string> SpellManager::grow(int position, const std::string &letters) const {
  const SpellPosition &p = positions_[static_cast<size_t>(position)];
  std::vector<std::string> bases = p.alternatives;
  if (bases.empty()) bases.emplace_back();
  if (position > 0) {
    char before[kPositions][10];
    chosen(before, position);
    ImeLookup_syllables(data_, before, position);
  }
  std::vector<std::string> kept;
  for (const std::string &base : bases) {
    if (base.size() >= kAlternativeLetters) continue;  // would pass 9 letters: not formed
    for (char c : letters) {
      if (static_cast<int>(kept.size()) >= kAlternatives) return kept;
      const std::string s = base + c;
      if (!ImeLookup_syllableBegins(data_, s.c_str())) continue;
      if (position > 0 && !ImeLookup_continues(data_, position, s.c_str())) continue;
      kept.push_back(s);
    }
  }
  return kept;
}

int SpellManager::extend(char key) {
  if (history_.size() >= kHistoryKeys) return 0;
  const char *digits = group(key);
  const std::string letters = digits ? std::string(digits) : std::string(1, key);
  if (letters.empty()) return 0;
  std::vector<std::string> kept = grow(current_, letters);
  if (kept.empty()) return 0;
  SpellPosition &p = positions_[static_cast<size_t>(current_)];
  p.alternatives = std::move(kept);
  p.chosen = 0;
  p.keys += key;
  history_ += key;
  return static_cast<int>(p.alternatives.size());
}

int SpellManager::separate() {
  if (history_.empty()) return -1;
  if (history_.back() == '0' || current_ >= kPositions - 1 || history_.size() >= kHistoryKeys) return 0;
  ++current_;
  positions_[static_cast<size_t>(current_)] = SpellPosition{};
  history_ += '0';
  return 1;
}

bool SpellManager::move(int step) {
  SpellPosition &p = positions_[static_cast<size_t>(current_)];
  const int to = p.chosen + step;
  if (to < 0 || to >= static_cast<int>(p.alternatives.size())) return false;
  p.chosen = to;
  return true;
}

void SpellManager::removeLast() {
  if (history_.empty()) return;
  const char last = history_.back();
  history_.pop_back();
  if (last == '0') {
    positions_[static_cast<size_t>(current_)] = SpellPosition{};
    --current_;
    return;
  }
  // Replay the remaining keys of the last position and choose the same index again.
  SpellPosition &p = positions_[static_cast<size_t>(current_)];
  const std::string keys = p.keys.substr(0, p.keys.size() - 1);
  const int chosenBefore = p.chosen;
  p = SpellPosition{};
  for (char k : keys) {
    const char *digits = group(k);
    std::vector<std::string> kept = grow(current_, digits ? std::string(digits) : std::string(1, k));
    if (kept.empty()) break;
    p.alternatives = std::move(kept);
    p.keys += k;
  }
  while (p.chosen < chosenBefore && move(1)) {
  }
}

}  // namespace chn
