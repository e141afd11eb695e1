// The mail orders against a python3 reference written from the same rules, over fixed cases
// and 200 random mail sets, and the mail accessors over the real simulated kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ca_cajsi.h"
#include "ca_cdca_env.h"
#include "ca_records.h"

namespace {

// The reference: records as [tag, id, new, title, content, createTime, secondTime, sender] with
// texts as hex bytes; one line of tags per set and order.
constexpr const char *kReference = R"PY(
import json, sys
ORDERS = [("time","time",1),("timeReverse","time",-1),("new","read",1),("old","read",-1),
          ("id","id",1),("idReverse","id",-1),("sendName","sender",1),("sendNameReverse","sender",-1),
          ("title","title",1),("titleReverse","title",-1),("size","size",1),("sizeReverse","size",-1)]
def find(given):
    for name, sort, d in ORDERS:
        if len(given) <= len(name) and given.lower() == name[:len(given)].lower():
            return sort, d
    return None
def select(r, lo, hi, better):
    for i in range(lo, hi - 1):
        best = i
        for j in range(i + 1, hi):
            v = better(r[best], r[j])
            if v is None: break
            if v: best = j
        if best != i: r[i], r[best] = r[best], r[i]
def cmp(a, b): return (a > b) - (a < b)
def timecmp(d):
    def f(a, b):
        if a["ct"] and b["ct"]: c = cmp(a["ct"], b["ct"])
        elif a["st"] and b["st"]: c = cmp(a["st"], b["st"])
        else: return None
        return c < 0 if d > 0 else c > 0
    return f
def textcmp(key, d):
    def f(a, b):
        if not a[key] or not b[key]: return False
        c = cmp(a[key], b[key])
        return c < 0 if d > 0 else c > 0
    return f
def sort(r, order):
    n = len(r)
    if n < 2: return
    o = find(order) if order is not None else None
    if o is None:
        m = sum(1 for x in r if x["new"])
        for _ in range(n):
            for pos in range(n):
                if not r[pos]["new"]: r[pos:] = r[pos + 1:] + [r[pos]]
        select(r, 0, m, timecmp(1)); select(r, m, n, timecmp(1)); return
    s, d = o
    if s == "time": select(r, 0, n, timecmp(d))
    elif s == "id": select(r, 0, n, lambda a, b: (b["id"] < a["id"]) if d > 0 else (b["id"] > a["id"]))
    elif s == "sender": select(r, 0, n, textcmp("sender", d))
    elif s == "title": select(r, 0, n, textcmp("title", d))
    elif s == "size": select(r, 0, n, lambda a, b: (len(b["body"]) < len(a["body"])) if d > 0 else (len(b["body"]) > len(a["body"])))
    else:
        want = d > 0
        for i in range(n - 1):
            if bool(r[i]["new"]) == want: continue
            for k in range(n - 1, i, -1):
                if bool(r[k]["new"]) == want:
                    r[i], r[k] = r[k], r[i]; break
data = json.load(open(sys.argv[1]))
for s in data["sets"]:
    for order in data["orders"]:
        r = [dict(tag=x[0], id=x[1], new=x[2], title=bytes.fromhex(x[3]), body=bytes.fromhex(x[4]),
                  ct=bytes.fromhex(x[5]), st=bytes.fromhex(x[6]), sender=bytes.fromhex(x[7])) for x in s]
        sort(r, order)
        print(" ".join(str(x["tag"]) for x in r))
)PY";

// Turns each byte of a text into two hex digits, so that any byte survives the trip through JSON.
// An empty text gives an empty string.
std::string hex(const char *text) {
  std::string out;
  char b[3];
  for (const char *p = text; *p; ++p) {
    // Without the cast, a signed char such as \xC8 would widen to ffffffc8, and the three-byte
    // buffer would keep "ff" instead of "c8".
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*p));
    out += b;
  }
  return out;
}

// The inputs of one mail, as plain pointers to literals. The same values feed both the C++ record
// and the reference's JSON, so the two sides cannot start from different data.
struct MailFields {
  uint32_t id;
  int isNew;
  const char *title, *body, *created, *second, *sender;
};

