// The VOD server session client. Its procedures run inside the RTSP manager's request and
// event handling (under the manager's lock); the live clients are kept in a set under a lock of
// their own, so a user record handed in by a hook is checked before it is used.
#include "seachange_client.h"
#include "vod_shared_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "m_player_entries.h"
#include "protocol_mgr.h"
#include "rtsp_util.h"
#include "sdk_ini_ms.h"
#include "sdk_print.h"
#include "sdk_time.h"
#include "vod_bridge.h"
#include "vod_common.h"
#include "vod_porting.h"

#define CLIENT_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

using U = uintptr_t;

constexpr const char *kDefaultUserAgent = "Duruv VA-1000";
constexpr uint32_t kFlagIp = 1u;
constexpr size_t kIdSize = 64;
constexpr size_t kValueMax = 127;
constexpr size_t kHeaderValueMax = 256;
constexpr int kRateIoctl = 12;
constexpr int kRateWindow = 1;

enum Status { kForward = 102, kBackward = 101, kPause = 103, kStop = 106, kPlay = 107 };
enum PlayerPrim { kPrimPlayAt = 4, kPrimPause = 5, kPrimResume = 6, kPrimSpeed = 8 };
enum PageCode { kPlaySuccess = 5205, kPlayFailed = 5206, kProgramBegin = 5209, kProgramEnd = 5210 };

struct SeaChangeUser;

struct SeaChangeClient {
  char deviceId[kIdSize];
  char smartcardId[kIdSize];
  char homeId[kIdSize];
  char transport[kIdSize];
  uint32_t serviceGroup;
  uint32_t purchaseId;
  int32_t longLink;
  int32_t firstPlay;
  uint32_t resumeCseq;
  uint32_t seekCseq;
  RtspMgr *manager;
  int32_t clientIndex;
  int32_t flag_wait_get_parameter;
  const char *userAgent;  // into userAgentText, or null for the default line
  int32_t clientTimeout;
  int32_t setupDone;
  uint32_t flags;
  char userAgentText[kHeaderValueMax];
  SeaChangeUser *user;
};

// The record the hook record carries: it names its client.
struct SeaChangeUser {
  RtspMgr *manager;
  int32_t clientIndex;
  SeaChangeClient *client;
};

std::mutex g_lock;
std::set<SeaChangeUser *> g_users;
SeaChangeUser *g_last = nullptr;

using vodutil::now;

// The live client of a user record; with a null record the client created last. Called with
// g_lock held, which keeps the client from being deleted while a value hook uses it (the
// manager's procedures never take g_lock, so it may be held around manager calls).
SeaChangeClient *clientOf(void *user) {
  auto *u = user ? static_cast<SeaChangeUser *>(user) : g_last;
  return u && g_users.count(u) ? u->client : nullptr;
}

RtspRequest *requestOf(SeaChangeClient *me) { return rtsp_mgr_get_request(me->manager, me->clientIndex); }
RtspSessionInfo *infoOf(SeaChangeClient *me) { return rtsp_mgr_get_info(me->manager); }

void addLine(SeaChangeClient *me, const std::string &line) {
  rtsp_request_add_header(requestOf(me), line.c_str(), static_cast<int>(line.size()));
}
void addCseqOnly(SeaChangeClient *me) { rtsp_request_add_cseq(requestOf(me)); }
int addCseq(SeaChangeClient *me) { return rtsp_request_add_cseq(requestOf(me)); }
void addSession(SeaChangeClient *me) { rtsp_request_add_session(requestOf(me)); }
void addUserAgent(SeaChangeClient *me) {
  addLine(me, std::string("User-Agent: ") + (me->userAgent ? me->userAgent : kDefaultUserAgent) + "\r\n");
}
void endLines(SeaChangeClient *me) { addLine(me, "\r\n"); }

// Characters a header value may carry: no line ends or other control characters, which would
// let an outside text (a URL parameter, a page's seek text) start header lines of its own.
std::string headerSafe(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  return out;
}

// The value of a received header (at most kHeaderValueMax characters), empty when absent.
std::string header(SeaChangeClient *me, const char *name) {
  const char *v = rtsp_request_get_header(requestOf(me), name, ':');
  if (!v) return {};
  const size_t n = strnlen(v, kHeaderValueMax);
  std::string out(v, n);
  const size_t end = out.find_first_of("\r\n");
  if (end != std::string::npos) out.resize(end);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}
