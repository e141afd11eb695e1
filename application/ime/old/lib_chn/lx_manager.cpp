// The association: after a single hanzi, the characters that can follow the hanzi committed so
// far, with the page lookup engine's collection over the keyboard engine's index.
#include <cstring>

#include "chn_engine_internal.h"
#include "sdk_print.h"

namespace chn {

void LxManager::reset() {
  first_.clear();
  history_.clear();
  items_.clear();
  pager_.first(0);
  active = false;
}

int LxManager::getResult(const char *hanzi, const char *reading) {
  sdk_printf("[ime]test LxManager_getResult begin tm=%lld\n", static_cast<long long>(sdk_time_getMs()));
  items_.clear();
  if (static_cast<int>(history_.size()) < kLxHistory) {
    history_.emplace_back(hanzi, 2);
    if (history_.size() == 1) first_ = history_[0] + (reading ? reading : "");
  }
  std::string text = first_;
  for (size_t i = 1; i < history_.size(); ++i) text += history_[i];
  char *out[kImeAssociationMax];
  const int n = ImeLookup_association(data_, text.c_str(), nullptr, out);
  for (int i = 0; i < n; ++i) items_.emplace_back(out[i], strnlen(out[i], 4));
  pager_.first(total());
  pager_.highlight = 0;
  active = false;
  return total();
}

}  // namespace chn

int LxManager_getResult(chn::LxManager *lx, const char *hanzi, const char *reading) {
  return lx && hanzi ? lx->getResult(hanzi, reading) : 0;
}
