// The mixing-audio wire protocol: the request texts the box sends and the parsing of the
// frames, responses and announcements the server sends back. Every read of the server's bytes
// goes through one reader bounded by the frame or message it belongs to.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "iamp_internal.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "se_log.h"
#include "soundeffect_api.h"

#define IAMP_TAG "[APP][SOUND_EFFECT][IAMP][_seIampManager]"

namespace {

constexpr int kFrameHead = 13;

// A bounded view over received bytes: searches and numbers never read past its end.
struct Reader {
  std::string_view text;

  size_t find(std::string_view what, size_t from = 0) const { return text.find(what, from); }
  size_t findNoCase(std::string_view what) const {
    if (what.size() > text.size()) return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= text.size(); ++i) {
      size_t k = 0;
      while (k < what.size() &&
             std::tolower(static_cast<unsigned char>(text[i + k])) == std::tolower(static_cast<unsigned char>(what[k])))
        ++k;
      if (k == what.size()) return i;
    }
    return std::string_view::npos;
  }
  // A decimal number at pos after blanks (sign allowed); false when there are no digits.
  bool number(size_t pos, long *out) const {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    long v = 0;
    size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < 10) {
      v = v * 10 + (text[pos++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    *out = negative ? -v : v;
    return true;
  }
  bool numberAfter(std::string_view key, long *out, bool anyCase = false) const {
    const size_t at = anyCase ? findNoCase(key) : find(key);
    return at != std::string_view::npos && number(at + key.size(), out);
  }
};

void hexdump(const char *title, std::string_view text) {
  sdk_hexdump(title, text.data(), static_cast<long>(text.size()));
}

SeIampRequest *findBySeqLocked(seIampManager *m, int seq) {
  for (SeIampRequest *r = m->head; r; r = r->next)
    if (r->seq == seq) return r;
  return nullptr;
}

void callOwner(seIampManager *m, int seq, int event) {
  seIampSoundCallback cb = nullptr;
  void *user = nullptr;
  McMutex_lock(&m->lock);
  if (SeIampRequest *r = findBySeqLocked(m, seq); r && (r->flags & 1)) {
    cb = r->callback;
    user = r->user;
  }
  McMutex_unlock(&m->lock);
  if (cb) cb(user, event, 0, 0);
}

// Walks the sound records: those with status `from` get status `to` and the owner `event`;
// the lock is released around each callback and the walk restarts when the list changed.
void markAll(seIampManager *m, int from, int to, int event) {
  McMutex_lock(&m->lock);
  m->flags &= ~kIampListChanged;
  SeIampRequest *r = m->head;
  while (r) {
    bool match = (r->flags & 1) && (from == 0 ? r->status != 4 : r->status == from);
    if (!match) {
      r = r->next;
      continue;
    }
    r->status = to;
    seIampSoundCallback cb = r->callback;
    void *user = r->user;
    SeIampRequest *next = r->next;
    McMutex_unlock(&m->lock);
    if (cb) cb(user, event, 0, 0);
    McMutex_lock(&m->lock);
    if (m->flags & kIampListChanged) {
      m->flags &= ~kIampListChanged;
      r = m->head;
    } else {
      r = next;
    }
  }
  McMutex_unlock(&m->lock);
}

void setStatus(seIampManager *m, int seq, int status) {
  McMutex_lock(&m->lock);
  if (SeIampRequest *r = findBySeqLocked(m, seq)) r->status = status;
  McMutex_unlock(&m->lock);
}

bool send(seIampManager *m, const char *text, int length) {
  SeIampRes *t = m->transport;
  return t && t->write && t->write(t, text, length) == 1;
}

bool started(seIampManager *m) { return seIampManager_transportState(m) == 1; }
bool setUp(seIampManager *m) { return seIampManager_conn(m) == 3; }

#define IAMP_FAIL(...)                                                                    \
  do {                                                                                    \
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));      \
    return 0;                                                                             \
  } while (0)

