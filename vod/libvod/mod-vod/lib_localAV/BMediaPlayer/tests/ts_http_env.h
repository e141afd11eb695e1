// The fixture of the transport-stream players' HTTP tests: the loopback test server serving
// the fixtures of mpeg2ts_test_env.h, each opened through an "http://" slot with a query that
// paces or stalls the server.
#ifndef TS_HTTP_ENV_H
#define TS_HTTP_ENV_H

#include "http_access_env.h"
#include "mpeg2ts_test_env.h"

namespace mpeg2tstest {

class ServedPlayerTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    fs::create_directories(dir_ / "srv");
    ASSERT_TRUE(server_.start(dir_ / "srv"));
  }
  void TearDown() override {
    PlayerTest::TearDown();
    server_.stop();
  }
  // Opens a fixture served with the given query.
  int openServed(const std::string &name, const std::string &query) {
    if (!place(name, dir_ / "srv")) return -1;
    const int h = local_player_file_open(server_.url("/file/" + name + "?" + query).c_str(), "rb");
    EXPECT_GE(h, LOCAL_FILE_FIRST_HANDLE);
    return h;
  }
  httptest::Server server_;
};

}  // namespace mpeg2tstest

#endif
