// The RTSP message codec. One connection record per codec: a 6,145-byte data area (2,048
// bytes of send area, 4,096 of receive area and the terminating zero behind them), the lines
// of the last received message, the extra lines of the next request and 64 pending requests.
//
// Received text is outside input: every read stays inside [read_pos, recv_start + received),
// lines are found with memchr (NUL bytes inside the text are kept as bytes), and a message
// that cannot be completed inside the receive area empties it with a parse failure.
//
// Runs on the owner's thread only (the RTSP client's); no lock.
#include "rtsp_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mc_mem.h"
#include "protocol_mgr.h"
#include "rtsp_log.h"
#include "sdk_ini.h"
#include "sdk_print.h"
#include "vod_shared_helpers.h"

namespace {

constexpr int kDataArea = RTSP_SEND_AREA + RTSP_RECV_AREA + 1;
constexpr const char *kDefaultUserAgent =
    "User-Agent: RealMedia Player Version 6.0.9.1235 (linux-2.0-libc6-i386-gcc2.95)";

// The request and answer a builder writes.
struct Builder {
  const char *method;
  RtspOperation op;
};

// A reply's operation to the event a 200 gives.
struct OkEvent {
  RtspOperation op;
  RtspCodecEvent event;
};
constexpr OkEvent kOkEvents[] = {
    {RTSP_OP_TEARDOWN, RTSP_EV_TEARDOWN_OK},   {RTSP_OP_DESCRIBE, RTSP_EV_DESCRIBE_OK},
    {RTSP_OP_SETUP, RTSP_EV_SETUP_OK},         {RTSP_OP_PLAY, RTSP_EV_PLAY_OK},
    {RTSP_OP_OPTIONS, RTSP_EV_OPTIONS_OK},     {RTSP_OP_PAUSE, RTSP_EV_PAUSE_OK},
    {RTSP_OP_GET_PARAMETER, RTSP_EV_GET_PARAMETER_OK}, {RTSP_OP_SET_PARAMETER, RTSP_EV_SET_PARAMETER_OK},
    {RTSP_OP_VALIDATE, RTSP_EV_VALIDATE_OK},
};

// Server requests by the method that opens their first line.
struct ServerRequest {
  std::string_view method;
  int status;
};
constexpr ServerRequest kServerRequests[] = {
    {"SET_PARAMETER", RTSP_STATUS_SET_PARAMETER},
    {"ANNOUNCE", RTSP_STATUS_ANNOUNCE},
    {"OPTIONS", RTSP_STATUS_OPTIONS},
    {"REDIRECT", RTSP_STATUS_REDIRECT},
};

using vodutil::startsWithNoCase;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The leading decimal number of the text (after blanks), saturated at INT32_MAX; -1 without
// digits.
int64_t leadingNumber(std::string_view text) {
  text = skipBlanks(text);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
  }
  return value;
}

bool stunEnabled() {
  const char *v = sdk_ini_getString("vod-use-ut-stun");
  return v && std::string_view(v) == "yes";
}

bool isServerRequest(int status) { return status >= RTSP_STATUS_SET_PARAMETER && status <= RTSP_STATUS_REDIRECT; }

// The status a message's first line gives: a reply's three digits (0 when they are not three
// digits), a server request's code, or 999.
int lineStatus(std::string_view line) {
  if (line.substr(0, 8) == "RTSP/1.0") {
    if (line.size() < 12 || line[8] != ' ') return 0;
    int value = 0;
    for (int i = 9; i < 12; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
      value = value * 10 + (line[i] - '0');
    }
    return value;
  }
  for (const auto &r : kServerRequests)
    if (line.substr(0, r.method.size()) == r.method) return r.status;
  return RTSP_STATUS_UNKNOWN;
}