int pushShort(seIampManager *m, int code, int seq) {
  auto *r = new (std::nothrow) SeIampRequest();
  if (!r) return 1;
  r->code = code;
  r->status = 1;
  r->seq = seq;
  seIampManager_cmdPush(m, r);
  return 1;
}

struct Texts {
  char server[32];
  char session[IAMP_SESSION_MAX];
  int fadeIn, fadeOut, endVolume;
};

Texts texts(seIampManager *m) {
  seIampClient *c = m->client;
  Texts t{};
  McMutex_lock(&c->lock);
  se_format_ip_port(t.server, c->currentIp, c->currentPort);
  std::memcpy(t.session, c->session, sizeof t.session);
  t.fadeIn = c->fadeIn;
  t.fadeOut = c->fadeOut;
  t.endVolume = c->endVolume;
  McMutex_unlock(&c->lock);
  return t;
}

// One request for a single sound: copy the record, take a CSeq, format, write, record.
int sendForSound(seIampManager *m, int soundId, int code, const char *missingLine,
                 int (*format)(char *, size_t, const Texts &, const SeIampRequest &, int)) {
  if (soundId == 0 || !started(m) || !setUp(m)) IAMP_FAIL();
  SeIampRequest copy;
  if (!seIampManager_copyRequest(m, soundId, &copy)) {
    SE_BREAK("%s", missingLine);
    return 0;
  }
  const int seq = seIampManager_nextSeq(m);
  const Texts t = texts(m);
  char buffer[2048];
  const int n = format(buffer, sizeof buffer, t, copy, seq);
  if (code == SE_IAMPCMD_RESUME) seIampManager_player(m, 13, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buffer) || !send(m, buffer, n)) return 0;
  seIampManager_updateRequest(m, soundId, code, seq);
  return 1;
}