// Builds a zeroed record and fills in the fields that the orders look at. The tag goes into word1,
// which serves here as the mail's original position and travels with the record when it is moved.
CAMailInfo mail(const MailFields &s, uint32_t tag) {
  CAMailInfo m{};
  // Ids above 2147483647 turn negative in this signed field, which is how the cases can tell an
  // unsigned id comparison from a signed one.
  m.mailId = static_cast<int32_t>(s.id);
  m.newFlag = static_cast<uint8_t>(s.isNew);
  m.word1 = tag;
  std::snprintf(m.title, sizeof m.title, "%s", s.title);
  std::snprintf(m.content, sizeof m.content, "%s", s.body);
  std::snprintf(m.createTime, sizeof m.createTime, "%s", s.created);
  std::snprintf(m.secondTime, sizeof m.secondTime, "%s", s.second);
  std::snprintf(m.senderName, sizeof m.senderName, "%s", s.sender);
  return m;
}

// Writes the original positions in their present order, separated by single spaces, which is the
// same form as a line of the reference. An empty list gives an empty string, matching the empty
// line printed for an empty set.
std::string tags(const std::vector<CAMailInfo> &mails) {
  std::string out;
  for (const CAMailInfo &m : mails) out += (out.empty() ? "" : " ") + std::to_string(m.word1);
  return out;
}

// Takes the vector by value, so the sort works on a copy and the caller can reuse one set for many
// orders.
std::string sorted(std::vector<CAMailInfo> mails, const char *order) {
  CaMail_sort(mails.data(), static_cast<int>(mails.size()), order);
  return tags(mails);
}

// Tags each mail with its index in the given list, so "1 0" in an expectation means that the
// second mail came first.
std::vector<CAMailInfo> mails(const std::vector<MailFields> &fieldSets) {
  std::vector<CAMailInfo> out;
  for (size_t i = 0; i < fieldSets.size(); ++i) out.push_back(mail(fieldSets[i], static_cast<uint32_t>(i)));
  return out;
}

TEST(CajsiMailOrder, TheOrdersOfTheFixedCases) {
  // The mails are chosen for their gaps: one has no creation time, one no sender, one no title and
  // one no content. The byte \xC8 must sort above the ASCII letters, so bytes have to compare as
  // unsigned.
  const auto six = mails({{3, 1, "b", "xx", "2026/03/01 10:00", "", "ann"},
                          {1, 0, "a", "x", "2026/03/02 10:00", "", "bob"},
                          {2147483648u, 1, "c", "xxxx", "2026/03/03 10:00", "", ""},
                          {5, 0, "\xC8", "", "2026/02/28 23:59", "", "cy"},
                          {7, 1, "b", "xxx", "", "2026/01/01 00:00", "ann"},
                          {9, 0, "", "xxxxx", "2026/03/04 08:00", "", "\xC8z"}});
  // An order may be a prefix in either letter case, and the first match in the reference's table
  // wins: "t" means "time" and "s" means "sendName". "timeX" is longer than "time" and differs
  // from "timeReverse", so it falls to the default order.
  struct Row {
    const char *order;
    std::string expect;
  } rows[] = {
      {"id", "1 0 3 4 5 2"},           // 1, 3, 5, 7, 9, 2147483648: unsigned
      {"idReverse", "2 5 4 3 0 1"},
      {"t", "2 1 0 3 4 5"},            // the mail without a creation time ends each scan
      {"TIMEREVERSE", "3 0 1 2 4 5"},
      {"timeX", "2 0 4 5 1 3"},        // the default: new latest first, then read latest first
      {nullptr, "2 0 4 5 1 3"},
      {"new", "0 4 2 3 1 5"},
      {"old", "5 1 3 2 4 0"},
      {"s", "5 3 2 1 4 0"},            // the mail without a sender stays
      {"sizeReverse", "5 2 4 0 1 3"},
      {"title", "3 2 0 4 1 5"},
  };
  // Trace of "t": the first scan moves its best from mail 0 to 1 to 2, then stops at mail 4, which
  // has no creation time. Mails 0 and 2 swap, and mail 5, although the newest, is not reached,
  // giving "2 1 0 3 4 5".
  for (const Row &r : rows) EXPECT_EQ(sorted(six, r.order), r.expect) << (r.order ? r.order : "null");
  // One mail: nothing runs. No times at all: every scan ends at once.
  EXPECT_EQ(sorted(mails({{4, 0, "", "", "", "", ""}}), "id"), "0");
  EXPECT_EQ(sorted(mails({{3, 0, "", "", "", "", ""}, {2, 1, "", "", "", "", ""}, {1, 0, "", "", "", "", ""}}), "time"),
            "0 1 2");
  // A mail without a sender never moves the best.
  const auto noSender = mails({{1, 0, "", "", "", "", ""}, {2, 0, "", "", "", "", "zed"}});
  // An empty sender compares as not better in both directions, so both orders leave the two mails
  // where they were.
  EXPECT_EQ(sorted(noSender, "sendName"), "0 1");
  EXPECT_EQ(sorted(noSender, "sendNameReverse"), "0 1");
}

