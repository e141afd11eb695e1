// The HTTP download module: 64 slots over transport sessions, their notices and callbacks,
// the EPG request builder, and the "HttpDownload" table.
//
// Threads: notices arrive on the loop of the thread that started the download. Lock order:
// the module mutex (slot selection, addressing by id), then a slot's mutex. Callbacks run
// with the slot mutex released; notices never take the module mutex.
#include "http_download.h"

#include "sdk_module.h"
#include "sdk_os.h"
#include "sdk_print.h"
#include "transport.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kFailureCodes[] = {TRANS_MSG_REQ_ERR, 0x3011, 0x3012, 0x301D};

struct Slot {
  int id = 0;
  int busy = 0;
  TransportSession *session = nullptr;  // none: null (logged as -1)
  int state = HTTP_DOWNLOAD_IDLE;
  char *url = nullptr;
  void *mutex = nullptr;
  void *userData = nullptr;
  HttpDownloadCallback callback = nullptr;
  void *userData1 = nullptr;
  void *userData2 = nullptr;
  HttpDownloadStreamCallback streamCallback = nullptr;
};

struct Module {
  Slot *slots = nullptr;
  int count = HTTP_DOWNLOAD_SLOTS;
  void *mutex = nullptr;
};

Module *g_module = nullptr;

const HttpDownloadInterface kTable = {HttpDownload_download, HttpDownload_downloadDatastream,
                                      tavrix_download_epg_data,  HttpDownload_read,
                                      HttpDownload_close,        HttpDownload_getStatus};

TransportInterface *transport() {
  void *table = nullptr;
  return sdk_queryModule("transport", &table) ? static_cast<TransportInterface *>(table) : nullptr;
}

int fd(const TransportSession *s) { return s ? static_cast<int>(reinterpret_cast<uintptr_t>(s) & 0x7fffffff) : -1; }
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool isFailure(int message) {
  for (int code : kFailureCodes)
    if (code == message) return true;
  return false;
}

void closeSession(Slot *slot) {
  if (slot->session) {
    if (TransportInterface *t = transport()) t->close(slot->session);
  }
  slot->session = nullptr;
}

int closeSlot(Slot *slot) {
  if (!slot) {
    sdk_printf("[HTTPDOWNLOAD] _close invalid download, me=0x%x\n", 0u);
    return -1;
  }
  sdk_os_mutex_lock(slot->mutex);
  std::free(slot->url);
  slot->url = nullptr;
  closeSession(slot);
  slot->userData = slot->userData1 = slot->userData2 = nullptr;
  slot->callback = nullptr;
  slot->streamCallback = nullptr;
  slot->state = HTTP_DOWNLOAD_IDLE;
  slot->busy = 0;
  sdk_os_mutex_unlock(slot->mutex);
  return 0;
}

Slot *slotById(int id) {
  if (!g_module || id < 1 || id > g_module->count) return nullptr;
  return &g_module->slots[id - 1];
}

// The whole stream in one buffer; null when memory is short.
char *readAll(DataStream *stream, long *size) {
  *size = stream ? DataStream_getTotalSize(stream) : 0;
  char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(*size) + 1));
  if (!buffer) return nullptr;
  long got = 0;
  if (stream && *size > 0) {
    DataStream_seek(stream, 0, DATASTREAM_SEEK_SET);
    while (got < *size) {
      const long n = DataStream_read(stream, buffer + got, *size - got);
      if (n <= 0) break;
      got += n;
    }
  }
  *size = got;
  buffer[got] = '\0';
  return buffer;
}

