// The card file's kernel fields (beside the slot's "inserted", "atr" and "mute"), each
// optional:
//   "card_number"   16 digits
//   "pin"           six digits
//   "rating"        4 to 18
//   "work_period"   "hh:mm:ss-hh:mm:ss"
//   "entitlements"  [{"operator", "product", "begin", "end" ("YYYY-MM-DD"), "tape"}], at most
//                   300; absent: the kernel's canned answers
//   "ecm_key", "emm_key"  32 hex digits
//   "mail_inbox"    [{"id" (optional), "title", "body"}]: mails the card delivers once
// The keys and every other field are kept as they are when the kernel writes the file back (through a
// temporary file and a rename). Keys and the PIN never reach the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cdca_sim_internal.h"
#include "mc_file.h"

namespace cdca {
namespace {

using json = nlohmann::json;

constexpr const char *kDefaultNumber = "8000302100000001";
constexpr const char *kDefaultPin = "000000";
constexpr const char *kDefaultPeriod = "00:00:00-23:58:59";
// The developer's keys; the stream fixtures use the same ones.
constexpr const char *kDefaultEcmKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char *kDefaultEmmKey = "8899aabbccddeeff0011223344556677";
constexpr int kKnownOperators[] = {1, 3};

bool hexKey(const std::string &text, std::array<uint8_t, CDCA_SIM_KEY_SIZE> &out) {
  if (text.size() != 2 * CDCA_SIM_KEY_SIZE) return false;
  std::array<uint8_t, CDCA_SIM_KEY_SIZE> key{};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return false;
    key[i / 2] = static_cast<uint8_t>(key[i / 2] << 4 | v);
  }
  out = key;
  return true;
}

bool digits(const std::string &text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool parsePeriod(const std::string &text, std::array<uint8_t, 6> &out) {
  unsigned v[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2u:%2u:%2u-%2u:%2u:%2u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (v[i] > ((i % 3) == 0 ? 23u : 59u)) return false;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

std::string periodText(const std::array<uint8_t, 6> &p) {
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u-%02u:%02u:%02u", p[0], p[1], p[2], p[3], p[4], p[5]);
  return text;
}

std::string dateText(CdcaDate date) {
  int y = 0, m = 0, d = 0;
  CdcaDate_toYmd(date, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

bool readObject(const std::string &path, json &out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  out = json::parse(text.str(), nullptr, false);
  return !out.is_discarded() && out.is_object();
}

// One entitlement of the file, or false (with the reason) when it is skipped.
bool readEntitle(const json &e, CardEntitle &out, const char **why) {
  *why = "not an object";
  if (!e.is_object()) return false;
  const auto op = e.find("operator");
  const auto product = e.find("product");
  const auto begin = e.find("begin");
  const auto end = e.find("end");
  *why = "a field is missing or has the wrong type";
  if (op == e.end() || !op->is_number_unsigned() || product == e.end() || !product->is_number_unsigned() ||
      begin == e.end() || !begin->is_string() || end == e.end() || !end->is_string())
    return false;
  *why = "unknown operator";
  const uint64_t opId = op->get<uint64_t>();
  bool known = false;
  for (int id : kKnownOperators) known = known || opId == static_cast<uint64_t>(id);
  if (!known) return false;
  *why = "product 0 or too large";
  const uint64_t productId = product->get<uint64_t>();
  if (productId == 0 || productId > 0xFFFFFFFFu) return false;
  *why = "bad date";
  if (!parseDate(begin->get<std::string>(), out.begin) || !parseDate(end->get<std::string>(), out.end)) return false;
  out.operatorId = static_cast<uint16_t>(opId);
  out.productId = static_cast<uint32_t>(productId);
  const auto tape = e.find("tape");
  out.tape = tape != e.end() && ((tape->is_boolean() && tape->get<bool>()) ||
                                 (tape->is_number_unsigned() && tape->get<uint64_t>() != 0))
                 ? 1
                 : 0;
  return true;
}

void readFields(const json &o, Card &card, const std::string &path) {
  auto line = [&](const char *field) {
    CA_LOG(3, "[CDCA][card] %s: field \"%s\" is wrong, its default is used\n", path.c_str(), field);
  };
  if (auto it = o.find("card_number"); it != o.end()) {
    if (it->is_string() && digits(it->get<std::string>(), 16)) card.number = it->get<std::string>();
    else line("card_number");
  }
  if (auto it = o.find("pin"); it != o.end()) {
    if (it->is_string() && digits(it->get<std::string>(), CDCA_PIN_LENGTH)) {
      const std::string pin = it->get<std::string>();
      for (size_t i = 0; i < CDCA_PIN_LENGTH; ++i) card.pin[i] = static_cast<uint8_t>(pin[i] - '0');
    } else {
      line("pin");
    }
  }
  if (auto it = o.find("rating"); it != o.end()) {
    if (it->is_number_unsigned() && it->get<uint64_t>() >= 4 && it->get<uint64_t>() <= 18)
      card.rating = static_cast<uint8_t>(it->get<uint64_t>());
    else line("rating");
  }
  if (auto it = o.find("work_period"); it != o.end()) {
    if (!it->is_string() || !parsePeriod(it->get<std::string>(), card.workPeriod)) line("work_period");
  }
  for (auto [field, key] : {std::pair{"ecm_key", &card.ecmKey}, std::pair{"emm_key", &card.emmKey}}) {
    if (auto it = o.find(field); it != o.end())
      if (!it->is_string() || !hexKey(it->get<std::string>(), *key)) line(field);
  }
  if (auto it = o.find("entitlements"); it != o.end()) {
    if (it->is_array()) {
      card.hasEntitlements = true;
      int index = 0;
      for (const json &e : *it) {
        CardEntitle entitle;
        const char *why = "";
        if (card.entitlements.size() >= CDCA_MAX_ENTITLES) {
          CA_LOG(3, "[CDCA][card] %s: entitlements past %d are skipped\n", path.c_str(), CDCA_MAX_ENTITLES);
          break;
        }
        if (readEntitle(e, entitle, &why)) card.entitlements.push_back(entitle);
        else CA_LOG(3, "[CDCA][card] %s: entitlement %d skipped: %s\n", path.c_str(), index, why);
        ++index;
      }
    } else {
      line("entitlements");
    }
  }
  if (auto it = o.find("mail_inbox"); it != o.end() && it->is_array()) {
    for (const json &m : *it) {
      if (!m.is_object()) continue;
      InboxMail mail;
      if (auto id = m.find("id"); id != m.end() && id->is_number_unsigned() && id->get<uint64_t>() <= 0xFFFFFFFFu)
        mail.id = static_cast<uint32_t>(id->get<uint64_t>());
      if (auto t = m.find("title"); t != m.end() && t->is_string()) mail.title = t->get<std::string>().substr(0, 30);
      if (auto b = m.find("body"); b != m.end() && b->is_string()) mail.body = b->get<std::string>().substr(0, 160);
      card.inbox.push_back(mail);
    }
  }
}

}  // namespace

Card defaultCard() {
  Card card;
  card.number = kDefaultNumber;
  for (size_t i = 0; i < CDCA_PIN_LENGTH; ++i) card.pin[i] = static_cast<uint8_t>(kDefaultPin[i] - '0');
  card.rating = 10;
  parsePeriod(kDefaultPeriod, card.workPeriod);
  hexKey(kDefaultEcmKey, card.ecmKey);
  hexKey(kDefaultEmmKey, card.emmKey);
  return card;
}

bool parseDate(const std::string &text, CdcaDate &out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 2000 || y > 2178 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kMonths[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  long days = 0;
  for (int year = 2000; year < y; ++year) days += ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
  for (int month = 1; month < m; ++month) days += kMonths[month - 1] + (month == 2 && leap ? 1 : 0);
  days += d - 1;
  if (days > 0xFFFF) return false;
  out = static_cast<CdcaDate>(days);
  return true;
}

CdcaDate today() {
  const int64_t seconds = static_cast<int64_t>(std::time(nullptr)) - 946684800;  // since 2000-01-01
  return static_cast<CdcaDate>(seconds > 0 ? seconds / 86400 : 0);
}

bool readCard(const std::string &path, Card &card) {
  card = defaultCard();
  json o;
  if (path.empty() || !readObject(path, o)) return false;
  readFields(o, card, path);
  return true;
}

bool writeCard(const std::string &path, const Card &card) {
  json o;
  if (!readObject(path, o)) o = json::object();
  o["card_number"] = card.number;
  std::string pin;
  for (uint8_t digit : card.pin) pin += static_cast<char>('0' + digit);
  o["pin"] = pin;
  o["rating"] = card.rating;
  o["work_period"] = periodText(card.workPeriod);
  if (card.hasEntitlements) {
    json list = json::array();
    for (const CardEntitle &e : card.entitlements)
      list.push_back({{"operator", e.operatorId}, {"product", e.productId}, {"begin", dateText(e.begin)},
                      {"end", dateText(e.end)}, {"tape", e.tape != 0}});
    o["entitlements"] = list;
  }
  if (card.inbox.empty()) {
    o.erase("mail_inbox");
  } else {
    json list = json::array();
    for (const InboxMail &m : card.inbox) list.push_back({{"id", m.id}, {"title", m.title}, {"body", m.body}});
    o["mail_inbox"] = list;
  }
  if (const size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    mkdir(path.substr(0, slash).c_str(), 0755);  // a card file not yet written by the slot
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const std::string text = o.dump(2) + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

int64_t cardFileStamp(const std::string &path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
  // A rename gives a new inode, so a rewrite within the clock's resolution is still seen.
  const int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ns ^ (static_cast<int64_t>(st.st_ino) << 1) ^ (static_cast<int64_t>(st.st_size) << 3);
}

std::string cardFilePath() {
  Kernel &k = kernel();
  if (!k.cardPath.empty()) return k.cardPath;
  char path[1024];
  return McFileSys_mapPath("/CA/smartcard.json", path, sizeof path) ? std::string(path) : std::string();
}

void refreshCard(Kernel &k, bool force) {
  const std::string path = cardFilePath();
  const int64_t stamp = cardFileStamp(path);
  if (!force && stamp == k.cardStamp) return;
  k.cardStamp = stamp;
  Card card;
  readCard(path, card);
  k.card = card;
  if (k.card.inbox.empty()) return;
  for (const InboxMail &mail : k.card.inbox) addMail(k, mail.id, mail.title, mail.body);
  k.card.inbox.clear();
  if (auto icon = CDCA_HOST(k, showMailIcon, 11)) icon(1);
  saveCard(k);
}

void saveCard(Kernel &k) {
  const std::string path = cardFilePath();
  if (!writeCard(path, k.card)) CA_LOG(3, "[CDCA][card] %s cannot be written\n", path.c_str());
  k.cardStamp = cardFileStamp(path);
}

}  // namespace cdca
