// The simulator's smart-card slot over the card file (see wbx_smartcard.h).
//
// Threads: the porting calls come from the CA side's threads, the menu's writes from the
// shell's, the notifications from the watcher thread. `g_lock` guards the slot's state (the
// callback, the open flag, the last state notified, the last error line); the file is read and
// written outside it except by the watcher's own read.
#include "wbx_smartcard.h"
#include "wbx_system.h"
#include "wbx_system_porting.h"

#include "wbx_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr const char *kFolder = "CA";
constexpr const char *kFile = "smartcard.json";
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr uint16_t kStatusOk = 0x9000;

struct Card {
  bool readable = false;  // false: the file did not parse (or a field had the wrong type)
  bool inserted = false;
  bool mute = false;
  std::vector<uint8_t> atr;
  std::string cardNumber;
  std::string error;  // what made it unreadable
};

std::mutex g_lock;
TavrixSmartcardCallback g_callback = nullptr;
bool g_open = false;
bool g_watcherWanted = true;
int g_lastNotified = -1;  // 0 in, 1 out, -1 none yet
std::string g_lastError;

// The watcher thread: runs while the slot is open and the watcher is wanted.
std::mutex g_watchLock;
std::condition_variable g_watchWake;
std::thread g_watcher;
bool g_watchStop = false;

std::string folderPath() {
  const char *root = WbxSystem_fsRoot();
  return root ? std::string(root) + kFolder : std::string();
}

std::string filePath() {
  const std::string folder = folderPath();
  return folder.empty() ? folder : folder + "/" + kFile;
}

json defaults() {
  return json{{"inserted", true}, {"atr", WBX_SMARTCARD_DEFAULT_ATR}, {"mute", false},
              {"cardNumber", WBX_SMARTCARD_DEFAULT_CARD_NUMBER}};
}

// Writes the document through a temporary file in the same folder and a rename. 0 or -1.
int writeDocument(const json &doc) {
  const std::string folder = folderPath();
  if (folder.empty()) return -1;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  std::string temp = folder + "/." + kFile + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    WbxLogfile_print("[PLATFORM][smartcard] cannot create %s (%s)\n", temp.c_str(), std::strerror(errno));
    return -1;
  }
  const std::string text = doc.dump(2) + "\n";
  bool ok = ::fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  const std::string path = filePath();
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return 0;
  WbxLogfile_print("[PLATFORM][smartcard] cannot write %s (%s)\n", path.c_str(), std::strerror(errno));
  ::unlink(temp.c_str());
  return -1;
}

// The file's document: the defaults written when the file is missing; nothing (with the
// reason) when it cannot be read or does not parse.
std::optional<json> readDocument(std::string &error) {
  const std::string path = filePath();
  if (path.empty()) {
    error = "no file-system root";
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    json doc = defaults();
    writeDocument(doc);
    return doc;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be read";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  return doc;
}

Card readCard() {
  Card card;
  std::optional<json> doc = readDocument(card.error);
  if (!doc) return card;
  WbxSmartcardText text{};
  const std::string dumped = doc->dump();
  card.readable = WbxSmartcard_parseText(dumped.data(), dumped.size(), &text) == 1;
  if (!card.readable) {
    card.error = text.error;
    return card;
  }
  card.inserted = text.inserted;
  card.mute = text.mute;
  card.atr.assign(text.atr, text.atr + text.atrLength);
  card.cardNumber = text.cardNumber;
  return card;
}

// The card as the slot sees it; an unreadable file is one line (once per different reason)
// and no card.
Card slotCard() {
  Card card = readCard();
  std::lock_guard<std::mutex> guard(g_lock);
  if (card.readable) {
    g_lastError.clear();
  } else if (card.error != g_lastError) {
    g_lastError = card.error;
    WbxLogfile_print("[PLATFORM][smartcard] %s: %s, no card\n", filePath().c_str(), card.error.c_str());
  }
  return card;
}

bool cardIn(const Card &card) { return card.readable && card.inserted; }

void watcherBody() {
  std::unique_lock<std::mutex> lock(g_watchLock);
  while (!g_watchStop) {
    lock.unlock();
    WbxSmartcard_poll();
    lock.lock();
    g_watchWake.wait_for(lock, kWatchPeriod, [] { return g_watchStop; });
  }
}

void startWatcher() {
  std::lock_guard<std::mutex> lock(g_watchLock);
  if (g_watcher.joinable()) return;
  g_watchStop = false;
  g_watcher = std::thread(watcherBody);
}

void stopWatcher() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(g_watchLock);
    g_watchStop = true;
    thread.swap(g_watcher);
  }
  g_watchWake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace

