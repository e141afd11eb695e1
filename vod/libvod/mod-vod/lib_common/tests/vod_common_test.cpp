// The VOD common services through their public calls: address and IPv6 texts checked against
// the host's own readers (python3's socket module), URL hosts, date and duration texts, the
// module timers on the test clock, page events through a registered "control" table, the
// check value of a saved file against python3-crcmod, and the bounded text helpers.
#include "vod_common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../../sdk/libsdk/tests/libsdk_test_env.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "mc_mem.h"
#include "sdk_test_clock.h"
#include "sdk_time.h"
#include "vod_porting.h"

namespace {

namespace fs = std::filesystem;
using sdktest::Capture;

// Each text through a python3 expression that prints one line per text.
std::vector<std::string> pythonLines(const std::string &body, const std::vector<std::string> &texts) {
  // Builds a Python list literal. Only the single quote is escaped, so a text with a backslash or
  // a newline would not reach Python unchanged.
  std::string list = "[";
  for (const auto &t : texts) {
    list += "'";
    for (char c : t) list += c == '\'' ? std::string("\\'") : std::string(1, c);
    list += "',";
  }
  list += "]";
  // The body becomes the inside of the for loop, so callers have to indent its lines and use t for
  // the current text.
  const std::string script = "import socket, struct\nfor t in " + list + ":\n" + body;
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's script.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vod_common_check_" + std::to_string(getpid()) + ".py")).string();
  // The temporary stream closes at the end of this statement, so the script is completely written
  // before Python opens it.
  std::ofstream(path) << script;
  std::vector<std::string> lines;
  FILE *pipe = popen((std::string(LIB_COMMON_PYTHON) + " " + path).c_str(), "r");
  // An empty result makes the size checks in the callers fail, so a missing interpreter does not
  // pass unnoticed.
  if (!pipe) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  pclose(pipe);
  std::remove(path.c_str());
  return lines;
}

int countLines(const std::string &needle) {
  int n = 0;
  // Adds 0 or 1 per line, so a line that holds the needle twice still counts once.
  for (const auto &line : Capture::lines()) n += line.find(needle) != std::string::npos;
  return n;
}

// Adds to the temporary directory fixture the undoing of process-wide state, the timer slots and
// the test clock, so that one test cannot affect the next.
class VodCommon : public libsdktest::TempDirTest {
 protected:
  void TearDown() override {
    // The slots are a local array of the timer test and are gone by now, so the module must stop
    // pointing at them.
    VodTimer_useSlots(nullptr);
    sdk_testClock_reset();
    TempDirTest::TearDown();
  }
};

// The host decides what is valid, so the list can hold doubtful forms without stating a result for
// them: octal and hexadecimal parts, fewer than four parts, trailing characters, and numbers on
// both sides of the 32-bit limit.
TEST_F(VodCommon, AddressTextsReadAsTheHostsInetAtonReadsThem) {
  const std::vector<std::string> texts = {"10.1",    "0x7f.1",     "09.1.1.1", "256.1.1.1",  "1.2.3.4 ",
                                          "1.2.3.4a", "1.2.3",      "0",        "1.2.3.4.5", "",
                                          "017.1.1", "1.0xffffff", "1.2.65536", "4294967295", "4294967296"};
  const auto expected =
      pythonLines("  try: print(struct.unpack('>I', socket.inet_aton(t))[0])\n  except OSError: print('fail')\n", texts);
  // Stops the test here on a mismatch, because the loop indexes expected by the position of the
  // text.
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("'" + texts[i] + "'");
    uint32_t address = 0xDEADBEEF;
    const int rc = vod_text_to_ip(texts[i].c_str(), &address);
    // The return code and the address are folded into one text, so a refused address compares with
    // the word that the script prints on OSError.
    EXPECT_EQ(rc == 0 ? std::to_string(address) : "fail", expected[i]);
  }
  uint32_t address = 0;
  ASSERT_EQ(vod_text_to_ip("10.1", &address), 0);
  // With two parts the last one fills the remaining three bytes: 10 goes into the top byte and 1
  // into the low 24 bits, giving 0x0A000001.
  EXPECT_EQ(address, 0x0A000001u);
  char text[16];
  EXPECT_EQ(vod_ip_to_text(0xC0A8010Au, text), 12);
  EXPECT_STREQ(text, "192.168.1.10");
}