bool hasHeader(SeaChangeClient *me, const char *name) { return rtsp_request_get_header(requestOf(me), name, ':') != nullptr; }

// The text behind `key` up to the next `stop` or the end; empty when the key is missing.
bool valueBehind(std::string_view text, std::string_view key, char stop, std::string *out) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = text.substr(at + key.size());
  *out = std::string(rest.substr(0, rest.find(stop)));
  return true;
}

// A decimal number that must make up the whole text (blanks around allowed).
bool wholeNumber(const std::string &text, long *out) {
  const char *p = text.c_str();
  while (*p == ' ') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char *end = nullptr;
  const long v = std::strtol(p, &end, 10);
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}
// The leading decimal number of a text; 0 when it does not start with one.
long leadingNumber(const char *text) {
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return 0;
  return std::strtol(text, nullptr, 10);
}
bool leadingNumberOf(const char *text, long *out) {
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  *out = std::strtol(text, nullptr, 10);
  return true;
}

// Decimal digits read back as hexadecimal digits (4567 -> 0x4567).
uint32_t decimalAsHex(uint32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", value);
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
}

uint8_t qamCode(const std::string &text) {
  long v = 0;
  if (!wholeNumber(text, &v)) return 3;
  switch (v) {
    case 16: return 1;
    case 32: return 2;
    case 64: return 3;
    case 256: return 5;
    default: return 3;
  }
}

int vodType(SeaChangeClient *me) {
  int32_t t = 0;
  rtsp_info_get_property(infoOf(me), RTSP_INFO_PROP_VOD_TYPE, &t);
  return t;
}
RtspPlayTime playTime(SeaChangeClient *me) {
  RtspPlayTime t{};
  rtsp_info_get_property(infoOf(me), RTSP_INFO_PROP_PLAY_TIME, &t);
  return t;
}
void storePlayTime(SeaChangeClient *me, const RtspPlayTime &t) {
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_PLAY_TIME, reinterpret_cast<U>(&t));
}
int ownerWord(SeaChangeClient *me) { return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<U>(me->manager))); }
void toPage(SeaChangeClient *me, int code, int detail) { rtsp_mgr_send_to_page(me->manager, RTSP_PAGE_MESSAGE, code, detail); }

// --- the request procedures ----------------------------------------------------------------

constexpr const char *kUrlNames[] = {"transport", "ServiceFrequency", "ServiceGroup", "smartcard-id",
                                     "device-id", "home-id",          "purchase-id"};

void readUrlParameters(SeaChangeClient *me, char *url) {
  me->deviceId[0] = me->smartcardId[0] = me->homeId[0] = '\0';
  me->serviceGroup = 101;
  me->purchaseId = 0;
  const std::string_view text(url);
  size_t cut = std::string_view::npos;
  for (const char *name : kUrlNames) {
    const std::string key = std::string(name) + "=";
    const size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    cut = std::min(cut, at);
    std::string value(text.substr(at + key.size()));
    value = value.substr(0, std::min(value.find('&'), kValueMax));
    const auto storeText = [&](char *field) {
      const std::string safe = headerSafe(value).substr(0, kIdSize - 1);
      std::memcpy(field, safe.c_str(), safe.size() + 1);
    };
    const std::string_view n(name);
    if (n == "transport") storeText(me->transport);
    else if (n == "smartcard-id") storeText(me->smartcardId);
    else if (n == "device-id") storeText(me->deviceId);
    else if (n == "home-id") storeText(me->homeId);
    else if (n == "ServiceGroup") me->serviceGroup = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (n == "purchase-id") me->purchaseId = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  }
  // The request target keeps nothing from the character before the first parameter on.
  if (cut != std::string_view::npos) url[cut > 0 ? cut - 1 : 0] = '\0';
}

int procDescribe(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  addCseqOnly(me);
  addLine(me, "Accept:application/sdp\r\n");
  return 0;
}

