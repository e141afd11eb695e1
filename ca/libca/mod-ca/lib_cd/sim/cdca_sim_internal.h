// What the simulated kernel's files share: its state under the kernel lock, the mail store,
// the card and its file, and the calls into the host table.
#pragma once

#include <stdint.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ca_internal.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "cdca_sim_format.h"

namespace cdca {

// One entitlement of the card.
struct CardEntitle {
  uint16_t operatorId = 0;
  uint32_t productId = 0;
  CdcaDate begin = 0;
  CdcaDate end = 0;
  uint8_t tape = 0;
};

// A mail the card file delivers.
struct InboxMail {
  uint32_t id = 0;  // 0: the next free id
  std::string title;
  std::string body;
};

// The card's kernel fields, as read from the card file (defaults for the missing ones).
struct Card {
  std::string number;
  std::array<uint8_t, CDCA_PIN_LENGTH> pin{};
  uint8_t rating = 10;
  std::array<uint8_t, 6> workPeriod{};
  bool hasEntitlements = false;  // false: the canned answers
  std::vector<CardEntitle> entitlements;
  std::array<uint8_t, CDCA_SIM_KEY_SIZE> ecmKey{};
  std::array<uint8_t, CDCA_SIM_KEY_SIZE> emmKey{};
  std::vector<InboxMail> inbox;
};

// The defaults of every field.
Card defaultCard();
// Reads the card file over `card` (fields missing from the file keep their defaults; bad
// entries are skipped with a line). False when the file is missing or unreadable (card =
// defaults).
bool readCard(const std::string &path, Card &card);
// Writes the kernel's fields of `card` back into the file (the other fields kept), through a
// temporary file and a rename; the inbox written as `card.inbox`. False on failure.
bool writeCard(const std::string &path, const Card &card);
// The file's change time in nanoseconds, 0 when missing.
int64_t cardFileStamp(const std::string &path);
// Parses "YYYY-MM-DD" into a CdcaDate; false for bad text or a date before 2000.
bool parseDate(const std::string &text, CdcaDate &out);
// Today's CdcaDate from the wall clock.
CdcaDate today();

// The mail store's 18,608 bytes, laid out field by field (little-endian).
class MailStore {
 public:
  MailStore() { clear(); }
  void clear();
  uint8_t *bytes() { return bytes_.data(); }
  const uint8_t *bytes() const { return bytes_.data(); }
  int32_t firstWord() const;
  void setFirstWord(int32_t value);
  uint32_t count() const;
  void setCount(uint32_t count);
  uint32_t id(int i) const;
  std::string title(int i) const;
  std::string content(int i) const;
  int32_t newFlag(int i) const;
  void setNewFlag(int i, int32_t flag);
  // Writes place i whole.
  void setMail(int i, uint32_t id, const std::string &title, const std::string &content, int32_t newFlag);
  // Removes place i, the later ones moving down; the count lowered.
  void remove(int i);
  // The place of a mail id, -1 when absent.
  int find(uint32_t id) const;

 private:
  std::array<uint8_t, CDCA_MAIL_STORE_SIZE> bytes_;
};

struct EcmState {
  uint16_t pid = 0;
  int lastTable = -1;  // the table id of the last ECM taken, -1 none
  bool buyShown = false;
};

struct Kernel {
  std::recursive_mutex lock;
  CdcaHostInterface host{};
  std::atomic<uint32_t> missingLogged{0};  // one bit per host entry logged as empty
  // Task and queue
  void *task = nullptr;
  std::atomic<uint32_t> run{0};
  bool taskThread = true;
  // The task's wait between its passes, which the shutdown ends at once (rather than the task
  // sleeping out its period while the shutdown waits for it).
  std::mutex taskWaitLock;
  std::condition_variable taskWake;
  uint32_t queue[8] = {};
  int writeIndex = 0;
  int readIndex = 0;
  int mailIconCountdown = 10;
  int buyCounter = 1;
  int progressCounter = 0;
  // Mail store
  MailStore store;
  int32_t sequence = 0;
  // Card
  std::string cardPath;  // empty: under the file root
  Card card;
  int64_t cardStamp = 0;
  bool cardIn = false;
  // ECM and EMM
  std::vector<uint16_t> pendingEcms;
  std::vector<EcmState> ecms;
  uint16_t emmPid = 0;
  bool started = false;
};

Kernel &kernel();

// The card file's host path.
std::string cardFilePath();
// Reads the card file when it changed since the last read; mails of its inbox go to the store
// (and leave the file). Under the kernel lock.
void refreshCard(Kernel &k, bool force);
// Writes the card's fields back. Under the kernel lock.
void saveCard(Kernel &k);

// Mail store: read at start, written after each change. Under the kernel lock.
void loadStore(Kernel &k);
void saveStore(Kernel &k);
// The start's numbered mail ("-->n").
void addNumberedMail(Kernel &k);
// A delivered mail (EMM or the card file's inbox); id 0 takes the next free id.
void addMail(Kernel &k, uint32_t id, const std::string &title, const std::string &body);

// The task's actions of one code. Under the kernel lock.
void actOnCode(Kernel &k, uint32_t code);

// A host entry, or null (logged once per entry).
template <typename F>
F hostEntry(Kernel &k, F CdcaHostInterface::*entry, int bit, const char *name) {
  F f = k.host.*entry;
  if (!f && !(k.missingLogged.fetch_or(1u << bit) & (1u << bit)))
    CA_LOG(6, "[CDCA][kernel] host entry %s is empty, skipped\n", name);
  return f;
}

}  // namespace cdca

#define CDCA_HOST(k, member, bit) ::cdca::hostEntry(k, &CdcaHostInterface::member, bit, #member)