TEST_F(VodCommon, Ipv6TextsReadAsTheHostsInetPtonReadsThem) {
  const std::vector<std::string> texts = {"::1",        "1::",           "1:2:3:4:5:6:7:8", "1::2::3", "fe80::1",
                                          "::",         "12345::1",      "1:2:3:4:5:6:7::", ":::",    "1:::2",
                                          "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "::ffff:1:2", "g::1",  "1::2:"};
  // Unpacks the 16 bytes as eight big-endian groups joined by commas, so ::1 is printed as
  // 0,0,0,0,0,0,0,1. The loop below builds the same form from v6.
  const auto expected = pythonLines(
      "  try: print(','.join(str(x) for x in struct.unpack('>8H', socket.inet_pton(socket.AF_INET6, t))))\n"
      "  except OSError: print('fail')\n",
      texts);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    UvoIpAddress address{};
    std::string got = "fail";
    if (ipv6_str_to_int(texts[i].c_str(), &address) == 0) {
      EXPECT_EQ(address.family, 6);
      got.clear();
      for (int g = 0; g < 8; ++g) got += (g ? "," : "") + std::to_string(address.address.v6[g]);
    }
    EXPECT_EQ(got, expected[i]);
  }
  UvoIpAddress address{};
  ASSERT_EQ(ipv6_str_to_int("fe80::1", &address), 0);
  char text[VOD_IPV6_TEXT_MAX];
  EXPECT_EQ(ipv6_int_to_str(&address, text), 0);
  // The groups are written out in full: a run of zeros is not shortened to a double colon, so the
  // text differs from the one that was read.
  EXPECT_STREQ(text, "fe80:0:0:0:0:0:0:1");
  // The family is checked before formatting, so an address marked as IPv4 is refused even though
  // its groups are still filled in.
  address.family = 4;
  EXPECT_EQ(ipv6_int_to_str(&address, text), -1);
}

// A bracketed host without a port gets 554, while a name without one gets 0. A name is reported
// with family 4, a space before the host is skipped, and 65536 is refused as one above the highest
// port.
TEST_F(VodCommon, UrlHostsTable) {
  struct Case {
    const char *url;
    int rc;
    const char *host;
    int port;
    int family;
  } cases[] = {
      {"rtsp://[fe80::1]/movie", 0, "fe80::1", 554, 6},
      {"rtsp://[fe80::1]:8000/movie", 0, "fe80::1", 8000, 6},
      {"rtsp://10.1.2.3:8554/stream", 0, "10.1.2.3", 8554, 4},
      {"rtsp://media.example/stream?x=1", 0, "media.example", 0, 4},
      {"rtsp:// media.example", 0, "media.example", 0, 4},
      // Only brackets make a host IPv6: "ab" with port 99.
      {"rtsp://ab:99/x", 0, "ab", 99, 4},
      {"media.example/stream", -1, "", 0, 4},
      {"rtsp://host:65536/x", -1, "", 0, 4},
      {"rtsp://[fe80::1/x", -1, "", 0, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    char host[VOD_HOST_MAX] = {};
    int port = -1, family = -1;
    EXPECT_EQ(vod_parse_url_host(c.url, host, &port, &family), c.rc);
    // For refused URLs only the return code is compared, so the other columns of those rows have
    // no effect.
    if (c.rc != 0) continue;
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(family, c.family);
  }
  char host[VOD_HOST_MAX];
  int port = 0;
  // VOD_HOST_MAX counts the terminator, so a host of VOD_HOST_MAX - 1 characters is the longest
  // accepted and one more is refused, not cut. These calls also show that the family pointer may
  // be null.
  const std::string longest = "rtsp://" + std::string(VOD_HOST_MAX - 1, 'h') + "/x";
  const std::string tooLong = "rtsp://" + std::string(VOD_HOST_MAX, 'h') + "/x";
  EXPECT_EQ(vod_parse_url_host(longest.c_str(), host, &port, nullptr), 0);
  EXPECT_EQ(std::strlen(host), VOD_HOST_MAX - 1u);
  EXPECT_EQ(vod_parse_url_host(tooLong.c_str(), host, &port, nullptr), -1);
  EXPECT_EQ(vod_parse_url_host(nullptr, host, &port, nullptr), -1);
}

TEST_F(VodCommon, DateAndDurationTexts) {
  char text[16];
  // 3725 is 1 * 3600 + 2 * 60 + 5, and each part is padded to two digits.
  ASSERT_TRUE(vod_seconds_to_text(3725, text, sizeof text));
  EXPECT_STREQ(text, "01:02:05");
  uint32_t seconds = 0;
  ASSERT_TRUE(vod_text_to_seconds("01:02:05", &seconds));
  EXPECT_EQ(seconds, 3725u);
  EXPECT_FALSE(vod_text_to_seconds("01:02", &seconds));
  EXPECT_FALSE(vod_seconds_to_text(1, nullptr, 0));
  VodTime t{};
  ASSERT_TRUE(vod_parse_datetime("20131029083005", &t));
  // The fields count as in struct tm: years from 1900, so 2013 is 113, and months from 0, so
  // October is 9.
  EXPECT_EQ(t.year, 113);
  EXPECT_EQ(t.mon, 9);
  EXPECT_EQ(t.mday, 29);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.min, 30);
  EXPECT_EQ(t.sec, 5);
  EXPECT_FALSE(vod_parse_datetime("2013102908300", &t)) << "13 characters";
  // The formatted local time reads back as the same broken-down time.
  char stamp[15];
  vod_format_datetime(1383035405, stamp);
  ASSERT_EQ(std::strlen(stamp), 14u);
  VodTime back{};
  ASSERT_TRUE(vod_parse_datetime(stamp, &back));
  // The expected values come from the local time of the host, because the text depends on its time
  // zone and a fixed text would fail elsewhere.
  int64_t when = 1383035405;
  const SdkTm *local = sdk_localtime(&when);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(back.year, local->tm_year);
  EXPECT_EQ(back.mday, local->tm_mday);
  EXPECT_EQ(back.sec, local->tm_sec);
}