int notifyWhole(void *user, TransportSession *session, int message, uintptr_t p1, uintptr_t p2) {
  auto *slot = static_cast<Slot *>(user);
  sdk_printf("[HTTPDOWNLOAD] _notify httpfd = %d, msg = %d, p1 = %d, p2 = %d\n", fd(session), message,
             static_cast<int>(p1), static_cast<int>(p2));
  sdk_os_mutex_lock(slot->mutex);
  if (session != slot->session) {
    sdk_printf("[HTTPDOWNLOAD] %s:%d assert\n", __FILE__, __LINE__);
    sdk_os_mutex_unlock(slot->mutex);
    return 0;
  }
  if (message == TRANS_MSG_REQ_DONE) {
    slot->state = HTTP_DOWNLOAD_FINISHED;
    if (!slot->userData || !slot->callback) {
      sdk_os_mutex_unlock(slot->mutex);  // stays for HttpDownload_read and _close
      return 0;
    }
    DataStream *stream = nullptr;
    if (TransportInterface *t = transport()) t->get_value(session, TRANS_VALUE_DATA_STREAM, &stream);
    const long total = stream ? DataStream_getTotalSize(stream) : 0;
    sdk_printf("[HTTPDOWNLOAD] _notify http_dowload need memry size:%d(0x%x)\n", static_cast<int>(total),
               static_cast<unsigned>(total));
    long size = 0;
    char *buffer = readAll(stream, &size);
    HttpDownloadCallback callback = slot->callback;
    void *userData = slot->userData;
    sdk_os_mutex_unlock(slot->mutex);
    // A buffer that could not be made is a failure: the caller hears it once, with null.
    callback(userData, buffer, buffer ? static_cast<int>(size) : 0);
    std::free(buffer);
    closeSlot(slot);
    return 0;
  }
  if (message == TRANS_MSG_REQ_RECV) {
    slot->state = HTTP_DOWNLOAD_RECEIVING;
    sdk_printf("[HTTPDOWNLOAD] _notify recv httpfd=%02d, url='%s'\n", fd(session), slot->url ? slot->url : "");
    sdk_os_mutex_unlock(slot->mutex);
    return 0;
  }
  if (isFailure(message)) {
    closeSession(slot);
    slot->state = HTTP_DOWNLOAD_FAILED;
    slot->busy = 0;
    HttpDownloadCallback callback = slot->callback;
    void *userData = slot->userData;
    slot->callback = nullptr;  // one call per download
    sdk_os_mutex_unlock(slot->mutex);
    if (callback && userData) callback(userData, nullptr, 0);
    sdk_printf("[HTTPDOWNLOAD] _notify http download failed, httpfd=%d\n", fd(session));
    return 0;
  }
  sdk_os_mutex_unlock(slot->mutex);
  return 0;
}

int notifyStream(void *user, TransportSession *session, int message, uintptr_t, uintptr_t) {
  auto *slot = static_cast<Slot *>(user);
  sdk_os_mutex_lock(slot->mutex);
  if (message == TRANS_MSG_REQ_DONE) {
    if (session != slot->session) {
      sdk_os_mutex_unlock(slot->mutex);
      return 0;
    }
    slot->state = HTTP_DOWNLOAD_FINISHED;
    HttpDownloadStreamCallback callback = slot->streamCallback;
    void *u1 = slot->userData1, *u2 = slot->userData2;
    if (!callback || (!u1 && !u2)) {
      sdk_os_mutex_unlock(slot->mutex);
      return 0;
    }
    TransportInterface *t = transport();
    int32_t code = 0;
    if (t) t->get_value(session, TRANS_VALUE_HTTP_CODE, &code);
    DataStream *stream = nullptr;
    if (code != 404 && t) t->get_value(session, TRANS_VALUE_DATA_STREAM, &stream);
    sdk_os_mutex_unlock(slot->mutex);
    if (code == 404) {
      callback(u1, u2, nullptr, 0);
    } else {
      callback(u1, u2, stream, stream ? DataStream_getTotalSize(stream) : 0);
      sdk_printf("[HTTPDOWNLOAD] _notifyDatastream httpfd(%d) recv TRANS_MSG_REQ_DONE (url=%s)\n", fd(session),
                 slot->url ? slot->url : "");
    }
    closeSlot(slot);
    return 0;
  }
  if (message == TRANS_MSG_REQ_RECV) {
    slot->state = HTTP_DOWNLOAD_RECEIVING;
    sdk_printf("[HTTPDOWNLOAD] _notifyDatastream recv TRANS_MSG_REQ_RECV, httpfd=%02d, url='%s'id=%d\n", fd(session),
               slot->url ? slot->url : "", slot->id);
    sdk_os_mutex_unlock(slot->mutex);
    return 0;
  }
  if (isFailure(message)) {
    sdk_printf("[HTTPDOWNLOAD] _notifyDatastream httpfd(%d) recv name(%d) (url=%s)\n", fd(session), message,
               slot->url ? slot->url : "");
    sdk_printf("[HTTPDOWNLOAD] _notifyDatastream  recv %d , id=%02d, url='%s', httpfd = %d, me->httpfd = %d\n", message,
               slot->id, slot->url ? slot->url : "", fd(session), fd(slot->session));
    if (session == slot->session) {
      closeSession(slot);
      slot->state = HTTP_DOWNLOAD_FAILED;
      slot->busy = 0;
      HttpDownloadStreamCallback callback = slot->streamCallback;
      void *u1 = slot->userData1, *u2 = slot->userData2;
      slot->streamCallback = nullptr;  // one call per download
      sdk_os_mutex_unlock(slot->mutex);
      if (callback) callback(u1, u2, nullptr, 0);
    } else {
      sdk_os_mutex_unlock(slot->mutex);
    }
    sdk_printf("[HTTPDOWNLOAD] _notifyDatastream http download failed, id=%d \n", slot->id);
    return 0;
  }
  sdk_printf("[HTTPDOWNLOAD] _notifyDatastream unknown msg = %d, id=%d \n", message, slot->id);
  sdk_os_mutex_unlock(slot->mutex);
  return 0;
}