// Sends a request for all sounds with a fade value; records it under `code`.
int sendForAll(seIampManager *m, const char *verb, const char *fadeName, bool fadeIn, int code) {
  if (!started(m) || !setUp(m)) IAMP_FAIL();
  const int seq = seIampManager_nextSeq(m);
  const Texts t = texts(m);
  char buffer[2048];
  const int n = std::snprintf(buffer, sizeof buffer, "%s iamp://%s/mixaudio %s\r\n%s:%d\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                              verb, t.server, kIampVersion, fadeName, fadeIn ? t.fadeIn : t.fadeOut, seq, t.session);
  if (code == SE_IAMPCMD_RESUME_ALL) seIampManager_player(m, 13, 1);
  seIampManager_resetFades(m);
  if (!send(m, buffer, n)) return 0;
  if (code == SE_IAMPCMD_REMOVE_ALL) {
    seIampManager_player(m, 13, 0);
    seIampManager_clearRequests(m);
  }
  return pushShort(m, code, seq);
}

void parseCmdSetup(seIampManager *m, const Reader &msg) {
  const char *missing = nullptr;
  long pid = 0;
  size_t at = msg.find("Session:");
  if (at == std::string_view::npos) {
    missing = "Session:";
  } else {
    at += 8;
    while (at < msg.text.size() && (msg.text[at] == ' ' || msg.text[at] == '\t')) ++at;
    size_t end = msg.find("\r\n", at);
    if (end == std::string_view::npos) end = msg.text.size();
    std::string_view id = msg.text.substr(at, end - at).substr(0, IAMP_SESSION_MAX - 1);
    seIampClient *c = m->client;
    McMutex_lock(&c->lock);
    std::memset(c->session, 0, sizeof c->session);
    std::memcpy(c->session, id.data(), id.size());
    McMutex_unlock(&c->lock);
    if (msg.find("Transport:") == std::string_view::npos)
      missing = "Transport:";
    else if (!msg.numberAfter("StreamAudioPid:", &pid))
      missing = "StreamAudioPid:";
    else if (msg.find("UdpNatPort:") == std::string_view::npos)
      missing = "UdpNatPort:";
  }
  if (missing) {
    seIampManager_pageEvent(2);
    SE_BREAK(IAMP_TAG "[_parseCmdSetup] not found '%s' in SETUP COMMAND!\n", missing);
    return;
  }
  seIampManager_player(m, 12, static_cast<int>(pid));
  seIampManager_setConn(m, 3);
  seIampManager_pageEvent(1);
  SE_LOG(7, IAMP_TAG "[_parseCmdSetup] SOCKET SETUP SUCCESSFUL! \n");
}

void parseServerFeedback(seIampManager *m, const Reader &msg) {
  int major = 0, minor = 0, code = 0;
  long value = 0;
  // The status line: "IAMP/%d.%d %d"; the reason phrase is not kept.
  if (msg.number(5, &value)) major = static_cast<int>(value);
  size_t dot = msg.find(".");
  if (dot != std::string_view::npos && msg.number(dot + 1, &value)) minor = static_cast<int>(value);
  size_t blank = msg.find(" ");
  if (blank != std::string_view::npos && msg.number(blank, &value)) code = static_cast<int>(value);
  (void)major;
  (void)minor;
  long cseq = 0;
  if (!msg.numberAfter("CSeq:", &cseq)) {
    SE_BREAK(IAMP_TAG "[_parseServerFeedback] not found 'CSeq:' in buffer!\n");
    hexdump(IAMP_TAG "[_parseServerFeedback] error buffer", msg.text);
    return;
  }
  const int seq = static_cast<int>(cseq);
  SE_LOG(7, IAMP_TAG "[_parseServerFeedback] seqid=%d.\n", seq);
  int reqCode;
  {
    McMutex_lock(&m->lock);
    SeIampRequest *r = findBySeqLocked(m, seq);
    // A PAUSE, RESUME or VOLUME sent before the ADD was answered took the record's CSeq; the
    // ADD's reply still names the sound by its id, which was the ADD's CSeq. Without it the mix
    // id would never be known and the sound could never be removed.
    if (!r)
      for (SeIampRequest *q = m->head; q && !r; q = q->next)
        if ((q->flags & 1) && q->soundId == seq && q->mixId == -1 && q->status == 1) {
          r = q;
          r->seq = seq;
          r->code = SE_IAMPCMD_ADD;
        }
    reqCode = r ? r->code : -1;
    McMutex_unlock(&m->lock);
  }
  if (reqCode < 0) return;
  SE_LOG(7, IAMP_TAG "[_parseServerFeedback] seqid=%d, cmd=%d.\n", seq, reqCode);
  const bool ok = code == 200;
  switch (reqCode) {
    case SE_IAMPCMD_SETUP:
      if (ok) parseCmdSetup(m, msg);
      setStatus(m, seq, ok ? 4 : 5);
      break;
    case SE_IAMPCMD_ADD: {
      if (!ok) {
        McMutex_lock(&m->lock);
        if (SeIampRequest *r = findBySeqLocked(m, seq)) {
          r->status = 5;
          r->mixId = -1;
        }
        McMutex_unlock(&m->lock);
        break;
      }
      long mix = 0;
      if (!msg.numberAfter("MixID:", &mix, true)) {
        SE_BREAK(IAMP_TAG "[_parseServerFeedback] not found 'MixID:' in ADD/REPLACE COMMAND!\n");
        break;
      }
      SE_LOG(7, IAMP_TAG "[_parseServerFeedback] important. client sound=0x%x, correspond server mixid=%d\n", seq,
             static_cast<int>(mix));
      callOwner(m, seq, 4);
      bool deferred = false;
      McMutex_lock(&m->lock);
      if (SeIampRequest *r = findBySeqLocked(m, seq)) {
        r->status = 2;
        r->mixId = static_cast<int>(mix);
        r->flags = static_cast<uint8_t>((r->flags & 1) | (1u << 1));
      }
      for (int i = 0; i < m->deferredCount; ++i) deferred = deferred || m->deferred[i].soundId == seq;
      McMutex_unlock(&m->lock);
      // A REMOVE asked before the mix id was known goes out now that the sound can be named.
      if (deferred) seIampManager_flushDeferred(m);
      break;
    }
    case SE_IAMPCMD_PAUSE:
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_PAUSE failed!\n");
        break;
      }
      setStatus(m, seq, 3);
      callOwner(m, seq, 5);
      break;
    case SE_IAMPCMD_PAUSE_ALL:
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_PAUSE_ALL failed!\n");
        setStatus(m, seq, 5);
        break;
      }
      seIampManager_player(m, 3);
      markAll(m, 2, 3, 5);
      setStatus(m, seq, 4);
      break;
    case SE_IAMPCMD_RESUME:
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_RESUME failed!\n");
        break;
      }
      // A paused player is resumed too, so the resumed sound is heard again.
      if (seIampManager_player(m, 9) == 2) seIampManager_player(m, 4);
      setStatus(m, seq, 2);
      callOwner(m, seq, 6);
      break;
    case SE_IAMPCMD_RESUME_ALL:
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_RESUME_ALL failed!\n");
        setStatus(m, seq, 5);
        break;
      }
      if (seIampManager_player(m, 9) == 2) seIampManager_player(m, 4);
      markAll(m, 3, 2, 6);
      setStatus(m, seq, 4);
      break;
    case SE_IAMPCMD_VOLUME:
      if (!ok) SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_VOLUME failed!\n");
      break;
    case SE_IAMPCMD_REMOVE: {
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_REMOVE failed! sound:0x%x\n", seq);
        break;
      }
      int mix = -1;
      McMutex_lock(&m->lock);
      if (SeIampRequest *r = findBySeqLocked(m, seq)) {
        r->status = 4;
        mix = r->mixId;
        if (r->flags & 1) r->flags = static_cast<uint8_t>((r->flags & 1) | (2u << 1));
      }
      McMutex_unlock(&m->lock);
      SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_REMOVE sound:0x%x, correspond mixid:%d [0]\n", seq, mix);
      callOwner(m, seq, 7);
      break;
    }
    case SE_IAMPCMD_REMOVE_ALL:
      if (!ok) {
        SE_LOG(7, IAMP_TAG "[_parseServerFeedback] SE_IAMPCMD_REMOVE_ALL failed!\n");
        setStatus(m, seq, 5);
        break;
      }
      seIampManager_player(m, 3);
      markAll(m, 0, 4, 7);
      setStatus(m, seq, 4);
      break;
    case SE_IAMPCMD_GET_PARAMETER: setStatus(m, seq, ok ? 4 : 5); break;
    default:
      SE_BREAK(IAMP_TAG "[_parseServerFeedback] unknown cmd=%d, seqid=%d\n", reqCode, seq);
      break;
  }
}