// Timer callbacks are plain function pointers and cannot capture a local variable, so the calls
// are collected in a global, in the order in which they were made.
struct Fired {
  std::vector<std::pair<int32_t, int>> calls;
} g_fired;
void record(int32_t user, int slot) { g_fired.calls.emplace_back(user, slot); }
// Frees its slot while VodTimer_poll is still going through the timers, which the poll has to
// tolerate.
void deleteItself(int32_t user, int slot) {
  record(user, slot);
  VodTimer_delete(slot);
}

TEST_F(VodCommon, ModuleTimersOnTheTestClock) {
  std::array<VodTimer, VOD_TIMER_SLOTS> slots{};
  EXPECT_EQ(VodTimer_create(1, 100, 0, record), -1) << "no slots yet";
  VodTimer_useSlots(slots.data());
  // Clears calls left by an earlier run in the same process.
  g_fired = {};
  // The third argument decides whether a timer repeats, and it is not a number of shots: with 3
  // this one fires in all five rounds below, while the one created with 0 fires once.
  const int periodic = VodTimer_create(7, 100, 3, record);
  const int once = VodTimer_create(8, 100, 0, record);
  const int selfDeleting = VodTimer_create(9, 100, 1, deleteItself);
  ASSERT_EQ(periodic, 0);
  ASSERT_EQ(once, 1);
  ASSERT_EQ(selfDeleting, 2);
  for (int s : {periodic, once, selfDeleting}) EXPECT_EQ(VodTimer_start(s), 0);
  sdk_testClock_advance(100);
  VodTimer_poll();
  EXPECT_TRUE(g_fired.calls.empty()) << "exactly the interval has passed: not yet";
  for (int round = 0; round < 5; ++round) {
    // One more than the interval, since a timer fires only when more than 100 has passed.
    sdk_testClock_advance(101);
    VodTimer_poll();
  }
  // The first round fires all three timers in slot order. The other four rounds fire only slot 0,
  // which makes 3 + 4 = 7 calls.
  EXPECT_EQ(g_fired.calls, (std::vector<std::pair<int32_t, int>>{
                               {7, 0}, {8, 1}, {9, 2}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}));
  EXPECT_EQ(slots[2].flags, 0u) << "the callback deleted its own slot";
  EXPECT_EQ(VodTimer_stop(periodic), 0);
  sdk_testClock_advance(500);
  VodTimer_poll();
  EXPECT_EQ(g_fired.calls.size(), 7u) << "stopped";
  // Indexes outside 0-31, a slot not in use, a null callback, a 33rd timer.
  for (int bad : {-1, 32}) {
    EXPECT_EQ(VodTimer_start(bad), -1);
    EXPECT_EQ(VodTimer_stop(bad), -1);
    EXPECT_EQ(VodTimer_delete(bad), -1);
  }
  // Slot 2 was deleted by its own callback, so it is in range but not in use.
  EXPECT_EQ(VodTimer_start(2), -1);
  EXPECT_EQ(VodTimer_create(1, 10, 0, nullptr), -1);
  int made = 0;
  while (VodTimer_create(1, 10, 0, record) >= 0) ++made;
  // The stopped timer and the expired one still hold slots 0 and 1, since neither was deleted.
  // Slot 2 is free again, which leaves 30 of the 32.
  EXPECT_EQ(made, VOD_TIMER_SLOTS - 2);
}