int procSetup(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  RtspSessionInfo *info = infoOf(me);
  char *url = info->url;
  me->longLink = std::strstr(url, "Longlink=no") ? 0 : 1;
  if (std::strstr(url, "transport=dvb")) {
    me->flags &= ~kFlagIp;
  } else if (std::strstr(url, "transport=ip") || std::strstr(url, "MP2T/AVP/UDP")) {
    me->flags |= kFlagIp;
    protocol_mgr_reset_data_buffer();
  }
  addCseqOnly(me);
  addUserAgent(me);
  if (me->longLink) {
    addLine(me, "Tianshan-Version: 1.0\r\n");
  } else {
    readUrlParameters(me, url);
    addLine(me, "Transport: MP2T/DVBC/QAM;unicast\r\n");
    addLine(me, "Tianshan-Version: 1.0\r\n");
    addLine(me, "TianShan-ServiceGroup: " + std::to_string(me->serviceGroup) + "\r\n");
    std::string appData = "TianShan-AppData: ";
    if (me->smartcardId[0]) appData += std::string("smartcard-id=") + me->smartcardId + ";";
    if (me->deviceId[0]) appData += std::string("device-id=") + me->deviceId + ";";
    if (me->homeId[0]) appData += std::string("home-id=") + me->homeId + ";";
    if (me->purchaseId) appData += "purchase-id=" + std::to_string(me->purchaseId) + ";";
    addLine(me, appData + "\r\n");
  }
  endLines(me);
  me->setupDone = 0;
  return 0;
}

void tellRate(int scale) {
  const int sample = vod_av_sample(kRateWindow);
  vod_av_ioctl(sample, kRateIoctl, static_cast<U>(static_cast<intptr_t>(scale)));
}

int procPlay(void *ctx, int event, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  const int type = vodType(me);
  const RtspPlayTime t = playTime(me);
  const int cseq = addCseq(me);
  addSession(me);
  addUserAgent(me);
  const int scale = event == RTSP_EVENT_PLAY_FORWARD ? 7 : event == RTSP_EVENT_PLAY_BACKWARD ? -7 : 1;
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_SCALE, static_cast<U>(static_cast<intptr_t>(scale)));
  RtspTimeWithText position{};
  char seek[sizeof t.seek_position + 1] = {};
  std::memcpy(seek, t.seek_position, sizeof t.seek_position);
  string_to_time_fmt_in(seek, &position.time, RTSP_TIME_TEXT_ROOM + sizeof position.room);
  if (type == RTSP_VOD_TYPE_NPT || type == RTSP_VOD_TYPE_CLOCK) {
    char line[160] = {};
    if (event == RTSP_EVENT_PLAY_SEEK) {
      const RtspTimeFmt &p = position.time;
      if (p.kind == RTSP_TIME_TEXT) {
        const std::string text = headerSafe(reinterpret_cast<const char *>(&p.value));
        std::snprintf(line, sizeof line, "Range: %.120s", text.c_str());
      } else if (p.kind == RTSP_TIME_DATE) {
        std::snprintf(line, sizeof line, "Range: clock=%4d%02d%02dT%02d%02d%02dZ", p.year, p.month, p.day, p.hour,
                      p.minute, p.second);
      } else if (p.kind == RTSP_TIME_NPT) {
        std::snprintf(line, sizeof line, "Range: npt=%d-", p.value);
      }
      if (line[0]) addLine(me, std::string(line) + "\r\n");
    } else if (me->firstPlay) {
      addLine(me, type == RTSP_VOD_TYPE_NPT ? "Range: npt=0-\r\n" : "Range: now\r\n");
    }
  }
  addLine(me, "Scale: " + std::to_string(scale) + ".0\r\n");
  endLines(me);
  me->firstPlay = 0;
  if (event == RTSP_EVENT_PLAY_SEEK) me->seekCseq = static_cast<uint32_t>(cseq);
  if (event == RTSP_EVENT_RESUME) me->resumeCseq = static_cast<uint32_t>(cseq);
  if ((me->flags & kFlagIp) && scale != 1) tellRate(scale);
  return cseq;
}

int procPause(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  const int cseq = addCseq(me);
  addSession(me);
  addUserAgent(me);
  endLines(me);
  return cseq;
}

int procClose(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  if (!me->setupDone) return -1;
  const int cseq = addCseq(me);
  addSession(me);
  endLines(me);
  return cseq;
}