void parseAnnounce(seIampManager *m, const Reader &msg) {
  const size_t at = msg.findNoCase("MixID:");
  long mix = 0;
  if (at == std::string_view::npos || !msg.number(at + 6, &mix)) {
    SE_BREAK(IAMP_TAG "[_parseAnnounce] not found 'MixID:' in announce buffer!\n");
    hexdump(IAMP_TAG "[_parseAnnounce] error buffer", msg.text);
    return;
  }
  SE_LOG(7, IAMP_TAG "[_parseAnnounce] ANNOUNCE cmd, mixId:%d\n", static_cast<int>(mix));
  long state = 0;
  const size_t s = msg.find("state=", at);
  if (s == std::string_view::npos || !msg.number(s + 6, &state) || state != 0) return;
  McMutex_lock(&m->lock);
  for (SeIampRequest *r = m->head; r; r = r->next)
    if ((r->flags & 1) && r->mixId == mix) {
      r->status = 4;
      break;
    }
  McMutex_unlock(&m->lock);
}

void parseCommand(seIampManager *m, std::string_view text) {
  const Reader msg{text};
  const size_t at = msg.find("IAMP/");
  if (at == std::string_view::npos) {
    sdk_printf("assert failed! ");
    sdk_printf(IAMP_TAG "[_parseCommand] buffer is incorrect\n");
    hexdump(IAMP_TAG "[_parseCommand] buffer is incorrect", text);
    return;
  }
  long major = -1, minor = -1;
  const bool hasMajor = msg.number(at + 5, &major);
  size_t dot = at + 5;
  while (dot < text.size() && std::isdigit(static_cast<unsigned char>(text[dot]))) ++dot;
  const bool hasMinor = hasMajor && dot < text.size() && text[dot] == '.' && msg.number(dot + 1, &minor);
  if (!hasMinor || major != 1 || minor != 1) {
    SE_BREAK(IAMP_TAG "[_parseCommand] protocol version(client:%d.%d, server:%d.%d) does not match! ignore buffer.\n", 1,
             1, static_cast<int>(major), static_cast<int>(minor));
    seIampManager_pageEvent(3);
    return;
  }
  if (text.substr(0, 5) == "IAMP/") {
    parseServerFeedback(m, msg);
  } else if (text.substr(0, 5) == "ANNOU") {
    parseAnnounce(m, msg);
  } else {
    sdk_printf("assert failed! ");
    sdk_printf(IAMP_TAG "[_parseCommand] unknown buffer\n");
    hexdump(IAMP_TAG "[_parseCommand] unknown buffer", text);
  }
}

