// The keyboard pinyin engine's parts: the spellings of the syllable positions, the candidate
// list with its pages, and the association.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "chn_engine.h"
#include "hz_data_manager.h"

namespace chn {

constexpr int kPositions = 24;
constexpr int kAlternatives = 32;
constexpr size_t kAlternativeLetters = 9;
constexpr size_t kHistoryKeys = 96;
constexpr int kVisibleAlternatives = 9;
constexpr int kPageItems = 10;
constexpr size_t kPageStack = 100;
constexpr int kLxHistory = 24;

// One syllable position: the alternatives its keys allow, the chosen one, its keys.
struct SpellPosition {
  std::vector<std::string> alternatives;
  int chosen = 0;
  std::string keys;
};

class SpellManager {
 public:
  explicit SpellManager(HzDataManager *data) : data_(data) {}

  void reset();
  bool empty() const { return history_.empty(); }
  // A letter 'a'-'z' or digit '2'-'9': the number of alternatives kept (0: nothing changed).
  int extend(char key);
  // The separator: 1 a new position, 0 ignored or refused, -1 with nothing typed.
  int separate();
  // Left (-1) or right (+1): true when the chosen alternative changed.
  bool move(int step);
  // Removes the last key, rebuilding the last position from its remaining keys.
  void removeLast();

  int current() const { return current_; }
  const SpellPosition &position(int i) const { return positions_[static_cast<size_t>(i)]; }
  // Positions that have a chosen spelling (the current one only when it has alternatives).
  int chosenCount() const;
  // The chosen spellings of positions 0..count-1, as the lookups take them.
  void chosen(char (*out)[10], int count) const;
  // The first visible alternative at the current position (the window keeps the chosen one).
  int windowStart() const;
  const std::string &history() const { return history_; }

 private:
  std::vector<std::string> grow(int position, const std::string &letters) const;

  HzDataManager *data_;
  std::array<SpellPosition, kPositions> positions_{};
  int current_ = 0;
  std::string history_;
};

// A paged list: the page [start, end), the highlight, the direction of the last turn and the
// sizes of the pages left going forward, so that stepping back shows them again.
struct Pager {
  int total = 0, start = 0, end = 0, highlight = -1;
  bool forward = true;
  bool fromStack = false;  // the page's size came from the stack: no fitting
  std::deque<int> stack;

  void first(int count);
  bool next();
  bool previous(bool highlightLast);
  // Applies the fitted count n of the page handed over; true when the page changed.
  bool fit(int n);
  int size() const { return end - start; }
};

class CandidateManager {
 public:
  void clear();
  void set(std::vector<std::string> items);
  int total() const { return static_cast<int>(items_.size()); }
  const std::string &item(int i) const { return items_[static_cast<size_t>(i)]; }
  Pager &pager() { return pager_; }
  const Pager &pager() const { return pager_; }
  bool hasPrevious() const { return pager_.start > 0; }
  // On a first page of more than 10, the last candidate does not count.
  bool hasNext() const;

 private:
  std::vector<std::string> items_;
  Pager pager_;
};

class LxManager {
 public:
  explicit LxManager(HzDataManager *data) : data_(data) {}
  void reset();
  // Adds the hanzi (2 GB2312 bytes) to the history, with its reading when it is the first,
  // and collects what can follow; the number of characters found.
  int getResult(const char *hanzi, const char *reading);
  int total() const { return static_cast<int>(items_.size()); }
  const std::string &item(int i) const { return items_[static_cast<size_t>(i)]; }
  Pager &pager() { return pager_; }
  const Pager &pager() const { return pager_; }
  bool active = false;

 private:
  HzDataManager *data_;
  std::string first_;  // the first hanzi and its reading
  std::vector<std::string> history_;
  std::vector<std::string> items_;
  Pager pager_;
};

}  // namespace chn

struct ChnEngine {
  void *manager = nullptr;
  HzDataManager *data = nullptr;
  chn::SpellManager spell{nullptr};
  chn::CandidateManager candidates;
  chn::LxManager lx{nullptr};
  int state = CHN_STATE_SPELLING;
  void *owner = nullptr;
  ChnEngineRowCallback spellingRow = nullptr;
  ChnEngineRowCallback candidateRow = nullptr;
  std::vector<uint16_t> pending;  // the rest of a long commit
};
int LxManager_getResult(chn::LxManager *lx, const char *hanzi, const char *reading);
// An engine over its own data manager (which it deletes), made keyboard-like.
ChnEngine *ChnEngine_newWithData(void *manager, HzDataManager *data);