int procGetParameter(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  me->flag_wait_get_parameter = 1;
  const int cseq = addCseq(me);
  addSession(me);
  addLine(me, "Content-Type: text/parameter\r\n");
  const int type = vodType(me);
  const char *body = type == RTSP_VOD_TYPE_NPT     ? "presentation_state Position Scale"
                     : type == RTSP_VOD_TYPE_CLOCK ? "BcastPos scale presentation_state"
                                                   : nullptr;
  // The body ends the message: exactly Content-Length bytes follow the empty line, so nothing
  // is left over to be read as the start of another message. Other VOD types ask for nothing.
  if (body) {
    addLine(me, "Content-Length: " + std::to_string(std::strlen(body)) + "\r\n\r\n" + body);
  } else {
    endLines(me);
  }
  return cseq;
}

int procOptions(void *ctx, int, U, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  const int cseq = addCseq(me);
  addLine(me, "Session: 0\r\n");
  addUserAgent(me);
  endLines(me);
  return cseq;
}

// --- the answers ---------------------------------------------------------------------------

void setSessionFromAnswer(SeaChangeClient *me) {
  std::string session = header(me, "Session");
  if (session.empty()) return;
  session = session.substr(0, session.find(';'));
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_SESSION, reinterpret_cast<U>(session.c_str()));
}

// How long one second of the heartbeat cycle lasts: 1000 ms, shorter for tests that count a
// session's heartbeats ("vod-heartbeat-second-ms").
U heartbeatSecondMs() {
  const long long ms = sdk_ini_getMs("vod-heartbeat-second-ms", 1000);
  return ms > 0 ? static_cast<U>(ms) : 1000u;
}

// What both deliveries' answers set first: protocol, status, time kinds, session, heartbeat.
void setupCommon(SeaChangeClient *me, int protocol) {
  RtspSessionInfo *info = infoOf(me);
  rtsp_info_set_property(info, RTSP_INFO_PROP_PROTOCOL, static_cast<U>(protocol));
  rtsp_info_set_property(info, RTSP_INFO_PROP_STATUS, kPlay);
  const int type = vodType(me);
  if (type == RTSP_VOD_TYPE_NPT || type == RTSP_VOD_TYPE_CLOCK) {
    RtspPlayTime t = playTime(me);
    const uint32_t kind = type == RTSP_VOD_TYPE_NPT ? RTSP_TIME_NPT : RTSP_TIME_DATE;
    t.start_time.time.kind = kind;
    t.present_time.time.kind = kind;
    storePlayTime(me, t);
  }
  setSessionFromAnswer(me);
  (void)hasHeader(me, "Tianshan-ClientTimeout");
  const int timeout = me->clientTimeout > 0 ? me->clientTimeout : SEACHANGE_DEFAULT_TIMEOUT;
  rtsp_info_set_property(info, RTSP_INFO_PROP_HEART_TIME, static_cast<U>(timeout) * heartbeatSecondMs());
  // The heartbeats count from the answer on.
  rtsp_mgr_set_heart_event(me->manager, RTSP_EVENT_GET_PARAMETER, 0);
}

int setupAnswerIp(SeaChangeClient *me) {
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_URL, reinterpret_cast<U>("*"));
  setupCommon(me, VOD_PROTOCOL_IP_TS);
  if (!hasHeader(me, "Transport")) {
    CLIENT_LOG("[VOD]have no found Tianshan-Transport");
    return -1;
  }
  const std::string transport = header(me, "Transport");
  if (transport.find("MP2T/AVP/UDP") == std::string::npos) {
    CLIENT_LOG("[VOD]have no found MP2T/AVP/UDP;unicast");
    return -1;
  }
  std::string destination, port;
  valueBehind(transport, "destination=", ';', &destination);
  TsPlayerOpenParam open{};
  open.connect_mode = TS_CONNECT_UDP;
  if (valueBehind(transport, "client_port=", ';', &port)) {
    long number = 0;
    if (!wholeNumber(port, &number) || number <= 0 || number > 65535) {
      // A port the box cannot listen on: there is no stream to wait for.
      CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT] bad client_port \"%.32s\"\n", port.c_str());
      toPage(me, UVO_VOD_CONNECT_FAILED_CODE, 0);
      return -1;
    }
    open.local_port = static_cast<int32_t>(number);
    open.owner_module = TS_OWNER_MODULE_RTSP;
  }
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<U>(&open));
  toPage(me, UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0);
  return 0;
}

