#include "sdk_util.h"

#include <gtest/gtest.h>

#include <string>

TEST(SdkPixelFormat, BytesPerPixelAndCairoFormats) {
  struct Case {
    int code, bytes, cairo;
  };
  const Case cases[] = {{1, 1, 2},  {4, 1, 2},   {10, 1, 2}, {30, 1, 2}, {5, 4, 0},   {11, 2, 4},
                        {29, 2, 4}, {31, 4, 0},  {0, 4, 0},  {9, 4, 0},  {-1, 4, 0},  {1000, 4, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(sdk_pixelFormat_bytesPerPixel(c.code), c.bytes) << c.code;
    EXPECT_EQ(sdk_pixelFormat_toCairo(c.code), c.cairo) << c.code;
  }
}

TEST(SdkText, StristrFindsWithoutRegardToCase) {
  struct Case {
    const char *text, *pattern;
    int at;  // -1: null
  };
  const Case cases[] = {
      {"Content-Type: text/HTML", "html", 19}, {"abcABC", "CA", 2},    {"abc", "abcd", -1},
      {"abc", "", 0},                          {"", "", 0},            {"aaab", "AAB", 1},
      {"abc", "x", -1},                        {nullptr, "a", -1},     {"a", nullptr, -1},
  };
  for (const Case &c : cases) {
    const char *found = sdk_stristr(c.text, c.pattern);
    if (c.at < 0) {
      EXPECT_EQ(found, nullptr) << (c.text ? c.text : "(null)");
    } else {
      ASSERT_NE(found, nullptr) << c.text;
      EXPECT_EQ(found - c.text, c.at) << c.text;
    }
  }
}

TEST(SdkText, TrimBlanks) {
  struct Case {
    const char *in;
    int flag;
    const char *out;
  };
  const Case cases[] = {
      {"  key = value \t\r\n", 0, "key = value"}, {"  key = value \t", 1, "key=value"},
      {"", 0, ""},                                {"   ", 0, ""},
      {"   ", 1, ""},                             {"x", 0, "x"},
      {"a b", 2, "a b"},
  };
  for (const Case &c : cases) {
    std::string buffer = c.in;
    EXPECT_EQ(sdk_util_trimBlanks(buffer.data(), c.flag), buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out) << '"' << c.in << '"' << c.flag;
  }
  EXPECT_EQ(sdk_util_trimBlanks(nullptr, 0), nullptr);
}

TEST(SdkUrl, SplitsAddressPortAndPath) {
  struct Case {
    const char *address, *base;
    const char *scheme, *host;
    int port;
    const char *path;
  };
  const Case cases[] = {
      {"dvb://1.2.3", nullptr, "dvb", "1.2.3", 0, "/"},
      {"dvb://1.2.3.4:5001/apps/index.htm", nullptr, "dvb", "1.2.3.4", 5001, "/apps/index.htm"},
      {"DVB://current/x", nullptr, "dvb", "current", 0, "/x"},
      {"http://host:65535/a?b=c", nullptr, "http", "host", 65535, "/a?b=c"},
      {"http://host:/a", nullptr, "http", "host", 0, "/a"},
      {"b.htm", "dvb://1.2.3/apps/a.htm", "dvb", "1.2.3", 0, "/apps/b.htm"},
      {"/root.htm", "http://h:80/apps/a.htm", "http", "h", 80, "/root.htm"},
      {"plain/path", nullptr, "", "", 0, "plain/path"},
      {"", nullptr, "", "", 0, "/"},
  };
  for (const Case &c : cases) {
    URL *url = URL_new(c.address, c.base);
    ASSERT_NE(url, nullptr) << c.address;
    EXPECT_STREQ(url->scheme, c.scheme) << c.address;
    EXPECT_STREQ(url->host, c.host) << c.address;
    EXPECT_EQ(url->port, c.port) << c.address;
    EXPECT_STREQ(url->path, c.path) << c.address;
    URL_delete(url);
  }
  for (const char *bad : {"http://h:65536/", "http://h:12a/", "http://h:-1/"}) EXPECT_EQ(URL_new(bad, nullptr), nullptr) << bad;
  EXPECT_EQ(URL_new(nullptr, "http://h/"), nullptr);
  URL_delete(nullptr);
}