char *copyText(std::string_view text) {
  auto *copy = static_cast<char *>(protocol_mgr_calloc(1, text.size() + 1));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void freeText(char *&text) {
  if (text) protocol_mgr_free(text);
  text = nullptr;
}

int countLines(char *const *list) {
  int n = 0;
  while (n < RTSP_MAX_LINES && list[n]) ++n;
  return n;
}

void clearList(char **list) {
  for (int i = 0; i < RTSP_MAX_LINES && list[i]; ++i) freeText(list[i]);
}

void event(RtspCodec *codec, int ev, intptr_t p1) {
  if (codec->event) codec->event(codec->user_data, ev, p1, 0);
}

// ---- Logging of the text that goes out and comes in ----

// One line of a request or a reply as the log shows it: a Session header's value and any
// Authorization line are never written out.
void logLine(const char *direction, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (startsWithNoCase(line, "Authorization")) {
    RTSP_LOG("[RTSP]%s <hidden>\n", direction);
  } else if (startsWithNoCase(line, "Session")) {
    const size_t colon = line.find(':');
    const int n = static_cast<int>(colon == std::string_view::npos ? line.size() : colon);
    RTSP_LOG("[RTSP]%s %.*s: <hidden>\n", direction, n, line.data());
  } else {
    RTSP_LOG("[RTSP]%s %.*s\n", direction, static_cast<int>(std::min<size_t>(line.size(), 512)), line.data());
  }
}

void logText(const char *direction, std::string_view text) {
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    if (!line.empty() && line != "\r") logLine(direction, line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// ---- The send area ----

char *sendArea(RtspConn *c) { return c->data; }

bool appendSend(RtspConn *c, std::string_view text) {
  if (c->to_send + static_cast<int64_t>(text.size()) > RTSP_SEND_AREA - 1) {
    RTSP_LOG("[RTSP]error,insuffer send buffer\n");
    return false;
  }
  std::memcpy(sendArea(c) + c->to_send, text.data(), text.size());
  c->to_send += static_cast<int32_t>(text.size());
  sendArea(c)[c->to_send] = '\0';
  return true;
}

int sendCmd(RtspCodec *codec) {
  RtspConn *c = codec->conn;
  if (c->sent == 0 && c->to_send > 0) logText(">>", std::string_view(sendArea(c), c->to_send));
  while (c->sent < c->to_send) {
    const int r = codec->send ? codec->send(codec->user_data, sendArea(c) + c->sent, c->to_send - c->sent) : -1;
    if (r < 0) {
      c->to_send = c->sent = 0;
      RTSP_LOG("[RTSP]FATAL ERROR-RTSP:RTSP=%d Send Failed=%d at SendCmd!\n", c->socket, r);
      event(codec, RTSP_EV_IO_FAILED, r);
      return -1;
    }
    if (r == 0) return 0;
    c->sent += std::min(r, c->to_send - c->sent);
  }
  const int total = c->to_send;
  c->to_send = c->sent = 0;
  return total;
}

// ---- The receive area ----

char *recvEnd(RtspConn *c) { return c->recv_start + c->received; }

void emptyRecv(RtspConn *c) {
  c->read_pos = c->recv_start;
  c->received = 0;
  c->recv_start[0] = '\0';
}

void resetParse(RtspConn *c) {
  c->parse_state = 0;
  c->content_length = 0;
  c->body_offset = -1;
}

// Moves the unread bytes to the start of the receive area.
void compactRecv(RtspConn *c) {
  const int unread = static_cast<int>(recvEnd(c) - c->read_pos);
  std::memmove(c->recv_start, c->read_pos, unread);
  c->received = unread;
  c->read_pos = c->recv_start;
  c->recv_start[c->received] = '\0';
}

// The next complete line at read_pos without its CR LF; false when no LF follows.
bool peekLine(RtspConn *c, std::string_view &line, size_t &advance) {
  const size_t left = static_cast<size_t>(recvEnd(c) - c->read_pos);
  const char *lf = static_cast<const char *>(std::memchr(c->read_pos, '\n', left));
  if (!lf) return false;
  size_t n = static_cast<size_t>(lf - c->read_pos);
  advance = n + 1;
  if (n > 0 && c->read_pos[n - 1] == '\r') --n;
  line = std::string_view(c->read_pos, n);
  return true;
}

// Appends a copy of the line; -1 when the list is full or memory is short.
int appendLine(RtspConn *c, std::string_view line) {
  const int n = countLines(c->lines);
  if (n >= RTSP_MAX_LINES) {
    RTSP_LOG("[RTSP]error,should not come to here!\n");
    return -1;
  }
  c->lines[n] = copyText(line);
  if (!c->lines[n]) return -1;
  c->lines[n + 1] = nullptr;
  return 0;
}

void readSession(RtspConn *c, std::string_view value) {
  value = skipBlanks(value);
  const size_t end = value.find_first_of(";,");
  std::string_view id = value.substr(0, end);
  while (!id.empty() && isBlank(id.back())) id.remove_suffix(1);
  if (!c->session || std::string_view(c->session) != id) {
    if (c->session) RTSP_LOG("[RTSP] warning: setting NEW session: <hidden>\n");
    freeText(c->session);
    c->session = copyText(id);
  }
  if (end == std::string_view::npos || value[end] != ';') return;
  std::string_view rest = skipBlanks(value.substr(end + 1));
  if (!startsWithNoCase(rest, "timeout")) return;
  rest = skipBlanks(rest.substr(7));
  if (rest.empty() || rest.front() != '=') return;
  const int64_t timeout = leadingNumber(rest.substr(1));
  if (timeout >= 0) c->session_timeout = static_cast<int32_t>(timeout);
}

// The headers the codec itself reads from a message line.
void readHeader(RtspConn *c, std::string_view line, int &status) {
  if (startsWithNoCase(line, "Cseq:")) {
    const int64_t n = leadingNumber(line.substr(5));
    if (n < 0) return;  // a CSeq that does not parse is skipped
    c->recv_cseq = static_cast<uint32_t>(n);
    if (c->recv_cseq != static_cast<uint32_t>(c->cseq) && !isServerRequest(status))
      RTSP_LOG("[RTSP]warning: Cseq mismatch. got %u, assumed %u\n", c->recv_cseq, static_cast<uint32_t>(c->cseq));
  } else if (startsWithNoCase(line, "Content-Length:")) {
    const int64_t n = leadingNumber(line.substr(15));
    c->content_length = n < 0 ? 0 : static_cast<int32_t>(n);
  } else if (startsWithNoCase(line, "Session:")) {
    readSession(c, line.substr(8));
  } else if (startsWithNoCase(line, "x-Client_address:") && stunEnabled()) {
    status = RTSP_STATUS_STUN;
    RTSP_LOG("[RTSP]code from RTSP_STATUS_OK to RTSP_STATUS_STUN for UT stun\n");
  }
}

// Takes a body of content_length bytes at read_pos into the line list, one entry a line (a
// last line without LF included). 0 when the whole body is not there yet, 1 when taken, -1
// on a full list.
int takeBodyLines(RtspConn *c) {
  const int left = static_cast<int>(recvEnd(c) - c->read_pos);
  if (left < c->content_length) return 0;
  std::string_view body(c->read_pos, c->content_length);
  c->read_pos += c->content_length;
  while (!body.empty()) {
    const size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && appendLine(c, line) < 0) return -1;
    if (lf == std::string_view::npos) break;
    body.remove_prefix(lf + 1);
  }
  return 1;
}

// The body path of a message left complete by an earlier call (its first line read as 0).
int parseBody(RtspCodec *codec, int status) {
  RtspConn *c = codec->conn;
  if (c->content_length <= 0) {
    c->has_body = 0;
  } else if (c->content_length >= RTSP_MAX_BODY) {
    RTSP_LOG("[RTSP]warning:msg body too long and igore!\n");
    c->has_body = 0;
    emptyRecv(c);
  } else {
    const int left = static_cast<int>(recvEnd(c) - c->read_pos);
    if (left < c->content_length) return 0;
    freeText(c->body);
    c->body = copyText(std::string_view(c->read_pos, c->content_length));
    if (!c->body) return -1;
    c->read_pos += c->content_length;
    c->has_body = 1;
  }
  const bool keepsCseq = isServerRequest(status) || (status >= 100 && status < 200) ||
                         (status == RTSP_STATUS_STUN && stunEnabled());
  if (!keepsCseq) ++c->cseq;
  rtsp_clear_headers(codec);
  char line[32];
  std::snprintf(line, sizeof line, "CSeq: %d \r\n", c->cseq);
  c->extra[0] = copyText(line);
  c->extra[1] = nullptr;
  // The message is done with: the next call starts a new one.
  resetParse(c);
  return 0;
}

// Parses one message from read_pos: its status, 0 when more text is needed, 999 for an
// unrecognised first line, or -1.
int parseMessage(RtspCodec *codec) {
  RtspConn *c = codec->conn;
  if (c->parse_state == 3) return parseBody(codec, c->message_status);
  std::string_view line;
  size_t advance = 0;
  if (c->parse_state == 0) {
    if (!peekLine(c, line, advance)) return 0;
    c->read_pos += advance;
    freeText(c->status_line);
    c->status_line = copyText(line);
    if (!c->status_line) return -1;
    c->parse_state = 1;
    c->body_offset = -1;
    c->content_length = 0;
    c->recv_cseq = 0;
    c->message_status = lineStatus(c->status_line);
  }
  int &status = c->message_status;
  if (status == RTSP_STATUS_UNKNOWN) return status;
  for (;;) {
    if (c->body_offset >= 0 && c->content_length > 0) {
      // Behind the empty line of a message with a body: the body's lines end the message.
      if (c->content_length >= RTSP_MAX_BODY) {
        RTSP_LOG("[RTSP]warning:msg body too long and igore!\n");
        c->read_pos = recvEnd(c);
        break;
      }
      const int taken = takeBodyLines(c);
      if (taken < 0) return -1;
      if (taken == 0) return c->received >= RTSP_RECV_AREA ? -1 : 0;
      break;
    }
    if (!peekLine(c, line, advance)) {
      // All complete lines are used: the message ends here unless a line is still being
      // completed or it waits for the empty line of a header that announced a body.
      const bool partialLine = c->read_pos < recvEnd(c);
      if (partialLine || (c->body_offset < 0 && c->content_length > 0))
        return c->received >= RTSP_RECV_AREA ? -1 : 0;
      break;
    }
    if (lineStatus(line) != RTSP_STATUS_UNKNOWN) break;  // the next message begins
    c->read_pos += advance;
    if (line.empty()) {
      if (c->body_offset < 0) c->body_offset = static_cast<int32_t>(c->read_pos - c->recv_start);
      continue;
    }
    if (appendLine(c, line) < 0) return -1;
    if (c->body_offset < 0) readHeader(c, line, status);
  }
  c->parse_state = 3;
  c->has_body = 0;
  return status;
}

// A reply names its request by its CSeq: one naming no request sent (neither pending nor the
// last one) answers nothing and is dropped.
bool knownReply(const RtspConn *c) {
  if (c->recv_cseq == 0 || c->recv_cseq == static_cast<uint32_t>(c->cseq)) return true;
  for (const auto &p : c->pending)
    if (p.cseq != 0 && static_cast<uint32_t>(p.cseq) == c->recv_cseq) return true;
  RTSP_LOG("[RTSP]a reply with CSeq %u answers no request: dropped\n", c->recv_cseq);
  return false;
}

// A reply other than a 200 answers its request too: its pending entry is freed (all of them
// for a reply without a CSeq, which is taken for the answer to everything asked so far).
void forgetAnswered(RtspConn *c) {
  for (auto &p : c->pending)
    if (c->recv_cseq == 0 || (p.cseq != 0 && static_cast<uint32_t>(p.cseq) == c->recv_cseq)) p = RtspPending{};
}

// The operation a 200 answers: the pending entry of its CSeq (freed), else the last request.
int replyOperation(RtspConn *c) {
  if (c->recv_cseq != 0) {
    for (auto &p : c->pending) {
      if (p.cseq != 0 && static_cast<uint32_t>(p.cseq) == c->recv_cseq) {
        const int op = p.op;
        p = RtspPending{};
        return op;
      }
    }
  }
  return static_cast<int>(c->current_op);
}

void stateHandle(RtspCodec *codec) {
  const int op = replyOperation(codec->conn);
  RTSP_LOG("[RTSP]rtsp_getList_command() return current_op=%d\n", op);
  for (const auto &row : kOkEvents) {
    if (row.op == op) {
      event(codec, row.event, 0);
      return;
    }
  }
  RTSP_LOG("[RTSP]FATAL ERROR-RTSP:Unknown State=%d at Statehandle\n", op);
}

// Receives into the area behind the bytes already there: the count, 0 for nothing new (or
// fewer than 4 bytes in the area), or a negative result.
int dataRecv(RtspCodec *codec) {
  RtspConn *c = codec->conn;
  const int room = RTSP_RECV_AREA - c->received;
  if (room <= 0 || !codec->recv) return 0;
  int n = codec->recv(codec->user_data, recvEnd(c), room);
  if (n <= 0) return n;
  n = std::min(n, room);
  const std::string_view area(c->recv_start, c->received + n);
  bool complete = area.size() >= 4 && area.substr(area.size() - 4) == "\r\n\r\n";
  if (!complete) {
    for (size_t at = 0; (at = area.find_first_of("Cc", at)) != std::string_view::npos; ++at) {
      if (!startsWithNoCase(area.substr(at), "Content-Length")) continue;
      std::string_view rest = area.substr(at + 14);
      rest = skipBlanks(rest);
      if (!rest.empty() && rest.front() == ':') rest = rest.substr(1);
      if (leadingNumber(rest) > 0) {
        complete = true;
        break;
      }
    }
  }
  if (!complete) return -1;
  c->received += n;
  c->recv_start[c->received] = '\0';
  if (c->received < 4) return 0;
  return n;
}

int sendBuilt(RtspCodec *codec, const Builder &b, const char *url) {
  if (!codec || !codec->conn) {
    RTSP_FAILED_RETURN();
    return -1;
  }
  RtspConn *c = codec->conn;
  char *own = nullptr;
  if (!url) {
    const std::string_view host = c->host ? c->host : "";
    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", c->port);
    std::string_view parts[] = {"rtsp://", host, ":", portText, "/", c->path ? c->path : ""};
    if (!c->path) {
      // No path: the URL as given to rtsp_connect.
      parts[1] = c->url ? c->url : "";
      parts[2] = parts[3] = parts[4] = "";
    }
    size_t n = 0;
    for (auto p : parts) n += p.size();
    own = static_cast<char *>(protocol_mgr_calloc(1, n + 1));
    if (!own) return -1;
    size_t at = 0;
    for (auto p : parts) {
      std::memcpy(own + at, p.data(), p.size());
      at += p.size();
    }
    own[at] = '\0';
    url = own;
  }
  rtsp_send_request(codec, b.method, url);
  if (own) protocol_mgr_free(own);
  c->current_op = b.op;
  if (c->cseq != 0) {
    const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
    for (auto &p : c->pending) {
      if (p.cseq == 0 || now - p.timeMs > RTSP_PENDING_TTL_MS) {
        p = RtspPending{b.op, c->cseq, now};
        break;
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" int rtsp_connect(RtspCodec *codec, const char *url, const UvoIpAddress *address, int port,
                            const char *user_agent) {
  if (!codec || !url) {
    RTSP_FAILED_RETURN();
    return -1;
  }
  auto *c = static_cast<RtspConn *>(protocol_mgr_calloc(1, sizeof(RtspConn)));
  if (!c) return -1;
  std::memset(c, 0, sizeof *c);
  c->data = static_cast<char *>(protocol_mgr_calloc(1, kDataArea));
  if (!c->data) {
    protocol_mgr_free(c);
    return -1;
  }
  std::memset(c->data, 0, kDataArea);
  c->recv_start = c->read_pos = c->data + RTSP_SEND_AREA;
  c->body_offset = -1;
  codec->conn = c;

  std::string_view rest(url);
  if (startsWithNoCase(rest, "rtsp://")) rest.remove_prefix(7);
  c->address = address;
  c->port = port;
  c->url = copyText(rest);
  c->cseq = 1;
  c->user_agent = copyText(user_agent ? user_agent : kDefaultUserAgent);

  const size_t hostEnd = rest.find_first_of(":/");
  c->host = copyText(rest.substr(0, hostEnd));
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) c->path = copyText(rest.substr(slash + 1));
  const bool validPort = port >= 0 && port <= 65535;
  if (!validPort) {
    c->port = RTSP_DEFAULT_PORT;
    if (hostEnd != std::string_view::npos && rest[hostEnd] == ':') {
      const std::string_view digits = rest.substr(hostEnd + 1, std::min<size_t>(slash, rest.size()) - hostEnd - 1);
      const int64_t n = leadingNumber(digits.substr(0, 255));
      if (n >= 0 && n <= 65535) c->port = static_cast<int32_t>(n);
    }
  }
  c->socket = codec->connect ? codec->connect(codec->user_data, address, c->port) : -1;
  if (c->socket < 0) {
    RTSP_LOG("[RTSP] failed to connect to '%s'\n", c->host ? c->host : "");
    return -1;
  }
  c->connected = 1;
  return 0;
}

extern "C" void rtsp_close(RtspCodec *codec) {
  if (!codec) return;
  if (RtspConn *c = codec->conn) {
    if (c->connected && codec->close) codec->close(codec->user_data);
    for (char **text : {&c->host, &c->path, &c->url, &c->user_agent, &c->session, &c->status_line, &c->body})
      freeText(*text);
    clearList(c->lines);
    clearList(c->extra);
    if (c->data) protocol_mgr_free(c->data);
    protocol_mgr_free(c);
    codec->conn = nullptr;
  }
  McMem_free(codec, __FILE__, __LINE__);
}

extern "C" int rtsp_data_recv_ind(RtspCodec *codec) {
  if (!codec || !codec->conn) {
    RTSP_FAILED_RETURN();
    return -1;
  }
  RtspConn *c = codec->conn;
  const int got = dataRecv(codec);
  RTSP_LOG("[RTSP]rtsp_data_recv_ind, rtsp_data_recv: %d\n", got);
  if (got < 0) {
    event(codec, RTSP_EV_IO_FAILED, got);
    return -1;
  }
  if (got > 0) logText("<<", std::string_view(recvEnd(c) - got, got));
  bool handledOk = false;
  bool stop = false;
  while (!stop && (c->read_pos < recvEnd(c) || c->parse_state == 3)) {
    const int status = parseMessage(codec);
    auto resetAll = [c] {
      emptyRecv(c);
      resetParse(c);
    };
    if (status < 0) {
      resetAll();
      event(codec, RTSP_EV_PARSE_FAILED, status);
      return -1;
    }
    switch (status) {
      case 0:
        if (c->received >= RTSP_RECV_AREA && c->parse_state != 3) {
          // A full area from which no message can be completed: it never will be.
          resetAll();
          event(codec, RTSP_EV_PARSE_FAILED, -1);
          return -1;
        }
        stop = true;
        break;
      case RTSP_STATUS_OK:
        compactRecv(c);
        resetParse(c);
        if (!knownReply(c)) break;
        stateHandle(codec);
        if (c->recv_cseq == 0) forgetAnswered(c);
        handledOk = true;
        break;
      case RTSP_STATUS_STUN:
        if (stunEnabled()) {
          RTSP_LOG("[VOD][RTSP][RTSP2] rtsp_data_recv_ind RTSP_STATUS_STUN\n");
          resetAll();
          event(codec, RTSP_EV_STUN, 0);
        } else {
          resetAll();
          event(codec, RTSP_EV_STATUS, status);
          stop = true;
        }
        break;
      case RTSP_STATUS_ANNOUNCE:
        resetAll();
        event(codec, RTSP_EV_ANNOUNCE, 0);
        break;
      case RTSP_STATUS_OPTIONS:
        resetAll();
        event(codec, RTSP_EV_OPTIONS_REQUEST, 0);
        break;
      case RTSP_STATUS_SET_PARAMETER:
        resetAll();
        event(codec, RTSP_EV_SET_PARAMETER_REQUEST, 0);
        stop = true;
        break;
      case RTSP_STATUS_REDIRECT:
        resetAll();
        event(codec, RTSP_EV_REDIRECT, 0);
        stop = true;
        break;
      case RTSP_STATUS_UNKNOWN:
        resetAll();
        stop = true;
        break;
      default:
        resetAll();
        if (!knownReply(c)) break;
        forgetAnswered(c);
        event(codec, RTSP_EV_STATUS, status);
        stop = true;
        break;
    }
    // A status of 0 leaves the message complete for the body path of the next call.
    if (status == 0 && c->parse_state == 3) stop = true;
  }
  // After a 200 the area keeps only the unread text: the start of a message whose rest is
  // still on its way (dropping it would lose that reply).
  if (handledOk) compactRecv(c);
  return 0;
}

extern "C" int rtsp_answer_overdue(RtspCodec *codec, uint64_t timeout_ms) {
  if (!codec || !codec->conn) return 0;
  const uint64_t now = static_cast<uint64_t>(sdk_time_getMs());
  int overdue = 0;
  for (auto &p : codec->conn->pending) {
    if (p.cseq == 0 || now - p.timeMs <= timeout_ms) continue;
    RTSP_LOG("[RTSP]request of CSeq %d unanswered after %llu ms\n", static_cast<int>(p.cseq),
             static_cast<unsigned long long>(now - p.timeMs));
    p = RtspPending{};
    overdue = 1;
  }
  return overdue;
}

#define RTSP_BUILDER(fn, method, op)                                          \
  extern "C" int fn(RtspCodec *codec, const char *url) {                      \
    return sendBuilt(codec, Builder{method, op}, url) < 0 ? -1 : 0;          \
  }
RTSP_BUILDER(rtsp_send_options, "OPTIONS", RTSP_OP_OPTIONS)
RTSP_BUILDER(rtsp_send_describe, "DESCRIBE", RTSP_OP_DESCRIBE)
RTSP_BUILDER(rtsp_send_setup, "SETUP", RTSP_OP_SETUP)
RTSP_BUILDER(rtsp_send_set_parameter, "SET_PARAMETER", RTSP_OP_SET_PARAMETER)
RTSP_BUILDER(rtsp_send_validate, "VALIDATE", RTSP_OP_VALIDATE)
RTSP_BUILDER(rtsp_send_get_parameter, "GET_PARAMETER", RTSP_OP_GET_PARAMETER)
RTSP_BUILDER(rtsp_send_play, "PLAY", RTSP_OP_PLAY)
RTSP_BUILDER(rtsp_send_pause, "PAUSE", RTSP_OP_PAUSE)
RTSP_BUILDER(rtsp_send_teardown, "TEARDOWN", RTSP_OP_TEARDOWN)
RTSP_BUILDER(rtsp_send_ping, "PING", RTSP_OP_PING)
#undef RTSP_BUILDER

extern "C" int rtsp_send_request(RtspCodec *codec, const char *method, const char *url) {
  if (!codec || !codec->conn || !method || !url) {
    RTSP_FAILED_RETURN();
    return -1;
  }
  RtspConn *c = codec->conn;
  {
    const size_t n = std::strlen(method) + std::strlen(url) + 12;
    auto *first = static_cast<char *>(protocol_mgr_calloc(1, n + 1));
    if (!first) return -1;
    std::snprintf(first, n + 1, "%s %s %s\r\n", method, url, "RTSP/1.0");
    appendSend(c, first);
    protocol_mgr_free(first);
  }
  const int count = countLines(c->extra);
  int64_t given = -1;
  for (int i = 0; i < count; ++i) {
    const std::string_view line(c->extra[i]);
    if (line.size() > 4 && line.substr(0, 4) == "CSeq") {
      std::string_view rest = line.substr(4);
      while (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest.front()))) {
        if (rest.front() == '\r' || rest.front() == '\n') break;
        rest.remove_prefix(1);
      }
      given = leadingNumber(rest);
      if (given >= 0) break;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (i == count - 1) {
      if (given < 0) {
        ++c->cseq;
        char line[32];
        std::snprintf(line, sizeof line, "CSeq: %u\r\n", static_cast<uint32_t>(c->cseq));
        appendSend(c, line);
      } else {
        c->cseq = static_cast<int32_t>(given);
      }
    }
    appendSend(c, c->extra[i]);
  }
  rtsp_clear_headers(codec);
  const int r = sendCmd(codec);
  RTSP_LOG("[rtsp_send_request] send length =  %d\n", r);
  return r;
}

extern "C" int rtsp_send_reply_ok(RtspCodec *codec, uint32_t cseq, const char *session) {
  if (!codec || !codec->conn) {
    RTSP_FAILED_RETURN();
    return -1;
  }
  if (session && std::strlen(session) > RTSP_MAX_SESSION_ID) {
    RTSP_LOG("[RTSP]reply refused: a session id of %zu characters\n", std::strlen(session));
    event(codec, RTSP_EV_IO_FAILED, -1);
    return -1;
  }
  char text[512];
  if (session)
    std::snprintf(text, sizeof text, "RTSP/1.0 200 OK\r\nCSeq: %u\r\nSession: %s\r\n\r\n", cseq, session);
  else
    std::snprintf(text, sizeof text, "RTSP/1.0 200 OK\r\nCSeq: %u\r\n\r\n", cseq);
  appendSend(codec->conn, text);
  sendCmd(codec);
  return 0;
}

extern "C" void rtsp_add_header(RtspCodec *codec, const char *line) {
  if (!codec || !codec->conn || !line) {
    RTSP_FAILED_RETURN();
    return;
  }
  RtspConn *c = codec->conn;
  const int n = countLines(c->extra);
  if (n >= RTSP_MAX_LINES) {
    RTSP_LOG("[RTSP]error,too many header lines\n");
    return;
  }
  c->extra[n] = copyText(line);
  c->extra[n + 1] = nullptr;
}

extern "C" void rtsp_remove_header(RtspCodec *codec, const char *prefix) {
  if (!codec || !codec->conn || !prefix) return;
  RtspConn *c = codec->conn;
  const int n = countLines(c->extra);
  const std::string_view p(prefix);
  for (int i = 0; i < n; ++i) {
    if (std::string_view(c->extra[i]).substr(0, p.size()) != p) continue;
    freeText(c->extra[i]);
    std::memmove(&c->extra[i], &c->extra[i + 1], sizeof(char *) * (n - i));
    c->extra[n - 1] = nullptr;
    return;
  }
}

extern "C" void rtsp_clear_headers(RtspCodec *codec) {
  if (codec && codec->conn) clearList(codec->conn->extra);
}

extern "C" void rtsp_clear_recv_headers(RtspCodec *codec) {
  if (codec && codec->conn) clearList(codec->conn->lines);
}

extern "C" const char *rtsp_get_header(RtspCodec *codec, const char *name, char separator) {
  if (!codec || !codec->conn || !name) return nullptr;
  const std::string_view wanted(name);
  for (int i = 0; i < RTSP_MAX_LINES && codec->conn->lines[i]; ++i) {
    const char *line = codec->conn->lines[i];
    const std::string_view text(line);
    if (!startsWithNoCase(text, wanted)) continue;
    std::string_view rest = text.substr(wanted.size());
    if (rest.empty() || rest.front() != separator) rest = skipBlanks(rest);
    if (rest.empty() || rest.front() != separator) continue;
    rest = skipBlanks(rest.substr(1));
    return line + (text.size() - rest.size());
  }
  return nullptr;
}

extern "C" const char *rtsp_get_session(RtspCodec *codec) {
  return codec && codec->conn ? codec->conn->session : nullptr;
}

extern "C" void rtsp_set_session(RtspCodec *codec, const char *id) {
  if (!codec || !codec->conn) return;
  freeText(codec->conn->session);
  if (id) codec->conn->session = copyText(id);
}

extern "C" const char *rtsp_get_url(RtspCodec *codec) { return codec && codec->conn ? codec->conn->url : nullptr; }

extern "C" const char *rtsp_get_body(RtspCodec *codec) {
  return codec && codec->conn && codec->conn->has_body ? codec->conn->body : nullptr;
}

extern "C" const char *rtsp_get_recv_buffer(RtspCodec *codec) {
  return codec && codec->conn ? codec->conn->recv_start : nullptr;
}

extern "C" int rtsp_get_cseq(RtspCodec *codec) { return codec && codec->conn ? codec->conn->cseq : -1; }

extern "C" int rtsp_message_length(const char *text, int length) {
  if (!text || length < 0) return -1;
  const std::string_view all(text, length);
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string_view::npos) return -1;
  const int headerLength = static_cast<int>(end + 4);
  const std::string_view header = all.substr(0, std::min<size_t>(end, RTSP_RECV_AREA - 1));
  int64_t n = -1;
  for (size_t at = 0; (at = header.find_first_of("Cc", at)) != std::string_view::npos; ++at) {
    if (!startsWithNoCase(header.substr(at), "Content-Length")) continue;
    std::string_view rest = header.substr(at + 14);
    while (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest.front())) && rest.front() != '\r' &&
           rest.front() != '\n')
      rest.remove_prefix(1);
    n = leadingNumber(rest);
    break;
  }
  if (n <= 0) return headerLength;
  const int64_t total = headerLength + n;
  return total <= length ? static_cast<int>(total) : -1;
}