int setupAnswerDvb(SeaChangeClient *me) {
  setupCommon(me, VOD_PROTOCOL_DVB);
  RtspDvbInfo dvb{};
  rtsp_info_get_property(infoOf(me), RTSP_INFO_PROP_PLAY_INFO, &dvb);
  if (!hasHeader(me, "Tianshan-Transport")) {
    CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]have no found Tianshan-Transport");
    return -1;
  }
  const std::string transport = header(me, "Tianshan-Transport");
  if (transport.find("MP2T/DVBC/QAM") == std::string::npos) {
    CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]have no found MP2T/DVBC/QAM");
    return -1;
  }
  std::string program, frequency, qam;
  long number = 0;
  dvb.service_id = valueBehind(transport, "program-number=", ';', &program) && wholeNumber(program, &number)
                       ? static_cast<uint16_t>(number)
                       : 0;
  dvb.frequency = valueBehind(transport, "frequency=", ';', &frequency) && wholeNumber(frequency, &number) && number >= 0
                      ? decimalAsHex(static_cast<uint32_t>(number / 100))
                      : 0;
  dvb.qam_mode = valueBehind(transport, "qam-mode=", ';', &qam) ? qamCode(qam) : 0;
  dvb.symbol_rate = decimalAsHex(68750);
  dvb.pmt_pid = 0;
  rtsp_info_set_property(infoOf(me), RTSP_INFO_PROP_PLAY_INFO, reinterpret_cast<U>(&dvb));
  toPage(me, UVO_VOD_PREPAREPLAY_SUCCESS_CODE, 0);
  return 0;
}

void playAnswer(SeaChangeClient *me) {
  RtspSessionInfo *info = infoOf(me);
  int32_t scale = 1;
  rtsp_info_get_property(info, RTSP_INFO_PROP_SCALE, &scale);
  const int status = scale >= 2 ? kForward : scale < 0 ? kBackward : kPlay;
  int speed = scale;
  const std::string scaleText = header(me, "Scale");
  char *end = nullptr;
  const double answered = std::strtod(scaleText.c_str(), &end);
  if (!scaleText.empty() && end != scaleText.c_str()) speed = static_cast<int>(answered);
  rtsp_info_set_property(info, RTSP_INFO_PROP_SPEED, static_cast<U>(static_cast<intptr_t>(speed)));
  rtsp_info_set_property(info, RTSP_INFO_PROP_STATUS, static_cast<U>(status));
  if (hasHeader(me, "Range")) {
    const std::string range = header(me, "Range");
    RtspPlayTime t = playTime(me);
    bool moved = false;
    std::string value;
    if (t.start_time.time.kind == RTSP_TIME_NPT && valueBehind(range, "npt=", ';', &value)) {
      long present = 0;
      if (leadingNumberOf(value.c_str(), &present)) {
        t.present_time.time.value = static_cast<int32_t>(present);
        const size_t dash = value.find('-');
        long last = 0;
        if (dash != std::string::npos && leadingNumberOf(value.c_str() + dash + 1, &last)) {
          t.end_time.time.kind = RTSP_TIME_NPT;
          t.end_time.time.value = static_cast<int32_t>(last);
          t.duration = static_cast<int32_t>(last);
          CLIENT_LOG("time_info->duration = %d", t.duration);
        }
        moved = true;
      }
    } else if (t.start_time.time.kind == RTSP_TIME_DATE && valueBehind(range, "clock=", ';', &value)) {
      string_to_time_fmt_in(value.c_str(), &t.present_time.time, RTSP_TIME_TEXT_ROOM + sizeof t.present_time.room);
      moved = true;
    }
    // A Range of another unit leaves the play time as it was.
    if (moved) {
      t.base_time = now();
      t.pause_time = 0;
      storePlayTime(me, t);
    }
  }
  rtsp_info_proc(info, RTSP_INFO_EVENT_PLAY, 0, 0);
  if ((me->flags & kFlagIp) && hasHeader(me, "CSeq")) {
    const auto cseq = static_cast<uint32_t>(leadingNumber(header(me, "CSeq").c_str()));
    if (cseq == me->resumeCseq) {
      PTL_Event(PTL_MODULE_TS_PLAYER, kPrimResume, 0, ownerWord(me));
    } else if (cseq == me->seekCseq) {
      PTL_Event(PTL_MODULE_TS_PLAYER, kPrimPlayAt, static_cast<U>(static_cast<intptr_t>(speed)), ownerWord(me));
    } else {
      PTL_Event(PTL_MODULE_TS_PLAYER, kPrimSpeed, static_cast<U>(static_cast<intptr_t>(speed)), ownerWord(me));
    }
  }
  VodSendMsgToPage(kPlaySuccess, 0);
}

