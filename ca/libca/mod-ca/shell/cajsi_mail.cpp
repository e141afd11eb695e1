// The mail accessors and the mail orders. Every order is a selection over the records in
// place: ties never move, texts compare as unsigned bytes (the shorter first), and the
// manager's cache is ordered and copied out under its lock, so a page never gets a list that
// mixes two refreshes of the adapter.
#include "ca_cajsi.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "appcdca_gmjs.h"
#include "ca_records.h"
#include "cajsi_common.h"

namespace {

template <size_t N>
bool present(const char (&text)[N]) {
  return text[0] != '\0';
}

template <size_t N>
int compareText(const char (&a)[N], const char (&b)[N]) {
  for (size_t i = 0; i < N; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// The selection frame: `better(best, j)` says whether j becomes the best; it answers false and
// sets `stop` to end the scan for this position.
template <typename Better>
void selection(CAMailInfo *mails, int begin, int end, Better better) {
  for (int i = begin; i < end - 1; ++i) {
    int best = i;
    bool stop = false;
    for (int j = i + 1; j < end && !stop; ++j) {
      if (better(mails[best], mails[j], stop)) best = j;
    }
    if (best != i) std::swap(mails[i], mails[best]);
  }
}

void byTime(CAMailInfo *mails, int begin, int end, int direction, const char *noTimeLine) {
  selection(mails, begin, end, [&](const CAMailInfo &best, const CAMailInfo &j, bool &stop) {
    int c = 0;
    if (present(best.createTime) && present(j.createTime)) {
      c = compareText(best.createTime, j.createTime);
    } else if (present(best.secondTime) && present(j.secondTime)) {
      c = compareText(best.secondTime, j.secondTime);
    } else {
      CA_LOG(7, "%s", noTimeLine);
      stop = true;
      return false;
    }
    return direction > 0 ? c < 0 : c > 0;
  });
}

void byId(CAMailInfo *mails, int count, int direction) {
  selection(mails, 0, count, [&](const CAMailInfo &best, const CAMailInfo &j, bool &) {
    const auto a = static_cast<uint32_t>(best.mailId), b = static_cast<uint32_t>(j.mailId);
    return direction > 0 ? b < a : b > a;
  });
}

template <size_t N>
void byText(CAMailInfo *mails, int count, int direction, char (CAMailInfo::*field)[N]) {
  selection(mails, 0, count, [&](const CAMailInfo &best, const CAMailInfo &j, bool &) {
    if (!present(best.*field) || !present(j.*field)) return false;
    const int c = compareText(best.*field, j.*field);
    return direction > 0 ? c < 0 : c > 0;
  });
}

void bySize(CAMailInfo *mails, int count, int direction) {
  selection(mails, 0, count, [&](const CAMailInfo &best, const CAMailInfo &j, bool &) {
    const size_t a = strnlen(best.content, sizeof best.content), b = strnlen(j.content, sizeof j.content);
    return direction > 0 ? b < a : b > a;
  });
}

void byRead(CAMailInfo *mails, int count, int direction) {
  const bool wantNew = direction > 0;
  for (int i = 0; i < count - 1; ++i) {
    if ((mails[i].newFlag != 0) == wantNew) continue;
    for (int k = count - 1; k > i; --k) {
      if ((mails[k].newFlag != 0) != wantNew) continue;
      std::swap(mails[i], mails[k]);
      break;
    }
  }
}

void trace(const CAMailInfo *mails, int count) {
  for (int i = 0; i < count; ++i)
    CA_LOG(7, "[MODCA][CAMAIL]\t\t index:%d,\tisNew:%d,\temailId:%d,\t\tmailTime:%.47s\n", i, mails[i].newFlag,
           mails[i].mailId, mails[i].createTime);
}

void byDefault(CAMailInfo *mails, int n) {
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_sortEmails_byDefault] begin:%d\n", ca::nowMs());
  trace(mails, n);
  int m = 0;
  for (int i = 0; i < n; ++i) m += mails[i].newFlag != 0;
  // n passes; a read mail goes to the end, and the one moved into its place waits a pass.
  for (int pass = 0; pass < n; ++pass) {
    for (int pos = 0; pos < n; ++pos) {
      if (mails[pos].newFlag == 0) std::rotate(mails + pos, mails + pos + 1, mails + n);
    }
  }
  trace(mails, n);
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_sortEmails_byDefault]total email num:%d, mail_new_number:%d\n\n", n, m);
  byTime(mails, 0, m, 1,
         "[MODCA][CAMAIL][CAManager_cajsi_sortEmails_byDefault][USE_CA_ISNEW_TIME_SORT][mail new] this CA has no  "
         "email time!\n");
  trace(mails, n);
  byTime(mails, m, n, 1,
         "[CAManager_cajsi_sortEmails][USE_CA_ISNEW_TIME_SORT][mail old] this CA has no  email time!\n");
  trace(mails, n);
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_sortEmails_byDefault] end:%d\n", ca::nowMs());
}

enum class Sort { Time, Read, Id, Sender, Title, Size };
struct Order {
  const char *name;
  Sort sort;
  int direction;
  const char *line;
};
// Matched in this order, without case, over the given text's length.
constexpr Order kOrders[] = {
    {"time", Sort::Time, 1, "time today->yesterday"},
    {"timeReverse", Sort::Time, -1, "time yesterday->today"},
    {"new", Sort::Read, 1, "new->old"},
    {"old", Sort::Read, -1, "old->new"},
    {"id", Sort::Id, 1, "id small->big"},
    {"idReverse", Sort::Id, -1, "id big->small"},
    {"sendName", Sort::Sender, 1, "sendName big->small"},
    {"sendNameReverse", Sort::Sender, -1, "sendName small->big"},
    {"title", Sort::Title, 1, "title big->small"},
    {"titleReverse", Sort::Title, -1, "title small->big"},
    {"size", Sort::Size, 1, "size small->big"},
    {"sizeReverse", Sort::Size, -1, "size big->small"},
};

