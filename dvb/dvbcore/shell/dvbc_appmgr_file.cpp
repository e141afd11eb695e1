// The application manager's file functions of the DVB core API, forwarded through the
// application manager's neighbour table under the dvbcore lock, and the late slots they fill.
#include "dvbc_appmgr_file.h"

#include <cstring>

#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_print.h"

namespace {

// Gives the file calls two entrances. A call by name enters an APPMGR function, which holds a
// CoreGuard while it forwards to its dvbcore_appMgr counterpart. A call through a late slot passes
// six machine words to a slot function, which casts those it needs back to pointers and ints,
// ignores the rest and calls the same APPMGR function. URL conversion is the exception: it is done
// here, without the guard.
constexpr int kSlotOpen = 57;
constexpr int kSlotRead = 58;
constexpr int kSlotClose = 59;
constexpr int kSlotDispose = 60;
constexpr int kSlotLoad = 61;
constexpr int kSlotConvert = 86;

using W = uintptr_t;

// A negative int result keeps its sign across the whole word: -1 becomes all bits set, and
// narrowing it to int gives -1 again.
W slotOpen(W url, W mode, W, W, W, W) {
  return static_cast<W>(static_cast<intptr_t>(APPMGR_openFile(reinterpret_cast<const char *>(url), int(mode))));
}
W slotRead(W handle, W buffer, W length, W, W, W) {
  return static_cast<W>(
      static_cast<intptr_t>(APPMGR_readFile(int(handle), reinterpret_cast<void *>(buffer), int(length))));
}
W slotClose(W handle, W, W, W, W, W) { return static_cast<W>(static_cast<intptr_t>(APPMGR_closeFile(int(handle)))); }
W slotDispose(W url, W buffer, W size, W, W, W) {
  return static_cast<W>(APPMGR_disposeAppURL(reinterpret_cast<const char *>(url), reinterpret_cast<char *>(buffer),
                                             int(size)));
}
W slotLoad(W url, W stream, W, W, W, W) {
  return static_cast<W>(
      APPMGR_loadStream(reinterpret_cast<const char *>(url), reinterpret_cast<struct DataStream *>(stream)));
}
W slotConvert(W url, W out, W, W, W, W) {
  return static_cast<W>(APPMGR_ConverNGBUrl(reinterpret_cast<const char *>(url), reinterpret_cast<char *>(out)));
}

}  // namespace

extern "C" {

// The guard lives until the return value has been computed, so the forwarded call runs wholly
// inside it.
int APPMGR_openFile(const char *path, int mode) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrOpenFile(path, mode);
}

int APPMGR_readFile(int handle, void *buffer, int length) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrReadFile(handle, buffer, length);
}

int APPMGR_closeFile(int handle) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrCloseFile(handle);
}

int APPMGR_disposeAppURL(const char *url, char *buffer, int size) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrDisposeAppURL(url, buffer, size);
}

int APPMGR_loadStream(const char *url, struct DataStream *stream) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrLoadStream(url, stream);
}

char *APPMGR_makeLocalPath(const char *url, char *buffer, size_t size, int flag) {
  dvbcore::CoreGuard guard;
  return dvbcore_appMgrMakeLocalPath(url, buffer, size, flag);
}

// Copies the URL unchanged. The result is 1 for a non-null url, even when out is null; a null url
// gives 0 and leaves out untouched.
int APPMGR_ConverNGBUrl(const char *url, char *out) {
  if (url == nullptr) return 0;
  if (out != nullptr) {
    size_t n = std::strlen(url);
    // No size is passed, so out must have room for APPMGR_CONVERT_URL_MAX bytes; a longer URL is
    // cut to leave the last byte for the terminator.
    if (n >= APPMGR_CONVERT_URL_MAX) n = APPMGR_CONVERT_URL_MAX - 1;
    std::memcpy(out, url, n);
    out[n] = '\0';
  }
  DVBC_LOG("APPMGR_ConverNGBUrl src url = '%s' \n", url);
  return 1;
}

// Any nonzero value installs the six functions; zero sets their slots to null.
void APPMGR_fillFileSlots(int on) {
  dvbcore_setLateSlot(kSlotOpen, on ? slotOpen : nullptr);
  dvbcore_setLateSlot(kSlotRead, on ? slotRead : nullptr);
  dvbcore_setLateSlot(kSlotClose, on ? slotClose : nullptr);
  dvbcore_setLateSlot(kSlotDispose, on ? slotDispose : nullptr);
  dvbcore_setLateSlot(kSlotLoad, on ? slotLoad : nullptr);
  dvbcore_setLateSlot(kSlotConvert, on ? slotConvert : nullptr);
}

}  // extern "C"