TEST(CajsiMailOrder, EveryOrderAgreesWithTheReferenceOverRandomSets) {
  // The fixed seed and the use of % instead of a library distribution give the same 200 sets on
  // each run, so a reported set number can be reproduced.
  std::mt19937 rng(20270101);
  const char *times[] = {"", "2026/01/01 10:00", "2026/01/01 10:01", "2026/12/31 23:59", "2025/06/15 00:00"};
  const char *texts[] = {"", "a", "b", "ab", "\xC8x", "\xC8", "zz"};
  const char *bodies[] = {"", "x", "xy", "xyz", "hello mail"};
  const uint32_t ids[] = {1, 5, 7, 2147483648u, 4294967295u, 3};
  // Beside the full names there are prefixes ("t", "s", "Sen"), another letter case, and two names
  // that match nothing ("timeX", "x") and must act like the null order.
  const std::vector<const char *> orders = {nullptr, "time", "timeReverse", "new", "old", "id", "idReverse",
                                            "sendName", "sendNameReverse", "title", "titleReverse", "size",
                                            "sizeReverse", "t", "s", "TIMEREVERSE", "timeX", "Sen", "x"};
  std::vector<std::vector<CAMailInfo>> sets;
  std::ostringstream json;
  json << "{\"orders\": [";
  for (size_t i = 0; i < orders.size(); ++i)
    json << (i ? "," : "") << (orders[i] ? "\"" + std::string(orders[i]) + "\"" : "null");
  json << "], \"sets\": [";
  for (int s = 0; s < 200; ++s) {
    std::vector<CAMailInfo> set;
    // Sizes run from 0 to 8, so empty sets and single mails are covered too.
    const int n = static_cast<int>(rng() % 9);
    json << (s ? "," : "") << "[";
    for (int i = 0; i < n; ++i) {
      // Braces evaluate their elements from left to right, so the draws from rng happen in a fixed
      // order. Function arguments would not give that guarantee.
      const MailFields fields{ids[rng() % 6], static_cast<int>(rng() % 2), texts[rng() % 7], bodies[rng() % 5],
                          times[rng() % 5], times[rng() % 5], texts[rng() % 7]};
      set.push_back(mail(fields, static_cast<uint32_t>(i)));
      // Texts are written as hex because a lone \xC8 is not valid UTF-8, and the reference could
      // not load the file with it.
      json << (i ? "," : "") << "[" << i << "," << fields.id << "," << fields.isNew << ",\"" << hex(fields.title)
           << "\",\"" << hex(fields.body) << "\",\"" << hex(fields.created) << "\",\"" << hex(fields.second) << "\",\""
           << hex(fields.sender) << "\"]";
    }
    json << "]";
    sets.push_back(set);
  }
  json << "]}";
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("cajsi-mail-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the data is on file before the
  // interpreter starts.
  std::ofstream(dir / "sets.json") << json.str();
  std::ofstream(dir / "reference.py") << kReference;
  const std::string command = std::string(CA_PYTHON) + " " + (dir / "reference.py").string() + " " +
                              (dir / "sets.json").string() + " > " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  std::string line;
  int compared = 0;
  // Sets outside and orders inside must match the loops of the reference, because its lines carry
  // no label and are paired by position alone.
  for (size_t s = 0; s < sets.size(); ++s) {
    for (const char *order : orders) {
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(sorted(sets[s], order), line) << "set " << s << " order " << (order ? order : "null");
      ++compared;
    }
  }
  EXPECT_EQ(compared, 200 * static_cast<int>(orders.size()));
  // A failed ASSERT returns before this point and leaves the inputs and the output behind for a
  // look.
  std::filesystem::remove_all(dir);
}

class CajsiMail : public ca_test::CdcaCardEnv {};

TEST_F(CajsiMail, TheListCountsAndContentThroughTheKernel) {
  // The mailbox has to be in the card file before cardIn(), and the temporary stream is closed by
  // then.
  std::ofstream(dir_ / "smartcard.json") << R"({"inserted": true, "mail_inbox": [
      {"id": 11, "title": "first", "body": "body one"}, {"id": 12, "title": "second", "body": "two"}]})";
  cardIn();
  // The accessor is given no capacity, so the list has room for the largest mailbox.
  std::vector<CAMailInfo> list(CA_MAX_MAILS);
  int32_t count = -1;
  // The kernel's mailbox may hold mails of its own beside the two delivered here.
  auto ids = [&](const char *order) {
    std::vector<uint32_t> out;
    EXPECT_EQ(CAManager_cajsi_getEmailInfo(list.data(), &count, order), 0);
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint32_t>(list[i].mailId));
    return out;
  };
  const std::vector<uint32_t> ascending = ids("id");
  ASSERT_GE(ascending.size(), 2u);
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
  EXPECT_NE(std::find(ascending.begin(), ascending.end(), 11u), ascending.end());
  EXPECT_NE(std::find(ascending.begin(), ascending.end(), 12u), ascending.end());
  const std::vector<uint32_t> descending = ids("idReverse");
  // The four-iterator form also compares the lengths, so a mail lost in one of the two orders
  // fails the check.
  EXPECT_TRUE(std::equal(ascending.rbegin(), ascending.rend(), descending.begin(), descending.end()));
  // The kernel may add mails of its own, so later counts are compared with this total and not with
  // two.
  const int32_t total = count;
  char content[256] = "-";
  EXPECT_EQ(CAManager_cajsi_getEmailContent(12, content), 0);
  EXPECT_STREQ(content, "two");
  std::strcpy(content, "-");
  EXPECT_EQ(CAManager_cajsi_getEmailContent(99, content), 0);
  EXPECT_STREQ(content, "-") << "an unknown id leaves the buffer";
  int32_t number = -1;
  EXPECT_EQ(CAManager_cajsi_getEmailNum(&number), 0);
  EXPECT_EQ(number, total);
  EXPECT_EQ(CAManager_cajsi_getNewEmailNum(&number), 0);
  // The variable still held the total, at least 2, before the call, so the zero was really stored.
  EXPECT_EQ(number, 0);
  EXPECT_EQ(CAManager_cajsi_delEmail(11), 0);
  ASSERT_EQ(CAManager_cajsi_getEmailInfo(list.data(), &count, nullptr), 0);
  EXPECT_EQ(count, total - 1);
  EXPECT_EQ(CAManager_cajsi_delAllEmails(), 0);
  // An empty mailbox is a success with count 0, whereas the -1 further down stands for a manager
  // that is gone.
  ASSERT_EQ(CAManager_cajsi_getEmailInfo(list.data(), &count, nullptr), 0);
  EXPECT_EQ(count, 0);
  CAModule_exit();
  EXPECT_EQ(CAManager_cajsi_getEmailInfo(list.data(), &count, nullptr), -1);
  EXPECT_EQ(CAManager_cajsi_sortEmails("id"), -1);
}

}  // namespace
