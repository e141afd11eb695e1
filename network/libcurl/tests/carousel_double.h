// A "dvbcore" double for the broadcast and application schemes: a small carousel (slots 21 to
// 27) whose files become ready after a number of polls, and application files (slots 57 to
// 60). Every slot call is recorded. Thread-safe: the transport calls it from its timer thread,
// the engine from its workers. Register it with install(); one double at a time.
#ifndef CAROUSEL_DOUBLE_H
#define CAROUSEL_DOUBLE_H

#include "sdk_module.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace carouseltest {

// The script for one carousel address. start() copies it into the new handle, so a later addFile()
// for the same address leaves open handles unchanged. With pollsBeforeReady at 2, the first two
// polls answer 0 and the third gives pollAnswer.
struct CarouselFile {
  std::string bytes;
  int pollsBeforeReady = 0;   // polls answering 0 before the first ready answer
  int pollAnswer = 1;         // the answer once ready (below 0: the poll fails)
  bool emptyFirstRead = false;  // the first read after ready gives nothing
  long size = -2;             // slot 23's answer; -2: the size of bytes
};

class CarouselDouble {
 public:
  // The slot functions are static and get no context argument, so they reach the double through
  // this one pointer.
  static CarouselDouble *&current() {
    static CarouselDouble *self = nullptr;
    return self;
  }
  // Sized once, for slots 0 to 90; those that install() does not fill stay null. The module record
  // points into this storage, so the vector must not grow and the double must outlive its
  // registration.
  CarouselDouble() { table_.assign(91, nullptr); }
  ~CarouselDouble() { uninstall(); }

  // Files by the carousel address slot 25 is given (after slot 26's rewrite).
  void addFile(const std::string &address, CarouselFile file) {
    std::lock_guard hold(lock_);
    files_[address] = std::move(file);
  }
  // Application files by the address slot 57 is given (after slot 60).
  void addApp(const std::string &address, const std::string &bytes) {
    std::lock_guard hold(lock_);
    apps_[address] = {bytes, 1};
  }
  // An application file whose open answers `answer` (0 or below: it does not open).
  void failApp(const std::string &address, intptr_t answer) {
    std::lock_guard hold(lock_);
    apps_[address] = {std::string(), answer};
  }
  // Slot 26 rewrites addresses beginning with `from` to begin with `to`.
  void rewrite(const std::string &from, const std::string &to) {
    std::lock_guard hold(lock_);
    // Rules run in the order they were added, each on the result of the one before: with "a" to
    // "b" and then "b" to "c", "a1" ends as "c1". Slot 60 uses the same list.
    rewrites_.emplace_back(from, to);
  }

  bool install() {
    // Set before the registration, because self() dereferences this pointer without a check and a
    // call may come as soon as the table can be found.
    current() = this;
    table_[21] = reinterpret_cast<void *>(&send);
    table_[22] = reinterpret_cast<void *>(&close);
    table_[23] = reinterpret_cast<void *>(&size);
    table_[24] = reinterpret_cast<void *>(&recv);
    table_[25] = reinterpret_cast<void *>(&start);
    table_[26] = reinterpret_cast<void *>(&dispose);
    table_[27] = reinterpret_cast<void *>(&poll);
    table_[57] = reinterpret_cast<void *>(&appOpen);
    table_[58] = reinterpret_cast<void *>(&appRead);
    table_[59] = reinterpret_cast<void *>(&appClose);
    table_[60] = reinterpret_cast<void *>(&appResolve);
    SdkModule record{};
    record.table = table_.data();
    sdk_unregisterModule("dvbcore");
    installed_ = sdk_registerModule("dvbcore", &record) == 1;
    return installed_;
  }
  // May run twice, as the destructor calls it again. Threads that use the table must have stopped
  // by then: lock_ covers neither current() nor installed_.
  void uninstall() {
    if (installed_) sdk_unregisterModule("dvbcore");
    installed_ = false;
    if (current() == this) current() = nullptr;
  }

