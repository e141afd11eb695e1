// The MP3 module's sources: slot 0 holds the page's MP3, slot 1 the key-press sound. Each is
// fetched through a "transport" download session (dvb://, http://, file://, ui://, usb: alike);
// a relative URL is resolved against the MainFrame page. Playback starts once `beginData`
// bytes arrived or when the download completes; failures become page events, and a key sound
// that cannot be fetched falls back to the built-in "defaultKeySound.mp3".
//
// Everything here runs on the module's loop thread (the download notifications are posted
// to the loop of the thread that opened the session, which is that thread).
#include "mp3_module_internal.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mp3_module.h"
#include "sdk_builtin.h"
#include "sdk_module.h"
#include "transport.h"

namespace {

// Download notifications of the transport service.
enum Notice {
  kReqDone = 12298,     // TRANS_MSG_REQ_DONE
  kReqRecv = 12299,     // TRANS_MSG_REQ_RECV
  kTransferError = 12301,
  kTransferError2 = 12305,
  kReqNotFound = 12306  // TRANS_MSG_REQ_NOT_FOUND
};

constexpr int kDefaultKeyChunk = 20480;
const char kDefaultKeySound[] = "defaultKeySound.mp3";

const TransportInterface *g_transport;
bool g_transportLooked;

const TransportInterface *transport() {
  if (!g_transportLooked) {
    g_transport = static_cast<const TransportInterface *>(sdk_getModuleOps("transport"));
    g_transportLooked = g_transport != nullptr;
  }
  return g_transport;
}

TransportSession *openSession(const TransportRequest *request) {
  const TransportInterface *t = transport();
  return t && t->open_new ? t->open_new(request) : nullptr;
}

int closeSession(TransportSession *session) {
  const TransportInterface *t = transport();
  return t && t->close ? t->close(session) : -1;
}

int sessionValue(TransportSession *session, int code, void *out) {
  const TransportInterface *t = transport();
  return t && t->get_value ? t->get_value(session, code, out) : -1;
}

DataStream *sessionStream(TransportSession *session) {
  DataStream *stream = nullptr;
  if (!session || sessionValue(session, TRANS_VALUE_DATA_STREAM, &stream) != 1) return nullptr;
  return stream;
}

bool startsWithNoCase(const char *text, const char *prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The MainFrame page's URL ("control" slot 6 with an empty buffer and frame 0).
std::string pageUrl() {
  auto *const *control = static_cast<void *const *>(sdk_getControlOps());
  if (!control || !control[6]) return std::string();
  char buffer[MP3_URL_SIZE] = {0};
  reinterpret_cast<int (*)(char *, int, uintptr_t)>(control[6])(buffer, sizeof buffer, 0);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// Length of the part of `url` that "../" steps may not cut into: "ui:/" for ui addresses,
// "scheme://" for file addresses (their host is not part of the path here), "scheme://host"
// for the others; the scheme for a URL without "//".
size_t rootLength(const std::string &url) {
  if (startsWithNoCase(url.c_str(), "ui:")) return 4;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? 0 : colon + 1;
  }
  if (startsWithNoCase(url.c_str(), "file:")) return scheme + 3;
  const size_t slash = url.find('/', scheme + 3);
  return slash == std::string::npos ? url.size() : slash;
}

Mp3Source *slotOf(MemMp3 *mem, TransportSession *session) {
  for (Mp3Source &slot : mem->data)
    if (slot.session && slot.session == session) return &slot;
  return nullptr;
}

int slotIndex(MemMp3 *mem, const Mp3Source *slot) { return static_cast<int>(slot - mem->data); }

// A stream that stopped growing: the player may end at its end.
void markComplete(Mp3Source *slot) {
  slot->complete = 1;
  if (slot->pMp3) mp3player_setSourceComplete(slot->pMp3, 1);
}

void closePlayer(Mp3Source *slot) {
  if (!slot->pMp3) return;
  mp3player_stop(slot->pMp3);
  mp3player_close(slot->pMp3);
  slot->pMp3 = nullptr;
}

// Loads the default key sound when the failed slot is the key sound's.
void fallBackToDefault(MemMp3 *mem, int slot) {
  if (slot != MP3_SLOT_KEY) return;
  const uint8_t type = mem->type;
  mem->type = MP3_SLOT_KEY;
  AppMP3_loadDefault(mem);
  mem->type = type;
}

// Plays slot `slot`, which becomes the current slot. A key sound that arrives while the page
// MP3 plays is kept ready and not played over it.
void playSlot(MemMp3 *mem, int slot) {
  if (slot == MP3_SLOT_KEY && mem->activeSlot == MP3_ACTIVE_PAGE) return;
  mem->type = static_cast<uint8_t>(slot);
  AppMP3_play(mem);
}

}  // namespace

extern "C" {

void AppMP3_forgetTables(void) {
  g_transport = nullptr;
  g_transportLooked = false;
}

void AppMP3_closeSession(Mp3Source *slot) {
  if (!slot->session) return;
  closeSession(slot->session);
  slot->session = nullptr;
  if (!slot->ownStream) slot->stream = nullptr;  // the session's stream goes with it
}

void AppMP3(MemMp3 *mem, int index) {
  Mp3Source *slot = &mem->data[index];
  // The player first: the stream it reads belongs to the session.
  closePlayer(slot);
  AppMP3_closeSession(slot);
  if (slot->ownStream && slot->stream) DataStream_delete(slot->stream);
  slot->stream = nullptr;
  slot->ownStream = 0;
  slot->fileSize = 0;
  slot->complete = 0;
}

int AppMP3_getFileSize(MemMp3 *mem) {
  Mp3Source *slot = &mem->data[mem->type];
  int32_t length = 0;
  if (slot->session && sessionValue(slot->session, TRANS_VALUE_CONTENT_LENGTH, &length) == 1 && length > 0) {
    MP3_LOG("[MP3] get mp3 filesize=%u\n", static_cast<unsigned>(length));
    slot->fileSize = length;
  } else if (slot->stream && DataStream_getTotalSize(slot->stream) > 0) {
    slot->fileSize = static_cast<int>(DataStream_getTotalSize(slot->stream));
  }
  return slot->session ? 0 : -1;
}

int AppMP3_play(MemMp3 *mem) {
  Mp3Source *slot = &mem->data[mem->type];
  closePlayer(slot);
  AppMP3_getFileSize(mem);
  slot->pMp3 = mp3player_open(slot->stream);
  if (!slot->pMp3) return 0;
  mp3player_setSourceComplete(slot->pMp3, slot->complete);
  MP3_LOG("[MP3] AppMP3 playing ...\n");
  mp3player_play(slot->pMp3);
  mem->activeSlot = static_cast<uint8_t>(mem->type + 1);
  // A key sound decodes on the module's timer too, also while no page MP3 is open.
  ModuleMP3_armTimer();
  return 1;
}

int AppMP3_joinUrl(const char *base, const char *path, char *out) {
  if (!base || !path || !out) return -1;
  std::string b(base), p(path);
  if (startsWithNoCase(path, "dvb://") || startsWithNoCase(path, "http://") || startsWithNoCase(path, "ui://")) {
    if (p.size() >= MP3_URL_SIZE) return -1;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
  }
  const size_t root = rootLength(b);
  while (p.compare(0, 3, "../") == 0) {
    p.erase(0, 3);
    const size_t slash = b.rfind('/');
    if (slash == std::string::npos || slash < root) return -1;  // above the base's root
    b.resize(slash);
  }
  const std::string joined = b + "/" + p;
  if (joined.size() >= MP3_URL_SIZE) return -1;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return 0;
}

int AppMP3_leavesRoot(const char *url) {
  if (!url) return 0;
  std::string text(url);
  // Escaped dots and slashes are read as what they stand for.
  for (size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size(); at = text.find('%', at + 1)) {
    const std::string code = text.substr(at + 1, 2);
    if (strcasecmp(code.c_str(), "2e") == 0) text.replace(at, 3, ".");
    else if (strcasecmp(code.c_str(), "2f") == 0) text.replace(at, 3, "/");
  }
  const size_t cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  size_t at = rootLength(text);
  int depth = 0;
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(at, end - at);
    if (segment == "..") {
      if (--depth < 0) return 1;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return 0;
}

int AppMP3_resolveUrl(MemMp3 *mem, const char *url, char *out) {
  if (startsWithNoCase(url, "ui:/") || startsWithNoCase(url, "file") || startsWithNoCase(url, "usb:")) {
    mem->downloadMethod = MP3_DOWNLOAD_LOCAL;
    if (std::strlen(url) >= MP3_URL_SIZE) return -1;
    std::strcpy(out, url);
  } else if (startsWithNoCase(url, "http") || startsWithNoCase(url, "dvb:")) {
    mem->downloadMethod = MP3_DOWNLOAD_REMOTE;
    if (std::strlen(url) >= MP3_URL_SIZE) return -1;
    std::strcpy(out, url);
  } else {
    std::string page = pageUrl();
    if (page.find("dvb://") != std::string::npos) {
      mem->downloadMethod = MP3_DOWNLOAD_DVB_RELATIVE;
    } else if (page.find("http://") != std::string::npos || page.find("file://") != std::string::npos) {
      mem->downloadMethod = MP3_DOWNLOAD_REMOTE;
    } else if (page.find("ui://") != std::string::npos) {
      mem->downloadMethod = MP3_DOWNLOAD_LOCAL;
    }
    // The page's query and fragment are not part of its directory.
    const size_t query = page.find_first_of("?#");
    if (query != std::string::npos) page.resize(query);
    const size_t slash = page.rfind('/');
    size_t baseLength = slash == std::string::npos ? 0 : slash;
    if ((mem->downloadMethod == MP3_DOWNLOAD_DVB_RELATIVE || mem->downloadMethod == MP3_DOWNLOAD_REMOTE) &&
        slash != std::string::npos && slash <= 6)
      baseLength = page.size();  // a page URL without a path is the base as a whole
    if (AppMP3_joinUrl(page.substr(0, baseLength).c_str(), url, out) != 0) return -1;
  }
  return AppMP3_leavesRoot(out) ? -1 : 0;
}

int AppMP3_open(MemMp3 *mem, const char *url) {
  const int index = mem->type;
  Mp3Source *slot = &mem->data[index];
  if (slot->session || slot->stream || slot->pMp3) AppMP3(mem, index);
  mem->started = 0;
  std::snprintf(mem->url, sizeof mem->url, "%s", url);
  char resolved[MP3_URL_SIZE] = {0};
  bool opened = false;
  if (AppMP3_resolveUrl(mem, url, resolved) != 0) {
    MP3_LOG("[MP3] error, mp3 url = %s, refused\n", url);
  } else if (mem->downloadMethod >= MP3_DOWNLOAD_DVB_RELATIVE && mem->downloadMethod <= MP3_DOWNLOAD_LOCAL) {
    TransportRequest request{};
    request.url = resolved;
    request.user = mem;
    request.notify = PluginMP3_notify;
    MP3_LOG("[MP3] mp3 url = %s\n", resolved);
    TransportSession *session = openSession(&request);
    if (session) {
      slot->session = session;
      slot->complete = 0;
      opened = true;
    }
  } else {
    MP3_LOG("[MP3] error, mp3 url = %s, unknown download method\n", url);
  }
  if (!opened) {
    ModuleMP3_postEvent(MP3_PAGE_EVENT_FETCH_FAILED);
    MP3_LOG("[MP3] download file failed.\n");
    AppMP3_loadDefault(mem);
  }
  return opened ? 1 : 0;
}

int PluginMP3_notify(void *user, TransportSession *session, int code, uintptr_t, uintptr_t) {
  auto *mem = static_cast<MemMp3 *>(user);
  if (!mem) return 0;
  // The slot that opened the session (a page MP3 may still be downloading while a key sound
  // is the current slot); a session no slot holds any more is not ours.
  Mp3Source *slot = slotOf(mem, session);
  if (!slot) return 0;
  const int index = slotIndex(mem, slot);
  switch (code) {
    case kReqDone: {
      int32_t status = 0;
      sessionValue(session, TRANS_VALUE_HTTP_CODE, &status);
      if (status == 404) {
        ModuleMP3_postEvent(MP3_PAGE_EVENT_NOT_FOUND);
        MP3_LOG("[MP3] get file error\n");
        if (index == MP3_SLOT_KEY) {
          fallBackToDefault(mem, index);
        } else {
          AppMP3(mem, index);
        }
        return 0;
      }
      slot->stream = sessionStream(session);
      markComplete(slot);
      if (slot->stream && DataStream_getTotalSize(slot->stream) > 0) {
        if (index == MP3_SLOT_KEY && mem->keyState == MP3_KEY_LOADING) mem->keyState = MP3_KEY_READY;
        if (!mem->started) {
          playSlot(mem, index);
          mem->started = 1;
          MP3_LOG("[MP3] PluginMP3_notify TRANS_MSG_REQ_DONE AppMP3_play called\n");
        }
      }
      return 0;
    }
    case kReqRecv: {
      slot->stream = sessionStream(session);
      const long size = slot->stream ? DataStream_getTotalSize(slot->stream) : 0;
      if (!mem->started && size > 0 && mem->beginData > 0 && size >= mem->beginData) {
        if (index == MP3_SLOT_KEY && mem->keyState == MP3_KEY_LOADING) mem->keyState = MP3_KEY_READY;
        playSlot(mem, index);
        MP3_LOG("[MP3] PluginMP3_notify TRANS_MSG_REQ_RECV AppMP3_play called\n");
        mem->started = 1;
      }
      return 0;
    }
    case kTransferError:
    case kTransferError2:
    case kReqNotFound:
      // The player reads the session's stream: it goes first, then the session.
      closePlayer(slot);
      AppMP3_closeSession(slot);
      ModuleMP3_postEvent(MP3_PAGE_EVENT_FETCH_FAILED);
      MP3_LOG(code == kReqNotFound ? "[MP3] not found MP3 file\n" : "[MP3] file download failed\n");
      fallBackToDefault(mem, index);
      return 0;
    default:
      return 0;
  }
}

int AppMP3_loadDefault(MemMp3 *mem) {
  if (mem->type != MP3_SLOT_KEY) return 0;
  MP3_LOG("[MP3] load default key sound file '%s'\n", kDefaultKeySound);
  AppMP3(mem, MP3_SLOT_KEY);
  Mp3Source *slot = &mem->data[MP3_SLOT_KEY];
  slot->stream = DataStream_new(kDefaultKeyChunk);
  slot->ownStream = slot->stream != nullptr;
  const int loaded = slot->stream ? sdk_loadDefaultFile(kDefaultKeySound, slot->stream) : -1;
  if (loaded <= 0) {
    mem->keyState = MP3_KEY_NONE;
    MP3_LOG("[MP3] failed to load default\n");
    AppMP3(mem, MP3_SLOT_KEY);
  } else {
    mem->keyState = MP3_KEY_READY;
    slot->complete = 1;
  }
  return loaded;
}

int AppMP3_keySoundStart(MemMp3 *mem) {
  mem->repeatCount = 1;
  Mp3Source *slot = &mem->data[mem->type];
  if (!slot->stream || mem->keyState != MP3_KEY_READY) return 0;
  mem->keyState = MP3_KEY_IN_USE;
  AppMP3_play(mem);
  return 1;
}

int AppMP3_stopKeySound(MemMp3 *mem) {
  if (mem->keyState <= MP3_KEY_NONE || mem->activeSlot != MP3_ACTIVE_KEY) return 0;
  if (mem->data[MP3_SLOT_KEY].pMp3) mp3player_stop(mem->data[MP3_SLOT_KEY].pMp3);
  return 1;
}

int AppMP3_resumeKeySound(MemMp3 *mem) {
  if (mem->keyState != MP3_KEY_IN_USE) return 0;
  mem->type = MP3_SLOT_KEY;
  AppMP3_play(mem);
  return 1;
}

void AppMP3_releaseKeySound(MemMp3 *mem) {
  mem->keyState = MP3_KEY_NONE;
  if (mem->type == MP3_SLOT_KEY) closePlayer(&mem->data[MP3_SLOT_KEY]);
  AppMP3(mem, MP3_SLOT_KEY);
}

void AppMP3_closePagePlayer(MemMp3 *mem) {
  Mp3Source *slot = &mem->data[MP3_SLOT_PAGE];
  if (slot->pMp3 && (mem->activeSlot == MP3_ACTIVE_PAGE || mem->activeSlot == MP3_ACTIVE_STOPPED)) closePlayer(slot);
}

}  // extern "C"