Slot *freeSlot() {
  for (int i = 0; i < g_module->count; ++i)
    if (!g_module->slots[i].busy) return &g_module->slots[i];
  return nullptr;
}

// Starts a download of either kind on a free slot (under the module mutex).
int start(const char *url, bool stream, intptr_t parameter, void *userData, HttpDownloadCallback callback, void *u1,
          void *u2, HttpDownloadStreamCallback streamCallback) {
  const char *kind = stream ? "_downloadDatastream" : "_download";
  if (!g_module) return -1;
  if (!url) {
    sdk_printf("[HTTPDOWNLOAD] %s invalid url\n", kind);
    return -1;
  }
  sdk_os_mutex_lock(g_module->mutex);
  Slot *slot = freeSlot();
  if (!slot) {
    sdk_printf("[HTTPDOWNLOAD] %s invalid download, me=0x%x, id=%d\n", kind, 0u, -1);
    sdk_os_mutex_unlock(g_module->mutex);
    return -1;
  }
  sdk_printf("[HTTPDOWNLOAD] Call %s : handle=0x%x\n", kind, hex(slot));
  sdk_os_mutex_lock(slot->mutex);
  std::free(slot->url);
  slot->url = strdup(url);
  slot->userData = userData;
  slot->callback = callback;
  slot->userData1 = u1;
  slot->userData2 = u2;
  slot->streamCallback = streamCallback;
  slot->state = HTTP_DOWNLOAD_IDLE;
  TransportRequest request{};
  request.url = slot->url;
  request.word1 = static_cast<int32_t>(parameter);
  request.user = slot;
  request.notify = stream ? notifyStream : notifyWhole;
  request.timeout = 60000;
  TransportInterface *t = transport();
  slot->session = t && slot->url ? t->open_new(&request) : nullptr;
  int id = -1;
  if (slot->session) {
    slot->busy = 1;
    id = slot->id;
    if (stream)
      sdk_printf("[[HTTPDOWNLOAD]] _downloadDatastream url='%s'httpfd=%02d, id:%d\n", url, fd(slot->session), id);
    else
      sdk_printf("[HTTPDOWNLOAD] _download url:%s, httpfd:%d, id:%d\n", url, fd(slot->session), id);
    sdk_os_mutex_unlock(slot->mutex);
  } else {
    sdk_printf("[[HTTPDOWNLOAD]] %s url='%s' httpfd=%02d, transport_open failed.\n", kind, url, -1);
    sdk_os_mutex_unlock(slot->mutex);
    closeSlot(slot);
  }
  sdk_os_mutex_unlock(g_module->mutex);
  return id;
}

void appendEncoded(std::string &out, const char *text) {
  static const char *digits = "0123456789ABCDEF";
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
}

}  // namespace