  // "slot:argument" for every call, in order.
  std::vector<std::string> calls() {
    std::lock_guard hold(lock_);
    return calls_;
  }
  // The ':' in the prefix keeps slot 2 from matching "21:". Slots 23, 24 and 27 write no entry, so
  // the count for them is 0.
  int countCalls(int slot) {
    std::lock_guard hold(lock_);
    int n = 0;
    const std::string prefix = std::to_string(slot) + ":";
    for (const auto &c : calls_) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  int openHandles() {
    std::lock_guard hold(lock_);
    return static_cast<int>(open_.size() + appOpen_.size());
  }
  int zeroPolls() {
    std::lock_guard hold(lock_);
    return zeroPolls_;
  }

 private:
  struct Open {
    CarouselFile file;
    size_t at = 0;
    int polls = 0;
    bool readOnce = false;
  };
  struct App {
    std::string bytes;
    intptr_t openAnswer = 1;
  };
  struct AppOpen {
    std::string bytes;
    size_t at = 0;
  };
  static CarouselDouble &self() { return *current(); }
  // Takes no lock itself: the slot functions call it with lock_ held, and lock_ is not recursive.
  void record(int slot, const std::string &argument) { calls_.push_back(std::to_string(slot) + ":" + argument); }

  // Answers with the handle it was given, without looking whether that handle is open.
  static intptr_t send(intptr_t handle, const char *text, intptr_t length) {
    std::lock_guard hold(self().lock_);
    self().record(21, std::string(text, static_cast<size_t>(length)));
    return handle;
  }
  static intptr_t close(intptr_t handle) {
    std::lock_guard hold(self().lock_);
    self().record(22, std::to_string(handle));
    self().open_.erase(handle);
    return 0;
  }
  static intptr_t size(intptr_t handle) {
    std::lock_guard hold(self().lock_);
    auto it = self().open_.find(handle);
    if (it == self().open_.end()) return -1;
    const CarouselFile &f = it->second.file;
    return f.size == -2 ? static_cast<intptr_t>(f.bytes.size()) : f.size;
  }
  // Does not look at the polls, so data can be read before the file reports ready. A 10-byte file
  // read with length 4 gives 4, 4, 2 and then 0.
  static intptr_t recv(intptr_t handle, char *buffer, intptr_t length) {
    std::lock_guard hold(self().lock_);
    auto it = self().open_.find(handle);
    if (it == self().open_.end()) return -1;
    Open &o = it->second;
    // This 0 does not mean the end: the position has not moved, and the next read starts at the
    // first byte.
    if (o.file.emptyFirstRead && !o.readOnce) {
      o.readOnce = true;
      return 0;
    }
    o.readOnce = true;
    const size_t n = std::min(static_cast<size_t>(length), o.file.bytes.size() - o.at);
    std::memcpy(buffer, o.file.bytes.data() + o.at, n);
    o.at += n;
    return static_cast<intptr_t>(n);
  }
  static intptr_t start(const char *url, intptr_t, intptr_t) {
    std::lock_guard hold(self().lock_);
    self().record(25, url);
    auto it = self().files_.find(url);
    if (it == self().files_.end()) return 0;
    // Counting up before use makes the first handle 1, so 0 is free to mean that nothing opened.
    // appOpen() draws from the same counter, so a number belongs to either a carousel or an
    // application handle.
    const intptr_t handle = ++self().nextHandle_;
    self().open_[handle] = Open{it->second};
    return handle;
  }
  static intptr_t dispose(const char *source, char *destination, intptr_t length) {
    std::lock_guard hold(self().lock_);
    self().record(26, source);
    std::string out = source;
    for (const auto &[from, to] : self().rewrites_)
      if (out.compare(0, from.size(), from) == 0) out = to + out.substr(from.size());
    // Copies only when the text and its terminator fit: a length of 8 takes up to 7 characters.
    // Otherwise destination is left untouched, and the answer is 0 either way.
    if (static_cast<intptr_t>(out.size()) < length) std::memcpy(destination, out.c_str(), out.size() + 1);
    return 0;
  }
  static intptr_t poll(intptr_t handle) {
    std::lock_guard hold(self().lock_);
    auto it = self().open_.find(handle);
    if (it == self().open_.end()) return -1;
    Open &o = it->second;
    if (o.polls++ < o.file.pollsBeforeReady) {
      ++self().zeroPolls_;
      return 0;
    }
    return o.file.pollAnswer;
  }
  static intptr_t appOpen(const char *url, intptr_t) {
    std::lock_guard hold(self().lock_);
    self().record(57, url);
    auto it = self().apps_.find(url);
    if (it == self().apps_.end()) return 0;
    if (it->second.openAnswer <= 0) return it->second.openAnswer;
    const intptr_t handle = ++self().nextHandle_;
    self().appOpen_[handle] = AppOpen{it->second.bytes};
    return handle;
  }
  static intptr_t appRead(intptr_t handle, char *buffer, intptr_t length) {
    std::lock_guard hold(self().lock_);
    // Records the length asked for, not the handle or the bytes given, so a test can check the
    // caller's block size.
    self().record(58, std::to_string(length));
    auto it = self().appOpen_.find(handle);
    if (it == self().appOpen_.end()) return -1;
    AppOpen &o = it->second;
    const size_t n = std::min(static_cast<size_t>(length), o.bytes.size() - o.at);
    std::memcpy(buffer, o.bytes.data() + o.at, n);
    o.at += n;
    return static_cast<intptr_t>(n);
  }
  static intptr_t appClose(intptr_t handle) {
    std::lock_guard hold(self().lock_);
    self().record(59, std::to_string(handle));
    self().appOpen_.erase(handle);
    return 0;
  }
  // Follows the same rewriting and the same fit rule as dispose(), recorded under slot 60.
  static intptr_t appResolve(const char *source, char *destination, intptr_t length) {
    std::lock_guard hold(self().lock_);
    self().record(60, source);
    std::string out = source;
    for (const auto &[from, to] : self().rewrites_)
      if (out.compare(0, from.size(), from) == 0) out = to + out.substr(from.size());
    if (static_cast<intptr_t>(out.size()) < length) std::memcpy(destination, out.c_str(), out.size() + 1);
    return 0;
  }

  // Guards the file maps, the rewrites, the open handles, the call list and both counters;
  // install() and uninstall() work without it.
  std::mutex lock_;
  std::vector<void *> table_;
  bool installed_ = false;
  std::map<std::string, CarouselFile> files_;
  std::map<std::string, App> apps_;
  std::vector<std::pair<std::string, std::string>> rewrites_;
  std::map<intptr_t, Open> open_;
  std::map<intptr_t, AppOpen> appOpen_;
  std::vector<std::string> calls_;
  intptr_t nextHandle_ = 0;
  int zeroPolls_ = 0;
};

}  // namespace carouseltest

#endif