void parseCommands(seIampManager *m, std::string_view payload) {
  size_t from = 0;
  for (;;) {
    const size_t end = payload.find("\r\n\r\n", from);
    if (end == std::string_view::npos) return;
    parseCommand(m, payload.substr(from, end - from));
    from = end + 4;
  }
}

// The eight-digit length field; false when it is not eight decimal digits.
bool frameLength(const char *field, int *out) {
  int v = 0;
  for (int i = 0; i < 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(field[i]))) return false;
    v = v * 10 + (field[i] - '0');
  }
  *out = v;
  return true;
}

int formatRemove(char *b, size_t n, const Texts &t, const SeIampRequest &r, int seq) {
  return std::snprintf(b, n,
                       "REMOVE iamp://%s/mixaudio %s\r\nMixId: %d\r\nFadeOutTime:%d\r\nEndVolumeSize:%d\r\nCSeq: "
                       "%d\r\nSession: %s\r\n\r\n",
                       t.server, kIampVersion, r.mixId, t.fadeOut, t.endVolume, seq, t.session);
}
int formatPause(char *b, size_t n, const Texts &t, const SeIampRequest &r, int seq) {
  return std::snprintf(b, n, "PAUSE iamp://%s/mixaudio %s\r\nMixId: %d\r\nFadeOutTime:%d\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                       t.server, kIampVersion, r.mixId, t.fadeOut, seq, t.session);
}
int formatResume(char *b, size_t n, const Texts &t, const SeIampRequest &r, int seq) {
  return std::snprintf(b, n, "RESUME iamp://%s/mixaudio %s\r\nMixId: %d\r\nFadeInTime:%d\r\nCSeq: %d\r\nSession: %s\r\n\r\n",
                       t.server, kIampVersion, r.mixId, t.fadeIn, seq, t.session);
}
int formatVolume(char *b, size_t n, const Texts &t, const SeIampRequest &r, int seq) {
  return std::snprintf(b, n,
                       "VOLUME iamp://%s/mixaudio?codingform=1 %s\r\nMixId: %d\r\nFadeTime:%d\r\nVolumeSize: %d\r\nCSeq: "
                       "%d\r\nSession: %s\r\n\r\n",
                       t.server, kIampVersion, r.mixId, r.fadeIn, r.volume, seq, t.session);
}

}  // namespace