void pauseAnswer(SeaChangeClient *me) {
  RtspSessionInfo *info = infoOf(me);
  rtsp_info_set_property(info, RTSP_INFO_PROP_STATUS, kPause);
  rtsp_info_set_property(info, RTSP_INFO_PROP_SPEED, 0);
  RtspPlayTime t = playTime(me);
  t.pause_time = now();
  storePlayTime(me, t);
  if (me->flags & kFlagIp) PTL_Event(PTL_MODULE_TS_PLAYER, kPrimPause, 0, ownerWord(me));
}

void getParameterAnswer(SeaChangeClient *me) {
  RtspSessionInfo *info = infoOf(me);
  RtspSdpLines lines{};
  rtsp_info_get_property(info, RTSP_INFO_PROP_SDP_LINES, &lines);
  RtspPlayTime t = playTime(me);
  for (int i = 0; i < lines.count && i < RTSP_SDP_MAX_LINES; ++i) {
    if (!lines.lines[i]) continue;
    const std::string line(lines.lines[i], strnlen(lines.lines[i], lines.lengths[i]));
    CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]sdp_line %s,%d.", line.c_str(), i);
    std::string value;
    char first[64] = {}, second[64] = {};
    if (valueBehind(line, "ition:", '\0', &value)) {
      rtsp_util_split_range(value.c_str(), first, second, sizeof first);
      long present = 0;
      if (leadingNumberOf(first, &present)) {
        t.present_time.time.value = static_cast<int32_t>(present);
        CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]to npt_time = %d", t.present_time.time.value);
      }
      long last = 0;
      if (second[0] && leadingNumberOf(second, &last)) {
        t.end_time.time.value = static_cast<int32_t>(last);
        t.duration = static_cast<int32_t>(last);
      }
    } else if (valueBehind(line, "castPos:", '\0', &value)) {
      rtsp_util_split_range(value.c_str(), first, second, sizeof first);
      string_to_time_fmt_in(first, &t.present_time.time, RTSP_TIME_TEXT_ROOM + sizeof t.present_time.room);
    } else if (valueBehind(line, "le:", '\0', &value)) {
      const char *p = value.c_str();
      while (*p == ' ') ++p;
      char *end = nullptr;
      const double scale = std::strtod(p, &end);
      if (end != p) rtsp_info_set_property(info, RTSP_INFO_PROP_SPEED, static_cast<U>(static_cast<intptr_t>(scale)));
    }
  }
  if (t.pause_time == 0) t.base_time = now();
  storePlayTime(me, t);
}

void announce(SeaChangeClient *me) {
  RtspSessionInfo *info = infoOf(me);
  const std::string param = header(me, "TianShan-NoticeParam");
  const std::string notice = header(me, "TianShan-Notice");
  CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]proc ANNOUNCE: Get TianShan-Param info like this: %s\r\n", param.c_str());
  CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]proc ANNOUNCE: Get TianShanNotice info like this: %s\r\n", notice.c_str());
  rtsp_info_set_property(info, RTSP_INFO_PROP_NOTICE_PARAM, reinterpret_cast<U>(param.c_str()));
  rtsp_info_set_property(info, RTSP_INFO_PROP_NOTICE, reinterpret_cast<U>(notice.c_str()));
  VodSendMsgToPage(UVO_VOD_USER_EXCEPTION_CODE, SEACHANGE_ANNOUNCE_DETAIL);
  // A notice of kind 1 (its leading number) whose number at the seventh character says which.
  long kind = 0, which = 0;
  if (leadingNumberOf(notice.c_str(), &kind) && kind == 1 && notice.size() > 6 &&
      leadingNumberOf(notice.c_str() + 6, &which) && (which == 1 || which == 2)) {
    if (which == 1) {
      CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]proc ANNOUNCE: send UVO_VOD_PROGRAM_END to page\r\n");
      VodSendMsgToPage(kProgramEnd, 0);
    } else {
      CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT]proc ANNOUNCE: send UVO_VOD_PROGRAM_BEGIN to page\r\n");
      VodSendMsgToPage(kProgramBegin, 0);
    }
    rtsp_info_set_property(info, RTSP_INFO_PROP_STATUS, 0);
    rtsp_info_set_property(info, RTSP_INFO_PROP_SPEED, 0);
  }
  std::string npt;
  long seconds = 0;
  if (valueBehind(param, "npt=", ';', &npt) && leadingNumberOf(npt.c_str(), &seconds)) {
    RtspPlayTime t = playTime(me);
    t.present_time.time.value = static_cast<int32_t>(seconds);
    storePlayTime(me, t);
  }
}