const Order *findOrder(const char *given) {
  const size_t length = std::strlen(given);
  for (const Order &o : kOrders)
    if (length <= std::strlen(o.name) && strncasecmp(given, o.name, length) == 0) return &o;
  return nullptr;
}

}  // namespace

extern "C" void CaMail_sort(CAMailInfo *mails, int count, const char *order) {
  if (!mails || count < 2) return;
  const Order *o = order ? findOrder(order) : nullptr;
  if (!o) {
    if (order) CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_sortEmails] input error, use default sort\n");
    byDefault(mails, count);
    return;
  }
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_sortEmails]use [%s] sort\n", o->line);
  switch (o->sort) {
    case Sort::Time:
      byTime(mails, 0, count, o->direction,
             "[MODCA][CAMAIL][CAManager_cajsi_sortEmails][USE_CA_TIME_SORT] this CA has no  email time!\n");
      break;
    case Sort::Read: byRead(mails, count, o->direction); break;
    case Sort::Id: byId(mails, count, o->direction); break;
    case Sort::Sender: byText(mails, count, o->direction, &CAMailInfo::senderName); break;
    case Sort::Title: byText(mails, count, o->direction, &CAMailInfo::title); break;
    case Sort::Size: bySize(mails, count, o->direction); break;
  }
}

extern "C" {

#define MAIL_CHECK(name)                                                  \
  ca::ManagerUse m;                                                       \
  if (!m) {                                                               \
    sdk_printf("[MODCA][CAMAIL][" name "] CAManager handle NULL!!\n");    \
    return -1;                                                            \
  }

int CAManager_cajsi_sortEmails(const char *order) {
  MAIL_CHECK("CAManager_cajsi_sortEmails")
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  CaMail_sort(m->mails, std::min<int32_t>(m->mailCount, CA_MAX_MAILS), order);
  return 0;
}

int CAManager_cajsi_getEmailInfo(CAMailInfo *mails, int32_t *count, const char *order) {
  MAIL_CHECK("CAManager_cajsi_getEmailInfo")
  if (!mails) return -1;
  CAManager_CDCA_getMailInfos();
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(m->cdcaMailLock);
    n = std::clamp<int32_t>(m->mailCount, 0, CA_MAX_MAILS);
    CaMail_sort(m->mails, n, order);
    std::copy(m->mails, m->mails + n, mails);
  }
  if (count) *count = n;
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_getEmailInfo]nums=%d\n", n);
  return 0;
}

int CAManager_cajsi_getEmailInfoDefault(CAMailInfo *mails) { return CAManager_cajsi_getEmailInfo(mails, nullptr, nullptr); }

int CAManager_cajsi_getEmailContent(uint32_t mailId, char *content) {
  MAIL_CHECK("CAManager_cajsi_getEmailContent")
  if (!content) return -1;
  CAManager_CDCA_getMailContent_ByMailId(mailId);
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_getEmailContent] cout1\n");
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  const int n = std::clamp<int32_t>(m->mailCount, 0, CA_MAX_MAILS);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) {
    if (static_cast<uint32_t>(m->mails[i].mailId) != mailId) continue;
    std::memcpy(content, m->mails[i].content, sizeof m->mails[i].content);
    CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_getEmailContent] content:%.255s\n", m->mails[i].content);
    found = true;
  }
  CA_LOG(7, "[MODCA][CAMAIL][CAManager_cajsi_getEmailContent] cout2\n");
  if (!found && n > 0) CA_LOG(7, "\n");
  return 0;
}

int CAManager_cajsi_getEmailNum(int32_t *value) {
  MAIL_CHECK("CAManager_cajsi_getEmailNum")
  if (!value) return -1;
  CAManager_cajsi_refreshMailSpace();
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  *value = m->mailCount;
  return 0;
}

int CAManager_cajsi_getNewEmailNum(int32_t *value) {
  MAIL_CHECK("CAManager_cajsi_getNewEmailNum")
  if (!value) return -1;
  CAManager_cajsi_refreshMailSpace();
  *value = 0;  // nothing counts the new mails
  return 0;
}

int CAManager_cajsi_getRemainEmailNum(int32_t *value) {
  MAIL_CHECK("CAManager_cajsi_getRemainEmailNum")
  if (!value) return -1;
  CAManager_cajsi_refreshMailSpace();
  std::lock_guard<std::mutex> lock(m->cdcaMailLock);
  *value = m->freeMailCount;
  return 0;
}

int CAManager_cajsi_delEmail(uint32_t mailId) {
  MAIL_CHECK("CAManager_cajsi_delEmail")
  CA_LOG(7, "[MODCA][CAManager_cajsi_delEmail] EmailId:%d\n", static_cast<int>(mailId));
  CAManager_CDCA_DelEmail(mailId, 1);
  return 0;
}

int CAManager_cajsi_delAllEmails(void) {
  MAIL_CHECK("CAManager_cajsi_delAllEmails")
  CAManager_CDCA_DelEmail(0, 2);
  return 0;
}

int CAManager_cajsi_setEmailStatus(int) {
  MAIL_CHECK("CAManager_cajsi_setEmailStatus")
  return 0;
}

}  // extern "C"