int seIampProtocol_formatSetup(char *out, int size, const char *server, int cseq, const char *boxIp) {
  return std::snprintf(out, static_cast<size_t>(size),
                       "SETUP iamp://%s/mixaudio?codingform=1 %s\r\nCSeq:%d\r\nTransport:MP2T/AVP/TCP;unicast;destination=%s;"
                       "port=%d\r\n\r\n",
                       server, kIampVersion, cseq, boxIp, 0);
}

int seIampManager_sendCmdSetup(seIampManager *m) {
  if (!started(m)) IAMP_FAIL();
  uint32_t words[8] = {};
  using Ioctl = int (*)(int, void *);
  void **netdev = static_cast<void **>(sdk_getModuleOps("netdev"));
  if (netdev && netdev[0]) reinterpret_cast<Ioctl>(netdev[0])(4, words);
  const int seq = seIampManager_nextSeq(m);
  SeIampRes *t = m->transport;
  if (!t || !t->sendSetup || t->sendSetup(t, seq, words[0]) != 1) return 0;
  return pushShort(m, SE_IAMPCMD_SETUP, seq);
}

int seIampManager_sendCmdAdd(seIampManager *m, int soundId) {
  bool ok = soundId != 0 && started(m) && setUp(m);
  SeIampRequest r;
  if (ok && !seIampManager_copyRequest(m, soundId, &r)) {
    SE_LOG(7, IAMP_TAG "[_sendCmdRemove] impl = %d\n", soundId);
    SE_BREAK(IAMP_TAG "[_sendCmdRemove] impl not match!\n");
    return 0;
  }
  if (ok) {
    const Texts t = texts(m);
    char buffer[2048];
    const int n = std::snprintf(buffer, sizeof buffer,
                                "ADD iamp://%s/mixaudio %s\r\nUrl:%s\r\nFadeInTime:%d\r\nStartVolumeSize:%d\r\nVolumeSize:%d\r\n"
                                "Loop:%d\r\nCSeq:%d\r\nSession:%s\r\n\r\n",
                                t.server, kIampVersion, r.url, r.fadeIn, r.startVolume, r.volume, r.loop, soundId, t.session);
    seIampManager_player(m, 13, 1);
    ok = n > 0 && n < static_cast<int>(sizeof buffer) && send(m, buffer, n);
  } else {
    sdk_printf("%s(%ld) : failed return!\n", __FILE__, static_cast<long>(__LINE__));
  }
  // An ADD that could not be sent ends the sound: its owner hears 3 at the next reaping.
  if (!ok) {
    McMutex_lock(&m->lock);
    for (SeIampRequest *q = m->head; q; q = q->next)
      if ((q->flags & 1) && q->soundId == soundId && q->code == SE_IAMPCMD_ADD) q->status = 5;
    McMutex_unlock(&m->lock);
  }
  return ok ? 1 : 0;
}

int seIampManager_sendCmdRemove(seIampManager *m, int soundId) {
  if (soundId == 0 || !setUp(m)) IAMP_FAIL();
  SeIampRequest copy;
  if (!seIampManager_copyRequest(m, soundId, &copy)) {
    SE_LOG(7, IAMP_TAG "[_sendCmdRemove] impl = %d\n", soundId);
    SE_BREAK(IAMP_TAG "[_sendCmdRemove] impl not match!\n");
    return 1;
  }
  SE_LOG(7, IAMP_TAG "[_sendCmdRemove] impl = 0x%x, mixid = %d, status = %d.\n", soundId, copy.mixId, copy.status);
  if (copy.status == 4) return 1;
  if (copy.mixId == -1) {
    SE_BREAK(IAMP_TAG "[_sendCmdRemove] mixid=-1!\n");
    seIampManager_addDeferred(m, soundId, SE_IAMPCMD_REMOVE);
    return 0;
  }
  return sendForSound(m, soundId, SE_IAMPCMD_REMOVE, IAMP_TAG "[_sendCmdRemove] impl not match!\n", formatRemove);
}