int g_postCode = 0;
uintptr_t g_postP1 = 0, g_postP2 = 0;
// Stands in for the control module's post function and keeps its arguments in globals for the test
// to compare.
int controlPost(int code, uintptr_t p1, uintptr_t p2) {
  g_postCode = code;
  g_postP1 = p1;
  g_postP2 = p2;
  return 0;
}

TEST_F(VodCommon, PageEventsReachControlsPost) {
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  EXPECT_EQ(VodSendMsgToPage(5205, 0), -1) << "no control";
  std::array<void *, 21> control{};
  // VodSendMsgToPage calls entry 1 of the control table with this signature. The other entries
  // stay null, so a call through one of them would crash the test.
  control[1] = reinterpret_cast<void *>(&controlPost);
  SdkModule record{};
  record.table = control.data();
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  EXPECT_EQ(VodSendMsgToPage(5205, 0), 0);
  // The page event number is not the code of the post: the code is 32774, and the event travels as
  // the first parameter.
  EXPECT_EQ(g_postCode, 32774);
  EXPECT_EQ(g_postP1, 5205u);
  EXPECT_EQ(g_postP2, 0u);
  vod_porting_release();
  sdk_modBridge_finalize();
}

TEST_F(VodCommon, ASavedFilesCheckValueIsTheReflectedCrc32BesideIt) {
  loadConfig("debug-libvod-level = 7\n");
  std::string bytes;
  // 37 is odd, so i * 37 runs through all 256 byte values before it repeats. The data therefore
  // holds zero bytes and bytes above 0x7F, which text handling would spoil.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  ASSERT_EQ(sdk_file_replace("vod_data1.dat", SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 1), 0);
  vod_file_set_crc("vod_data1.dat");
  EXPECT_TRUE(vod_file_check_crc("vod_data1.dat"));
  const fs::path crcFile = dir_ / "c" / "ffs" / "base" / "vod_data1.dat.crc";
  const std::string stored = readFile(crcFile);
  ASSERT_EQ(stored.size(), 4u);
  uint32_t value = 0;
  // The value is stored with its low byte first: the bytes 04 03 02 01 read as 0x01020304. The
  // cast to uint8_t prevents sign extension of bytes above 0x7F.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(stored[i])) << (8 * i);
  const fs::path data = dir_ / "c" / "ffs" / "base" / "vod_data1.dat";
  // Starts at 0 and does not invert the result, so zlib's crc32 gives a different value for the
  // same bytes and cannot serve as the reference.
  const std::string reference = run(std::string(LIB_COMMON_PYTHON) +
                                    " -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True,"
                                    " xorOut=0); print(f(open(sys.argv[1],'rb').read()))\" " +
                                    quote(data.string()));
  EXPECT_EQ(std::to_string(value) + "\n", reference);
  // A flipped byte no longer matches.
  bytes[500] = static_cast<char>(bytes[500] ^ 0x01);
  ASSERT_EQ(sdk_file_replace("vod_data1.dat", SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 1), 0);
  // Replacing the data leaves the .crc file as it was, so the old value meets the changed bytes.
  EXPECT_FALSE(vod_file_check_crc("vod_data1.dat"));
  EXPECT_EQ(countLines("calculated CRC="), 2);
  vod_file_set_crc(nullptr);
  vod_file_set_crc("missing.dat");
  // A null name and a missing file are both reported in the log, and neither stops the program.
  EXPECT_EQ(countLines("[VOD][COMMON][MISC_UTIL] vod, file set crc error"), 2);
}