extern "C" {

int HttpDownload_download(const char *url, void *userData, HttpDownloadCallback callback) {
  return start(url, false, 0, userData, callback, nullptr, nullptr, nullptr);
}

int HttpDownload_downloadDatastream(const char *url, intptr_t streamParameter, void *userData1, void *userData2,
                                    HttpDownloadStreamCallback callback) {
  return start(url, true, streamParameter, nullptr, nullptr, userData1, userData2, callback);
}

char *HttpDownload_epgUrl(const char *baseUrl, int serviceId, const char *startTime, const char *endTime,
                          const char *language, int actionMode, int serviceIdMask, const char *groupName) {
  if (actionMode == 0) {
    sdk_printf("[tavrix_download_epg_data] about to get all data, srvId=%d, srvIdMask=%d is useless!\n", serviceId,
               serviceIdMask);
    serviceIdMask = 0;
  } else if (actionMode > 3) {
    serviceIdMask = 0;
  }
  std::string url = baseUrl ? baseUrl : "";
  url += "EITServlet?actionMode=" + std::to_string(actionMode);
  url += "&srvId=" + std::to_string(serviceId);
  url += "&srvIdMask=" + std::to_string(serviceIdMask);
  const struct {
    const char *name;
    const char *value;
  } texts[] = {{"&startTime=", startTime}, {"&endTime=", endTime}, {"&language=", language}, {"&groupName=", groupName}};
  for (const auto &t : texts) {
    if (!t.value) continue;
    url += t.name;
    appendEncoded(url, t.value);
  }
  return strdup(url.c_str());
}

int tavrix_download_epg_data(const char *baseUrl, int serviceId, const char *startTime, const char *endTime,
                             const char *language, int actionMode, int serviceIdMask, const char *groupName,
                             void *userData, HttpDownloadCallback callback) {
  char *url = HttpDownload_epgUrl(baseUrl, serviceId, startTime, endTime, language, actionMode, serviceIdMask, groupName);
  if (!url) return -1;
  const int id = HttpDownload_download(url, userData, callback);
  std::free(url);
  return id;
}

int HttpDownload_read(int id, void *buffer, int length) {
  if (!g_module) return -1;
  sdk_os_mutex_lock(g_module->mutex);
  Slot *slot = slotById(id);
  int result = -1;
  if (!slot || !slot->busy) {
    sdk_printf("[HTTPDOWNLOAD] _read invalid download, me=0x%x, id=%d\n", hex(slot), id);
  } else {
    sdk_os_mutex_lock(slot->mutex);
    if (slot->state == HTTP_DOWNLOAD_FINISHED && buffer && length >= 0) {
      DataStream *stream = nullptr;
      if (TransportInterface *t = transport()) t->get_value(slot->session, TRANS_VALUE_DATA_STREAM, &stream);
      const long n = stream ? DataStream_read(stream, buffer, length) : -1;
      result = n < 0 ? 0 : static_cast<int>(n);
    }
    sdk_os_mutex_unlock(slot->mutex);
  }
  sdk_os_mutex_unlock(g_module->mutex);
  return result;
}

int HttpDownload_close(int id) {
  if (!g_module) return -1;
  sdk_printf("[HTTPDOWNLOAD] _close id is %d!\n", id);
  sdk_os_mutex_lock(g_module->mutex);
  Slot *slot = slotById(id);
  const int rc = slot ? closeSlot(slot) : -1;
  sdk_os_mutex_unlock(g_module->mutex);
  return rc;
}

int HttpDownload_getStatus(int id) {
  if (!g_module) return -1;
  sdk_os_mutex_lock(g_module->mutex);
  Slot *slot = slotById(id);
  const int state = slot ? slot->state : -1;
  sdk_os_mutex_unlock(g_module->mutex);
  return state;
}

int HttpDownload_initialize(void) {
  if (g_module) return 1;
  auto *m = new Module();
  m->mutex = sdk_os_mutex_create("HttpDownload");
  m->slots = new Slot[HTTP_DOWNLOAD_SLOTS];
  for (int i = 0; i < HTTP_DOWNLOAD_SLOTS; ++i) {
    m->slots[i].id = i + 1;
    m->slots[i].state = 0;
    m->slots[i].mutex = sdk_os_mutex_create("HttpDownloadSlot");
  }
  g_module = m;
  SdkModule record{};
  record.table = const_cast<HttpDownloadInterface *>(&kTable);
  sdk_registerModule("HttpDownload", &record);
  return 1;
}

int HttpDownload_start(void) { return g_module ? 1 : 0; }

int HttpDownload_stop(void) {
  if (!g_module) return 0;
  sdk_os_mutex_lock(g_module->mutex);
  for (int i = 0; i < g_module->count; ++i)
    if (g_module->slots[i].busy) closeSlot(&g_module->slots[i]);
  sdk_os_mutex_unlock(g_module->mutex);
  return 0;
}

int HttpDownload_finalize(void) {
  Module *m = g_module;
  if (!m) return 0;
  sdk_unregisterModule("HttpDownload");
  sdk_os_mutex_lock(m->mutex);
  for (int i = 0; i < m->count; ++i) {
    closeSlot(&m->slots[i]);
    sdk_os_mutex_destroy(m->slots[i].mutex);
  }
  g_module = nullptr;
  sdk_os_mutex_unlock(m->mutex);
  sdk_os_mutex_destroy(m->mutex);
  delete[] m->slots;
  delete m;
  return 0;
}

}  // extern "C"