int seIampManager_sendCmdRemoveAll(seIampManager *m) {
  return sendForAll(m, "REMOVEALL", "FadeOutTime", false, SE_IAMPCMD_REMOVE_ALL);
}
int seIampManager_sendCmdPause(seIampManager *m, int soundId) {
  return sendForSound(m, soundId, SE_IAMPCMD_PAUSE, IAMP_TAG "[_sendCmdPause] impl not match!\n", formatPause);
}
int seIampManager_sendCmdPauseAll(seIampManager *m) {
  return sendForAll(m, "PAUSEALL", "FadeOutTime", false, SE_IAMPCMD_PAUSE_ALL);
}
int seIampManager_sendCmdResume(seIampManager *m, int soundId) {
  return sendForSound(m, soundId, SE_IAMPCMD_RESUME, IAMP_TAG "[_sendCmdResume] impl not match!\n", formatResume);
}
int seIampManager_sendCmdResumeAll(seIampManager *m) {
  return sendForAll(m, "RESUMEALL", "FadeInTime", true, SE_IAMPCMD_RESUME_ALL);
}
int seIampManager_sendCmdvolumeChange(seIampManager *m, int soundId) {
  return sendForSound(m, soundId, SE_IAMPCMD_VOLUME, IAMP_TAG "[_sendCmdvolumeChange] impl not match!\n", formatVolume);
}

int seIampManager_sendCmdHeartbeat(seIampManager *m) {
  if (!started(m) || !setUp(m)) IAMP_FAIL();
  const int seq = seIampManager_nextSeq(m);
  const Texts t = texts(m);
  char buffer[2048];
  const int n = std::snprintf(buffer, sizeof buffer,
                              "GET_PARAMETER iamp://%s/mixaudio %s\r\nCSeq: %d\r\nContent-Type: text/parameters\r\nSession: "
                              "%s\r\n\r\n",
                              t.server, kIampVersion, seq, t.session);
  if (!send(m, buffer, n)) return 0;
  return pushShort(m, SE_IAMPCMD_GET_PARAMETER, seq);
}

int seIampManager_sendCmdTeardown(seIampManager *m) {
  if (!started(m) || !setUp(m)) IAMP_FAIL();
  const int seq = seIampManager_nextSeq(m);
  const Texts t = texts(m);
  char buffer[2048];
  const int n = std::snprintf(buffer, sizeof buffer, "TEARDOWN iamp://%s/mixaudio?codingform=1 %s\r\nSession: %s\r\nCSeq: %d\r\n\r\n",
                              t.server, kIampVersion, t.session, seq);
  const bool ok = send(m, buffer, n);
  seIampManager_setConn(m, 0);
  return ok ? 1 : 0;
}

extern "C" int seIampManager_parseBuffer(seIampManager *m, const char *buffer, int length, int flag) {
  if (!m || !buffer || length <= 0) return 0;
  int c = 0;
  int r = length;
  while (r > 0) {
    if (r <= kFrameHead) break;
    int payload = 0;
    if (std::memcmp(buffer + c, "IAMP", 4) != 0 || !frameLength(buffer + c + 5, &payload)) {
      sdk_printf("assert failed! ");
      sdk_printf(IAMP_TAG "[_parseBuffer] not found IAMP, error!\n");
      ++c;
      --r;
      continue;
    }
    if (r - kFrameHead < payload) break;
    const char type = buffer[c + 4];
    const char *data = buffer + c + kFrameHead;
    if (type == '1') {
      parseCommands(m, std::string_view(data, static_cast<size_t>(payload)));
    } else if (type == '2') {
      SeIampRes *p = m->player;
      if (p && p->write) p->write(p, data, payload);
    }
    c += kFrameHead + payload;
    r -= kFrameHead + payload;
  }
  if (flag) seIampManager_flushDeferred(m);
  return length - r;
}