int procGeneral(void *ctx, int event, U p1, U) {
  auto *me = static_cast<SeaChangeClient *>(ctx);
  RtspSessionInfo *info = infoOf(me);
  switch (event) {
    case RTSP_EVENT_CONNECTED:
      if (p1 == 0) {
        rtsp_mgr_send_event(me->manager, RTSP_EVENT_SETUP, static_cast<U>(me->clientIndex), 0);
        rtsp_info_set_property(info, RTSP_INFO_PROP_PROTOCOL, VOD_PROTOCOL_DVB);
        me->firstPlay = 1;
      }
      return 0;
    case RTSP_EVENT_SETUP_OK:
      if (me->flags & kFlagIp) {
        setupAnswerIp(me);
      } else {
        setupAnswerDvb(me);
      }
      me->setupDone = 1;
      return 0;
    case RTSP_EVENT_PLAY_OK: playAnswer(me); return 0;
    case RTSP_EVENT_PAUSE_OK: pauseAnswer(me); return 0;
    case RTSP_EVENT_GET_PARAMETER_OK:
      getParameterAnswer(me);
      me->flag_wait_get_parameter = 0;
      CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT] me->flag_wait_get_parameter = 0");
      return 0;
    case RTSP_EVENT_UPDATE_TIME:
      if (!me->flag_wait_get_parameter) {
        CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT] %d if rtsp_mgr_send_event RTSP_EVENT_GET_PARAMETER", event);
        rtsp_mgr_send_event(me->manager, RTSP_EVENT_GET_PARAMETER, 0, 0);
        me->flag_wait_get_parameter = 1;
      } else {
        CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT] %d else RTSP_EVENT_UPDATE_TIME", event);
      }
      return 0;
    case RTSP_EVENT_RESP_ERROR:
      setSessionFromAnswer(me);
      if (static_cast<intptr_t>(p1) > 0) VodSendMsgToPage(UVO_VOD_USER_EXCEPTION_CODE, static_cast<int>(p1));
      return 0;
    case RTSP_EVENT_ANNOUNCE: announce(me); return 0;
    case RTSP_EVENT_SERVER_SET_PARAMETER:
      if (header(me, "x-Info") == "\"CLOSE\"") VodSendMsgToPage(kPlayFailed, 0);
      return 0;
    case RTSP_EVENT_CLOSED:
      rtsp_info_set_property(info, RTSP_INFO_PROP_STATUS, kStop);
      rtsp_info_proc(info, RTSP_INFO_EVENT_STOP, 0, 0);
      return 0;
    default: return 0;
  }
}

// The VOD module's configured heartbeat cycle (its property 1618), 0 when it has none.
int moduleTimeout() {
  auto *object = static_cast<VodObject *>(brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT));
  int32_t value = 0;
  if (object && object->module.getProperty && object->module.instance)
    object->module.getProperty(object->module.instance, SEACHANGE_PROP_CLIENT_TIMEOUT, &value);
  return value;
}

// The configured User-Agent (configuration item 262 through the DVB SI manager), or none.
void readUserAgent(SeaChangeClient *me) {
  me->userAgent = nullptr;
  void *si = vod_dvb_get_si_handle();
  if (!si) return;
  uintptr_t field = SEACHANGE_USER_AGENT_ITEM;
  if (vod_dvb_get_si_property(si, SEACHANGE_SI_CONFIG_PROPERTY, &field) != 0) return;
  if (field == SEACHANGE_USER_AGENT_ITEM || field == 0) return;
  const std::string text = headerSafe(std::string_view(reinterpret_cast<const char *>(field),
                                                       strnlen(reinterpret_cast<const char *>(field), kHeaderValueMax - 1)));
  if (text.empty()) return;
  std::memcpy(me->userAgentText, text.c_str(), text.size() + 1);
  me->userAgent = me->userAgentText;
}

}  // namespace