TEST_F(VodCommon, TextHelpersStayInsideTheirBuffers) {
  char out[6] = {};
  vod_text_between("a key=[0123456789] b", "key", '[', ']', out, sizeof out);
  EXPECT_STREQ(out, "01234") << "cut to the buffer and terminated";
  char untouched[4] = "xyz";
  // Without a closing character nothing is copied, not even a terminator, so the caller's earlier
  // text remains.
  vod_text_between("no closing [here", "no", '[', ']', untouched, sizeof untouched);
  EXPECT_STREQ(untouched, "xyz");
  // Null is accepted on both sides: two nulls count as equal, and a null differs from a text.
  EXPECT_EQ(vod_text_differs(nullptr, nullptr), 0);
  EXPECT_EQ(vod_text_differs("a", nullptr), 1);
  EXPECT_EQ(vod_text_differs("ab", "a"), 1);
  EXPECT_EQ(vod_text_differs("ab", "ab"), 0);
  EXPECT_NE(vod_text_differs("ab", "ac"), 0);
  uint8_t ip[4] = {};
  EXPECT_TRUE(vod_text_to_ipv4_bytes("192.168.1.20", ip));
  EXPECT_EQ(ip[0], 192);
  EXPECT_EQ(ip[3], 20);
  EXPECT_FALSE(vod_text_to_ipv4_bytes("192.168.1", ip)) << "two dots";
  EXPECT_FALSE(vod_text_to_ipv4_bytes("192.168.100.200.1", ip)) << "17 characters";
  auto *text = static_cast<char *>(McMem_malloc(4, __FILE__, __LINE__));
  // Takes the address of the pointer so that it can set it to null. A second call then finds
  // nothing to free and returns false.
  EXPECT_TRUE(vod_free_text(&text));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(vod_free_text(&text));
  // A long text with a format in it is printed as text.
  loadConfig("debug-libvod-level = 7\n");
  Capture::clear();
  // If the text were used as a format, %s and %n would read arguments that were never passed. The
  // 300 letters make it long enough to be worth splitting, so the captured lines are joined before
  // the comparison.
  std::string longText = "%s%n" + std::string(300, 'L');
  vod_log_long_text(longText.c_str(), longText.size());
  std::string printed;
  for (const auto &line : Capture::lines()) printed += line;
  EXPECT_EQ(printed, longText);
}

TEST_F(VodCommon, StoredFieldsReadBackWithinTheCallersBuffer) {
  intptr_t f = sdk_file_open("fields.dat", "w");
  ASSERT_NE(f, 0);
  const uint32_t number = 0x01020304;
  EXPECT_EQ(vod_write_field(f, 1, &number), 4);
  // A text takes four bytes more than its characters: 5 + 4 = 9 here and 13 + 4 = 17 for the next.
  // Type 1 writes just the four bytes of the number, and type 3 is not known and writes nothing.
  EXPECT_EQ(vod_write_field(f, 2, "hello"), 9);
  EXPECT_EQ(vod_write_field(f, 2, "a longer text"), 17);
  EXPECT_EQ(vod_write_field(f, 3, "x"), 0);
  sdk_file_close(f);
  f = sdk_file_open("fields.dat", "r");
  ASSERT_NE(f, 0);
  uint32_t readNumber = 0;
  // Fields have to be read in the order and with the types they were written with. Unlike the
  // write, a successful read returns 0 and not a byte count.
  EXPECT_EQ(vod_read_field(f, 1, &readNumber, sizeof readNumber), 0);
  EXPECT_EQ(readNumber, number);
  char text[8] = {};
  EXPECT_EQ(vod_read_field(f, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "hello");
  char small[8] = "keep";
  EXPECT_EQ(vod_read_field(f, 2, small, sizeof small), -1) << "13 characters do not fit in 8";
  // The length is checked before the copy, so a refused field leaves the caller's buffer
  // unchanged.
  EXPECT_STREQ(small, "keep");
  sdk_file_close(f);
}

}  // namespace
