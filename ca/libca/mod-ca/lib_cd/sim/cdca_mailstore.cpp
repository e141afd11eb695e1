// The simulated kernel's mail store: one block of 18,608 bytes in the kernel's flash block,
//   0        signed 32-bit: the sequence number before the last added mail
//   4        unsigned 32-bit: the number of mails
//   8 + 372i mail i (0 <= i < 50): id (4), title (32), content (320), new flag (4, 1 until
//            read), the value 320 (2), sender name (10)
// every number little-endian. The store never holds more than its 50 places: an add with 50
// mails stored removes the oldest first.
#include <cstdio>
#include <cstring>

#include "cdca_sim_internal.h"

namespace cdca {
namespace {

constexpr int kMailsAt = 8;
constexpr int kTitleAt = 4, kTitleSize = 32;
constexpr int kContentAt = 36, kContentSize = 320;
constexpr int kNewAt = 356;
constexpr int kContentMaxAt = 360;
constexpr int kSenderAt = 362, kSenderSize = 10;
constexpr const char *kSender = "Simulator";

uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
std::string text(const uint8_t *p, int size) {
  const void *end = std::memchr(p, 0, static_cast<size_t>(size));
  return std::string(reinterpret_cast<const char *>(p),
                     end ? static_cast<size_t>(static_cast<const uint8_t *>(end) - p) : static_cast<size_t>(size - 1));
}
void putText(uint8_t *p, int size, const std::string &value) {
  std::memset(p, 0, static_cast<size_t>(size));
  std::memcpy(p, value.data(), std::min(value.size(), static_cast<size_t>(size - 1)));
}
uint8_t *place(uint8_t *bytes, int i) { return bytes + kMailsAt + CDCA_MAIL_SIZE * i; }
const uint8_t *place(const uint8_t *bytes, int i) { return bytes + kMailsAt + CDCA_MAIL_SIZE * i; }

}  // namespace

void MailStore::clear() { bytes_.fill(0); }
int32_t MailStore::firstWord() const { return static_cast<int32_t>(get32(bytes())); }
void MailStore::setFirstWord(int32_t value) { put32(bytes(), static_cast<uint32_t>(value)); }
uint32_t MailStore::count() const { return get32(bytes() + 4); }
void MailStore::setCount(uint32_t count) { put32(bytes() + 4, count); }
uint32_t MailStore::id(int i) const { return get32(place(bytes(), i)); }
std::string MailStore::title(int i) const { return text(place(bytes(), i) + kTitleAt, kTitleSize); }
std::string MailStore::content(int i) const { return text(place(bytes(), i) + kContentAt, kContentSize); }
int32_t MailStore::newFlag(int i) const { return static_cast<int32_t>(get32(place(bytes(), i) + kNewAt)); }
void MailStore::setNewFlag(int i, int32_t flag) { put32(place(bytes(), i) + kNewAt, static_cast<uint32_t>(flag)); }

void MailStore::setMail(int i, uint32_t mailId, const std::string &title, const std::string &content, int32_t flag) {
  uint8_t *p = place(bytes(), i);
  std::memset(p, 0, CDCA_MAIL_SIZE);
  put32(p, mailId);
  putText(p + kTitleAt, kTitleSize, title);
  putText(p + kContentAt, kContentSize, content);
  put32(p + kNewAt, static_cast<uint32_t>(flag));
  p[kContentMaxAt] = static_cast<uint8_t>(kContentSize & 0xFF);
  p[kContentMaxAt + 1] = static_cast<uint8_t>(kContentSize >> 8);
  putText(p + kSenderAt, kSenderSize, kSender);
}

void MailStore::remove(int i) {
  const int n = static_cast<int>(count());
  if (i < 0 || i >= n || n > CDCA_MAIL_STORE_PLACES) return;
  std::memmove(place(bytes(), i), place(bytes(), i + 1), static_cast<size_t>(CDCA_MAIL_SIZE * (n - 1 - i)));
  std::memset(place(bytes(), n - 1), 0, CDCA_MAIL_SIZE);
  setCount(static_cast<uint32_t>(n - 1));
}

int MailStore::find(uint32_t mailId) const {
  const int n = static_cast<int>(std::min<uint32_t>(count(), CDCA_MAIL_STORE_PLACES));
  for (int i = 0; i < n; ++i)
    if (id(i) == mailId) return i;
  return -1;
}

void loadStore(Kernel &k) {
  k.store.clear();
  auto read = CDCA_HOST(k, readBuffer, 0);
  if (!read) return;
  uint32_t length = CDCA_MAIL_STORE_SIZE;
  read(CDCA_KERNEL_BLOCK_ID, k.store.bytes(), &length);
  if (k.store.count() > CDCA_MAIL_STORE_PLACES) {
    CA_LOG(3, "[CDCA][mail] stored count %u is above %d, the store starts empty\n", k.store.count(),
           CDCA_MAIL_STORE_PLACES);
    k.store.clear();
  }
}

void saveStore(Kernel &k) {
  if (auto write = CDCA_HOST(k, writeBuffer, 1)) write(CDCA_KERNEL_BLOCK_ID, k.store.bytes(), CDCA_MAIL_STORE_SIZE);
}

// Makes room for one mail: with every place taken the oldest goes.
static void makeRoom(Kernel &k) {
  if (k.store.count() >= CDCA_MAIL_STORE_PLACES) {
    CA_LOG(6, "[CDCA][mail] the store is full, mail %u removed\n", k.store.id(0));
    k.store.remove(0);
  }
}

void addNumberedMail(Kernel &k) {
  makeRoom(k);
  const uint32_t count = k.store.count();
  const int number = k.sequence + 1;
  char content[64];
  std::snprintf(content, sizeof content, "%s-->%d", "What a wonderful day!", number);
  char title[32];
  std::snprintf(title, sizeof title, "-->%d", number);
  k.store.setMail(static_cast<int>(count), count + CDCA_MAIL_FIRST_ID, title, content, 1);
  const int32_t old = k.sequence;
  k.store.setFirstWord(old);
  k.sequence = k.sequence < CDCA_MAIL_STORE_PLACES - 1 ? k.sequence + 1 : k.sequence - 1;
  k.store.setCount(static_cast<uint32_t>(static_cast<int64_t>(count) + (k.sequence - old)));
  saveStore(k);
}

void addMail(Kernel &k, uint32_t id, const std::string &title, const std::string &body) {
  makeRoom(k);
  const uint32_t count = k.store.count();
  if (id == 0) {
    id = count + CDCA_MAIL_FIRST_ID;
    while (k.store.find(id) >= 0) ++id;
  }
  k.store.setMail(static_cast<int>(count), id, title, body, 1);
  k.store.setCount(count + 1);
  saveStore(k);
  CA_LOG(6, "[CDCA][mail] mail %u delivered, %u stored\n", id, count + 1);
}

}  // namespace cdca