extern "C" int seachange_client_new(VodProjectHooks *hooks, RtspMgr *manager) {
  if (!hooks || !manager) return -1;
  auto *me = new (std::nothrow) SeaChangeClient{};
  auto *user = new (std::nothrow) SeaChangeUser{};
  if (!me || !user) {
    delete me;
    delete user;
    return -1;
  }
  me->manager = user->manager = manager;
  me->user = user;
  user->client = me;
  readUserAgent(me);
  const int configured = moduleTimeout();
  me->clientTimeout = configured > 0 ? configured : SEACHANGE_DEFAULT_TIMEOUT;
  RtspClientDesc d{};
  d.context = me;
  d.default_port = SEACHANGE_DEFAULT_PORT;
  d.heart_event = RTSP_EVENT_GET_PARAMETER;
  d.describe = procDescribe;
  d.setup = procSetup;
  d.play = procPlay;
  d.pause = procPause;
  d.close = procClose;
  d.get_parameter = procGetParameter;
  d.options = procOptions;
  d.general = procGeneral;
  const int index = rtsp_mgr_add_client(manager, &d);
  if (index < 0) {
    // The manager keeps its first client; this one is not made.
    CLIENT_LOG("[VOD][SEACHANGE_NEW][CLIENT] rtsp_mgr_add_client failed\n");
    delete me;
    delete user;
    return -1;
  }
  me->clientIndex = user->clientIndex = index;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_users.insert(user);
    g_last = user;
  }
  hooks->plugin = user;
  hooks->context = user;
  hooks->getProperty = seachange_client_get_value;
  hooks->setProperty = seachange_client_set_value;
  hooks->event = nullptr;
  return 0;
}

extern "C" int seachange_client_delete(VodProjectHooks *hooks) {
  if (!hooks) return -1;
  auto *user = static_cast<SeaChangeUser *>(hooks->context ? hooks->context : hooks->plugin);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!user || !g_users.erase(user)) return -1;
    if (g_last == user) g_last = nullptr;
  }
  SeaChangeClient *me = user->client;
  rtsp_mgr_remove_client(me->manager, me->clientIndex);
  delete me;
  delete user;
  hooks->context = nullptr;
  hooks->plugin = nullptr;
  return 0;
}

extern "C" int seachange_client_get_value(void *user, int property, void *out) {
  std::lock_guard<std::mutex> hold(g_lock);
  SeaChangeClient *me = clientOf(user);
  if (!me) return 0;
  switch (property) {
    case SEACHANGE_PROP_NOTICE:
    case SEACHANGE_PROP_NOTICE_PARAM:
      if (out)
        rtsp_mgr_info_get_property(me->manager,
                                   property == SEACHANGE_PROP_NOTICE ? RTSP_INFO_PROP_NOTICE : RTSP_INFO_PROP_NOTICE_PARAM, out);
      return 1;
    case SEACHANGE_PROP_CLIENT_TIMEOUT:
      if (out) *static_cast<int32_t *>(out) = me->clientTimeout ? me->clientTimeout : SEACHANGE_DEFAULT_TIMEOUT;
      return 1;
    default: return 1;
  }
}

extern "C" int seachange_client_set_value(void *user, int property, uintptr_t value) {
  std::lock_guard<std::mutex> hold(g_lock);
  SeaChangeClient *me = clientOf(user);
  if (!me) return 0;
  if (property == SEACHANGE_PROP_CLIENT_TIMEOUT) me->clientTimeout = static_cast<int32_t>(value);
  return 1;
}

extern "C" void *seachange_client_last(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_last;
}

extern "C" void seachange_client_fill_module_neighbours(VodModuleNeighbours *neighbours) {
  if (!neighbours) return;
  neighbours->seachangeClientNew = [](void *rtsp, VodProjectHooks *hooks) {
    return seachange_client_new(hooks, static_cast<RtspMgr *>(rtsp));
  };
  neighbours->seachangeClientDelete = [](void *plugin) {
    VodProjectHooks hooks{};
    hooks.plugin = plugin;
    return seachange_client_delete(&hooks);
  };
}

extern "C" void seachange_client_fill_sub_players(MPlayerSubPlayers *entries) {
  if (!entries) return;
  entries->sessionClientNew = [](VodProjectHooks *project, void *rtsp) {
    return seachange_client_new(project, static_cast<RtspMgr *>(rtsp));
  };
  entries->sessionClientDelete = seachange_client_delete;
}