extern "C" {

int WinPorting_smartcard_set_notify(TavrixSmartcardCallback callback, uintptr_t) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_callback = callback;
  return 0;
}

// 1 no card, 0 a card; slots other than 0 have none. The watcher starts from the state read.
int WinPorting_smartcard_open(int slot) {
  if (slot != 0) return 1;
  const bool in = cardIn(slotCard());
  bool watch = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_open = true;
    g_lastNotified = in ? 0 : 1;
    watch = g_watcherWanted;
  }
  if (watch) startWatcher();
  return in ? 0 : 1;
}

int WinPorting_smartcard_close(int slot) {
  if (slot != 0) return 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_open = false;
    g_lastNotified = -1;
    g_lastError.clear();
  }
  stopWatcher();
  return 0;
}

// The ATR's length with the ATR in `atr` (32 bytes), or -1 while out, mute or unreadable.
int WinPorting_smartcard_reset(int slot, uint8_t *atr) {
  if (slot != 0 || !atr) return -1;
  const Card card = slotCard();
  if (!cardIn(card) || card.mute) return -1;
  std::memcpy(atr, card.atr.data(), card.atr.size());
  return static_cast<int>(card.atr.size());
}

// Every command answers 0x9000 with the card number's bytes, as many as the reply holds
// (`*replyLength` on entry; 0 or less: none).
int WinPorting_smartcard_transfer(int slot, const uint8_t *, int, uint8_t *reply, int *replyLength,
                                  uint16_t *statusWord) {
  if (slot != 0) return -1;
  const Card card = slotCard();
  if (!cardIn(card) || card.mute) return -1;
  int room = replyLength ? *replyLength : 0;
  if (!reply || room < 0) room = 0;
  const int n = std::min(room, static_cast<int>(card.cardNumber.size()));
  if (n > 0) std::memcpy(reply, card.cardNumber.data(), static_cast<size_t>(n));
  if (replyLength) *replyLength = n;
  if (statusWord) *statusWord = kStatusOk;
  return 0;
}

void WbxSmartcard_install(void) {
  TAVRIX_PORTING_SET(smartcard_set_notify, WinPorting_smartcard_set_notify);
  TAVRIX_PORTING_SET(smartcard_open, WinPorting_smartcard_open);
  TAVRIX_PORTING_SET(smartcard_close, WinPorting_smartcard_close);
  TAVRIX_PORTING_SET(smartcard_reset, WinPorting_smartcard_reset);
  TAVRIX_PORTING_SET(smartcard_transfer, WinPorting_smartcard_transfer);
}

const char *WbxSmartcard_path(void) {
  static const std::string path = filePath();
  return path.c_str();
}

int WbxSmartcard_setInserted(int inserted) {
  std::string error;
  std::optional<json> doc = readDocument(error);
  if (!doc) {
    WbxLogfile_print("[PLATFORM][smartcard] %s: %s, left as it is\n", filePath().c_str(), error.c_str());
    return -1;
  }
  (*doc)["inserted"] = inserted != 0;
  return writeDocument(*doc);
}

int WbxSmartcard_isInserted(void) { return cardIn(readCard()) ? 1 : 0; }

void WbxSmartcard_poll(void) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_open) return;
  }
  const int state = cardIn(slotCard()) ? 0 : 1;
  TavrixSmartcardCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_open || state == g_lastNotified) return;
    g_lastNotified = state;
    callback = g_callback;
  }
  if (callback) callback(0, state);
}

void WbxSmartcard_setWatcher(int run) {
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_watcherWanted = run != 0;
    start = g_watcherWanted && g_open;
  }
  if (start)
    startWatcher();
  else if (!run)
    stopWatcher();
}

}  // extern "C"
