// The RTSP tests' owner of a codec: canned receptions handed out one per receive call, the
// bytes the codec sends, the events it gives; and the fixture that brings up the protocol
// registry (whose allocator the codec's strings come from) with the print path captured.
#ifndef RTSP_TEST_OWNER_H
#define RTSP_TEST_OWNER_H

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "mc_mem.h"
#include "protocol_mgr.h"
#include "rtsp_codec.h"
#include "sdk_test_support.h"

namespace rtsptest {

struct CannedOwner {
  std::deque<std::string> receptions;  // one per receive call
  int recvResult = 0;                  // answered when no reception is left
  std::string sent;
  int sendLimit = INT_MAX;             // bytes taken per send call
  int sendResult = 0;                  // below 0: every send fails with it
  std::vector<std::pair<int, intptr_t>> events;
  int connectResult = 5;
  int connectedPort = -1;
  int closes = 0;

  static CannedOwner *of(void *user) { return static_cast<CannedOwner *>(user); }
  static int connect(void *user, const UvoIpAddress *, int port) {
    of(user)->connectedPort = port;
    return of(user)->connectResult;
  }
  static void close(void *user) { ++of(user)->closes; }
  static int recv(void *user, char *buffer, int room) {
    auto *me = of(user);
    if (me->receptions.empty()) return me->recvResult;
    std::string text = std::move(me->receptions.front());
    me->receptions.pop_front();
    const int n = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(room)));
    std::memcpy(buffer, text.data(), n);
    return n;
  }
  static int send(void *user, const char *bytes, int length) {
    auto *me = of(user);
    if (me->sendResult < 0) return me->sendResult;
    const int n = std::min(length, me->sendLimit);
    me->sent.append(bytes, n);
    return n;
  }
  static void event(void *user, int ev, intptr_t p1, intptr_t) { of(user)->events.emplace_back(ev, p1); }

  std::vector<int> eventCodes() const {
    std::vector<int> codes;
    for (const auto &e : events) codes.push_back(e.first);
    return codes;
  }
};

// A codec record on an owner type with the five routines as static members.
template <typename Owner>
RtspCodec *newCodec(Owner &owner) {
  auto *codec = static_cast<RtspCodec *>(McMem_calloc(1, sizeof(RtspCodec), __FILE__, __LINE__));
  codec->user_data = &owner;
  codec->connect = &Owner::connect;
  codec->close = &Owner::close;
  codec->recv = &Owner::recv;
  codec->send = &Owner::send;
  codec->event = &Owner::event;
  return codec;
}

// A protocol registry for the test (the allocator of the codec's strings), with the VOD log
// level raised so that the codec's lines reach the capture.
class RtspTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    sdktest::SdkTest::SetUp();
    loadConfig(configText());
    ASSERT_EQ(ModuleProtocols_new(0, &hooks_), 0);
  }
  void TearDown() override {
    if (codec_) rtsp_close(codec_);
    ModuleProtocols_delete(&hooks_);
    sdktest::SdkTest::TearDown();
  }
  virtual std::string configText() { return "debug-libvod-level=7\n"; }

  // A connected codec on the owner.
  RtspCodec *open(const char *url = "rtsp://10.0.0.1:8554/movie.ts", int port = -1) {
    codec_ = newCodec(owner_);
    UvoIpAddress address{};
    address.family = 4;
    EXPECT_EQ(rtsp_connect(codec_, url, &address, port, nullptr), 0);
    return codec_;
  }
  // One reception handed to the codec; rtsp_data_recv_ind's result.
  int receive(const std::string &text) {
    owner_.receptions.push_back(text);
    return rtsp_data_recv_ind(codec_);
  }

  VodModuleHooks hooks_{};
  CannedOwner owner_;
  RtspCodec *codec_ = nullptr;
};

inline std::string reply(int cseq, const std::string &headers = "", int status = 200, const char *reason = "OK") {
  return "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers +
         "\r\n";
}

}  // namespace rtsptest

#endif
