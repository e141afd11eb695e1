// The UART layer: the fixed answers of a box without a serial port, and the chunk rings read
// by pcsl_uart_pollData, filled here through the receiver's entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../../sdk/basesdk/tests/sdk_test_support.h"
#include "pcsl_uart.h"

namespace {

const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string poll(int handle, int count, int *result) {
  std::vector<uint8_t> out(static_cast<size_t>(count) + 1, 0);
  *result = pcsl_uart_pollData(handle, out.data(), count);
  return *result > 0 ? std::string(out.begin(), out.begin() + *result) : std::string();
}

TEST(PcslUart, NoPortAnswers) {
  EXPECT_EQ(pcsl_uart_open(0, 9600, 0), PCSL_UART_NONE);
  EXPECT_EQ(pcsl_uart_open(3, 115200, 7), PCSL_UART_NONE);
  EXPECT_EQ(pcsl_uart_close(5), -1);
  EXPECT_EQ(pcsl_uart_write(5, bytes("a"), 1), 1);
  EXPECT_EQ(pcsl_uart_configure(5, 9600), -1);
}

TEST(PcslUart, PollReadsChunksAcrossCallsAndWrapsTheRing) {
  sdktest::Capture::install();
  pcsl_uart_reset();
  int r = 0;
  uint8_t none[4];
  EXPECT_EQ(pcsl_uart_pollData(42, none, 4), 0) << "no slot holds 42";
  ASSERT_EQ(pcsl_uart_attach(2, 42), 0);
  ASSERT_EQ(pcsl_uart_attach(4, 42), 0) << "the last slot of a handle is read";
  EXPECT_EQ(pcsl_uart_attach(5, 1), -1);
  EXPECT_EQ(poll(42, 4, &r), "");
  EXPECT_EQ(r, -1) << "nothing received";

  ASSERT_EQ(pcsl_uart_receive(42, bytes("abc"), 3), 0);
  ASSERT_EQ(pcsl_uart_receive(42, bytes("defgh"), 5), 0);
  EXPECT_EQ(pcsl_uart_pending(42), 8);
  EXPECT_EQ(poll(42, 2, &r), "ab") << "part of a chunk";
  EXPECT_EQ(poll(42, 4, &r), "cdef") << "the rest of one chunk and part of the next";
  EXPECT_EQ(pcsl_uart_pending(42), 2);
  EXPECT_EQ(poll(42, 10, &r), "gh");
  EXPECT_EQ(r, 2);
  EXPECT_EQ(pcsl_uart_pending(42), 0);

  // Fill every slot once around the ring: the reads pass slot 127 and go on at slot 0.
  std::string sent;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      const std::string chunk(1, static_cast<char>('A' + i % 26));
      ASSERT_EQ(pcsl_uart_receive(42, bytes(chunk), 1), 0) << round << ' ' << i;
      sent += chunk;
    }
    std::string got = poll(42, 100, &r);
    EXPECT_EQ(got, sent.substr(sent.size() - 100)) << "round " << round;
  }
  // A full ring refuses further chunks. The chunk the last read emptied keeps its slot until
  // the next read passes it, so 127 fit now.
  int stored = 0;
  while (stored <= PCSL_UART_CHUNKS && pcsl_uart_receive(42, bytes("x"), 1) == 0) ++stored;
  EXPECT_EQ(stored, PCSL_UART_CHUNKS - 1);
  EXPECT_EQ(poll(42, 200, &r), std::string(static_cast<size_t>(stored), 'x'));
  EXPECT_NE(sdktest::Capture::all().find("warning: uart notify wrong."), std::string::npos);
  pcsl_uart_reset();
}

}  // namespace
