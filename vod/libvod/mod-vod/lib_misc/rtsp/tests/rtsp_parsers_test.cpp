// The readers of server headers and bodies on the codec's line list, each fed by a canned
// reception: ranges, SeaChange-Transport, text/parameters through both readers, notices, the
// CLOSE reason, the SDP channel, and the bounded copies.
#include "rtsp_parsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "../../tests/log_lines.h"
#include "rtsp_test_owner.h"

namespace {

using rtsptest::reply;
using libmisctest::countLines;
using sdktest::Capture;


// Gives each case a fresh codec that has received one reply, so the tests can call the readers
// directly on its lines.
class RtspReaders : public rtsptest::RtspTest {
 protected:
  // A codec whose line list holds the lines of one 200 reply with these headers (and body).
  void load(const std::string &headers, const std::string &body = "") {
    // A test may load many times; the previous codec is closed here and the last one by the
    // fixture's TearDown.
    if (codec_) rtsp_close(codec_);
    // The owner is reset before the codec is opened, since the check below expects exactly one
    // event.
    owner_ = rtsptest::CannedOwner{};
    open();
    rtsp_add_header(codec_, "\r\n");
    // A request has to be waiting for the reply to match. The first request of a new codec carries
    // CSeq 2, hence reply(2, ...) below.
    rtsp_send_describe(codec_, nullptr);
    std::string h = headers;
    // The length goes among the headers, before the blank line that reply() adds, and only when
    // there is a body.
    if (!body.empty()) h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    ASSERT_EQ(receive(reply(2, h) + body), 0);
    ASSERT_EQ(owner_.events.size(), 1u);
    // Forgets what connecting and receiving logged, so later counts cover the reader's own lines.
    Capture::clear();
  }
};

// The result tells only whether a Range header was found: an unsupported unit or unreadable start
// still gives 0, leaves the record alone and logs a line. X-Range must not be taken for Range.
TEST_F(RtspReaders, Ranges) {
  struct Case {
    const char *line;
    int result;
    double start, end;  // the record starts as {-1, -1}
    const char *log;
  };
  const Case cases[] = {
      {"Range: npt=12.5-\r\n", 0, 12.5, -1, nullptr},
      {"Range: npt=0-3600.25\r\n", 0, 0, 3600.25, nullptr},
      {"Range: npt=.5-7\r\n", 0, 0.5, 7, nullptr},
      {"Range: clock=20120506T070809Z-\r\n", 0, -1, -1, "[RTSP]Range hdr: only support npt time right now."},
      {"Range: smpte=0:10:00-\r\n", 0, -1, -1, "[RTSP]Range hdr: only support npt time right now."},
      {"Range: npt=now-\r\n", 0, -1, -1, "[RTSP]Range hdr: error read start time."},
      {"Range: npt\r\n", 0, -1, -1, "[RTSP]Range hdr: error read start time."},
      {"X-Range: npt=1-2\r\n", -1, -1, -1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    load(c.line);
    // With -1 in both fields an open end shows: "npt=12.5-" sets start to 12.5 and leaves end at
    // -1.
    RtspRange range{-1, -1};
    EXPECT_EQ(rtsp_get_range(codec_, &range), c.result);
    EXPECT_DOUBLE_EQ(range.start, c.start);
    EXPECT_DOUBLE_EQ(range.end, c.end);
    if (c.log) {
      EXPECT_EQ(countLines(c.log), 1);
    }
  }
}

TEST_F(RtspReaders, SeaChangeTransport) {
  struct Case {
    const char *line;
    rtsp_sea_transport_t want;  // the record starts with 7 in every field
    int result;
    const char *log;
  };
  // The rows show that order, spaces and letter case of the parameter names do not matter. An
  // empty value or an unknown name is logged and skipped, and reading goes on with the next
  // parameter.
  const Case cases[] = {
      {"SeaChange-Transport: transport-stream-id=11;program-number=22;frequency=3990000;qam-mode=64;symbol-rate=6875\r\n",
       {11, 22, 3990000, 64, 6875, 1}, 0, nullptr},
      {"SeaChange-Transport: symbol-rate=6875; qam-mode=256;  frequency=1; Program-Number=5 ;transport-stream-id=9\r\n",
       {9, 5, 1, 256, 6875, 1}, 0, nullptr},
      {"SeaChange-Transport: frequency=;qam-mode=64\r\n", {7, 7, 7, 64, 7, 1}, 0,
       "[RTSP]rtsp_sea_transport_t hdr: error read frequency."},
      {"SeaChange-Transport: colour=blue;program-number=3\r\n", {7, 3, 7, 7, 7, 1}, 0,
       "[RTSP]rtsp_sea_transport_t hdr: unknown parameter."},
      {"Transport: MP2T/H2221/UDP;unicast;client_port=5000;destination=10.0.0.1\r\n", {7, 7, 7, 7, 7, 1}, -1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    load(c.line);
    // The sixth field is 1 here, and with it a plain Transport header is refused with -1. The same
    // header is accepted further down, where the field is 0.
    rtsp_sea_transport_t t{7, 7, 7, 7, 7, 1};
    EXPECT_EQ(rtsp_get_sea_transport(codec_, &t), c.result);
    // Compares the whole record at once, so a field the header did not give must still hold its 7.
    EXPECT_EQ(0, std::memcmp(&t, &c.want, sizeof t));
    if (c.log) {
      EXPECT_EQ(countLines(c.log), 1);
    }
  }
  load("Transport: MP2T/H2221/UDP;unicast;client_port=5000;destination=10.0.0.1\r\n");
  rtsp_sea_transport_t plain{7, 7, 7, 7, 7, 0};
  EXPECT_EQ(rtsp_get_sea_transport(codec_, &plain), 0);
  // From a plain Transport header the client port lands in program_number: client_port=5000 gives
  // 5000.
  EXPECT_EQ(plain.program_number, 5000u);
  // The other reader refuses the very same line and record.
  EXPECT_EQ(rtsp_get_transport(codec_, &plain), -1);
  load("Transport: RTP/AVP;client_port=6000\r\n");
  plain.program_number = 1;
  EXPECT_EQ(rtsp_get_sea_transport(codec_, &plain), 0);
  EXPECT_EQ(plain.program_number, 1u) << "no ';' behind the port: unchanged";
}

// The same body goes through two readers that fill different fields: one works on the codec's
// received lines, the other on a cursor over the raw text.
TEST_F(RtspReaders, TextParametersThroughBothReaders) {
  const std::string body = "presentation_state: playing\nposition: 120.5-3600.0\nscale: 2.0\n";
  load("Content-Type: text/parameters\r\n", body);
  RtspTextParameters fromLines{};
  EXPECT_EQ(rtsp_get_text_parameters(codec_, &fromLines), 0);
  // This reader keeps whole seconds of the start only: "120.5-3600.0" becomes 120.
  EXPECT_EQ(fromLines.position, 120u);
  ASSERT_NE(fromLines.state_text, nullptr);
  EXPECT_STREQ(fromLines.state_text, "playing");
  EXPECT_DOUBLE_EQ(fromLines.scale, 2.0);
  EXPECT_EQ(countLines("[RTSP]SeaChange VOD, position = 120"), 1);

  RtspTextParameters fromBody{};
  RtspCursor cursor = rtsp_cursor(body.data(), body.size());
  EXPECT_EQ(rtsp_parse_text_parameters(&fromBody, &cursor), 0);
  EXPECT_EQ(fromBody.state, RTSP_STATE_PLAYING);
  // The cursor reader keeps the fraction and the end of the range as well.
  EXPECT_DOUBLE_EQ(fromBody.position_start, 120.5);
  EXPECT_DOUBLE_EQ(fromBody.position_end, 3600.0);
  EXPECT_DOUBLE_EQ(fromBody.scale, 2.0);

  // Five lines end in LF and each is logged once: three known names with values that cannot be
  // read, and two unknown names, speed and state. The sixth line has no LF.
  const std::string odd = "presentation_state: paused\nposition: x\nscale:\nspeed: 1\nstate: ready\nscale: 4";
  // Filled beforehand to show that a value that cannot be read leaves the field as it was.
  RtspTextParameters kept{};
  kept.state = RTSP_STATE_READY;
  kept.scale = 1.5;
  kept.position_start = 9;
  cursor = rtsp_cursor(odd.data(), odd.size());
  rtsp_parse_text_parameters(&kept, &cursor);
  EXPECT_EQ(kept.state, RTSP_STATE_READY);
  EXPECT_DOUBLE_EQ(kept.scale, 1.5) << "the last line has no LF and is not read";
  EXPECT_DOUBLE_EQ(kept.position_start, 9);
  EXPECT_EQ(countLines("[RTSP]TextParameters body: error read presentation_state."), 1);
  EXPECT_EQ(countLines("[RTSP]TextParameters body: error read position."), 1);
  EXPECT_EQ(countLines("[RTSP]TextParameters body: error read scale."), 1);
  EXPECT_EQ(countLines("[RTSP]TextParameters body: unknown parameter."), 2);

  // A wrong content type and a missing one both give -1 and differ only in the logged line. Each
  // load clears the capture, so each count starts from zero.
  load("Content-Type: application/sdp\r\n");
  EXPECT_EQ(rtsp_get_text_parameters(codec_, &fromLines), -1);
  EXPECT_EQ(countLines("can't find 'text/parameters'"), 1);
  load("CSeq-Extra: 1\r\n");
  EXPECT_EQ(rtsp_get_text_parameters(codec_, &fromLines), -1);
  EXPECT_EQ(countLines("can't find 'Content-Type'"), 1);
}

TEST_F(RtspReaders, NoticesAndEachLookupFindsItsOwnHeader) {
  struct Case {
    const char *lines;
    int result, code;
  };
  // A notice header with a code that is not recognised, such as 1234, still gives result 0, with
  // code 0. In the third row End-of-Stream stands in the NoticeParam line and must not count as
  // the notice.
  const Case cases[] = {
      {"SeaChange-Notice: 2101 End-of-Stream Reached\r\n", 0, RTSP_NOTICE_END_OF_STREAM},
      {"x-notice: 2104 \"Start-of-Stream Reached\" event-date=20120506T070809Z\r\n", 0, RTSP_NOTICE_START_OF_STREAM},
      {"SeaChange-NoticeParam: End-of-Stream\r\nx-notice: 5402 Client Session Terminated\r\n", 0, 0},
      {"SeaChange-Notice: 1234 Other\r\n", 0, 0},
      {"Other: End-of-Stream\r\n", -1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    load(c.lines);
    // No row expects -5, so the check proves that the reader sets code even when it returns -1.
    int code = -5;
    EXPECT_EQ(rtsp_get_notice(codec_, &code), c.result);
    EXPECT_EQ(code, c.code);
  }
  // The longer name comes first and begins with the shorter one, so a lookup that compared only
  // the beginning would return the wrong line.
  load("TianShan-NoticeParam: npt=100;scale=1\r\nTianShan-Notice: End-of-Stream\r\n");
  EXPECT_STREQ(rtsp_get_header(codec_, "TianShan-Notice", ':'), "End-of-Stream");
  EXPECT_STREQ(rtsp_get_header(codec_, "TianShan-NoticeParam", ':'), "npt=100;scale=1");
}

// x-Info gives the reason itself unless it says CLOSE; then x-Reason is read. The result is 1 in
// every row, so only the text shows whether a reason was found.
TEST_F(RtspReaders, CloseReasonAndItsBound) {
  struct Case {
    const char *lines;
    const char *reason;  // what the zeroed text holds afterwards
  };
  // A value that is a lone quote empties the text. CLOSE without x-Reason, or x-Reason without
  // x-Info, leaves it untouched.
  const Case cases[] = {
      {"x-Info: \"CLOSE\"\r\nx-Reason: \"User Requested Teardown\"\r\n", "User Requested Teardown"},
      {"x-Info: \"Session Timeout\"\r\n", "Session Timeout"},
      {"x-Info: \"CLOSE\"\r\n", "unchanged"},
      {"x-Info: \"\r\n", ""},
      {"x-Info: \"CLOSE\"\r\nx-Reason: \"\r\n", ""},
      {"x-Reason: \"R\"\r\n", "unchanged"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    load(c.lines);
    char text[64] = "unchanged";
    EXPECT_EQ(rtsp_get_close_reason(codec_, text, sizeof text), 1);
    EXPECT_STREQ(text, c.reason);
  }
  load("x-Info: \"CLOSE\"\r\nx-Reason: \"a long reason that does not fit\"\r\n");
  char small[8];
  // Filling the buffer with 'x' makes a missing terminator visible. Of its 8 bytes, 7 hold "a long
  // " and the last holds the NUL.
  std::memset(small, 'x', sizeof small);
  rtsp_get_close_reason(codec_, small, sizeof small);
  EXPECT_STREQ(small, "a long ");
}

// The result is 1 with both frequency and pid found, 0 with the frequency alone and -1 with
// neither. The frequency comes back times ten: 3990 becomes 39900.
TEST_F(RtspReaders, SdpChannelAndLocation) {
  load("Content-Type: application/sdp\r\n", "v=0\r\na=x-frequency:3990\r\na=x-pid:101\r\n");
  uint32_t frequency = 0, pid = 0;
  EXPECT_EQ(rtsp_get_sdp_channel(codec_, &frequency, &pid), 1);
  EXPECT_EQ(frequency, 39900u);
  EXPECT_EQ(pid, 101u);
  load("Content-Type: application/sdp\r\n", "v=0\r\na=x-frequency:4190\r\n");
  // A marker value: the SDP has no pid line, so 7 must survive.
  pid = 7;
  EXPECT_EQ(rtsp_get_sdp_channel(codec_, &frequency, &pid), 0);
  EXPECT_EQ(frequency, 41900u);
  EXPECT_EQ(pid, 7u);
  load("Location: rtsp://other.example/movie\r\n");
  EXPECT_EQ(rtsp_get_sdp_channel(codec_, &frequency, &pid), -1);
  EXPECT_STREQ(rtsp_get_location(codec_), "rtsp://other.example/movie");
}

TEST_F(RtspReaders, BoundedCopiesOfSessionAndRange) {
  load("Session: 1234567890;timeout=60\r\nRange: npt=0-7200\r\n",
       "v=0\r\na=range:npt=0-3600\r\n");
  // Room for 15 characters and the NUL. The session value is copied with its parameters, so
  // "1234567890;timeout=60" is cut after "1234567890;time".
  char text[16];
  EXPECT_EQ(rtsp_copy_session(codec_, text, sizeof text), 1);
  EXPECT_STREQ(text, "1234567890;time");
  // The last argument picks the source and the part: 2 gives the end from the Range header, 1 the
  // end from the SDP a=range line, and 0 the whole SDP range without "npt=".
  EXPECT_EQ(rtsp_copy_range(codec_, text, sizeof text, 2), 0);
  EXPECT_STREQ(text, "7200");
  EXPECT_EQ(rtsp_copy_range(codec_, text, sizeof text, 1), 0);
  EXPECT_STREQ(text, "3600");
  EXPECT_EQ(rtsp_copy_range(codec_, text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "0-3600");
  load("Range: npt\r\n");
  // Old text shows the difference between two failures: a Range value that is too short empties
  // the buffer, while a missing Session header, below, leaves it alone and returns 0.
  std::strcpy(text, "old");
  rtsp_copy_range(codec_, text, sizeof text, 2);
  EXPECT_STREQ(text, "") << "a value of three characters is shorter than its offset";
  load("CSeq-Only: 1\r\n");
  std::strcpy(text, "old");
  EXPECT_EQ(rtsp_copy_session(codec_, text, sizeof text), 0);
  EXPECT_STREQ(text, "old");
}

}  // namespace
