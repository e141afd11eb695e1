// Streamed module data and the carousel queries over the real stack: the section writer's A/V
// stream whose embedded A/V module 1 (the file "av/clip.ts", 30,000 bytes in 8 blocks) takes a
// new version every second, and the tree carousel with its time-stamp module, both on the file
// tuner with the manager stand-in naming the carousel of every address.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsmcc_ballet.h"
#include "dsmcc_oc_ctrl_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one subscriber got: each payload, or -4 for a file that is not there.
struct Sink {
  std::mutex lock;
  std::vector<Bytes> payloads;
  std::vector<int> missing;
  static void take(void *priv, const uint8_t *payload, int length) {
    auto *me = static_cast<Sink *>(priv);
    std::lock_guard<std::mutex> g(me->lock);
    if (!payload) {
      me->missing.push_back(length);
      return;
    }
    me->payloads.emplace_back(payload, payload + length);
  }
  std::vector<Bytes> got() {
    std::lock_guard<std::mutex> g(lock);
    return payloads;
  }
  std::vector<int> told() {
    std::lock_guard<std::mutex> g(lock);
    return missing;
  }
};

constexpr const char *kClip = "dvb://1.2.3.b/av/clip.ts";

class Streamed : public CarouselToCache {
 protected:
  void SetUp() override {
    CarouselToCache::SetUp();
    if (HasFatalFailure()) return;
    c_ = make(request(3, 0x0b, 1, 2));
    ASSERT_NE(c_, nullptr);
    manager_.byUrl = c_;
  }
  std::string streamFile() const override {
    return std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_embedded_av.ts";
  }
  // The file's payload of each block of every version the sidecar lists, keyed by payload:
  // the version. Block 0's payload is the file's part of the block, the blocks after it as
  // they are, together the file's 30,000 bytes.
  static std::map<Bytes, int> sidecarPayloads() {
    std::ifstream in(std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_embedded_av.sidecar.json");
    const nlohmann::json sidecar = nlohmann::json::parse(in);
    std::map<Bytes, int> out;
    int version = 0;
    for (const auto &table : sidecar["tables"]) {
      std::map<int, Bytes> blocks;
      for (const auto &s : table["sections"]) {
        const Bytes b = dsmcctest::fromHex(s["hex"].get<std::string>());
        if (b[0] != 0x3C || dsmcctest::be(&b[20], 2) != 1) continue;
        blocks[static_cast<int>(dsmcctest::be(&b[24], 2))] = Bytes(b.begin() + 26, b.end() - 4);
      }
      size_t rest = 0;
      for (const auto &[n, data] : blocks) rest += n ? data.size() : 0;
      for (auto &[n, data] : blocks)
        out[n ? data : Bytes(data.end() - static_cast<long>(30000 - rest), data.end())] = version;
      ++version;
    }
    return out;
  }
  OCGroup *groupOf(uint16_t moduleId) {
    OCGroup *g = nullptr;
    locked([&] { g = findGroupByModuleId(c_, moduleId, 0); });
    return g;
  }

  DSMCCOCCtrl *c_ = nullptr;
};

// Two subscribers of the streamed file get every section's payload, each equal to the
// sidecar's, new versions as they come; stopping one leaves the module's filter to the other,
// stopping both cancels it. A new carousel version keeps the subscription, which finds its
// module again and goes on receiving.
TEST_F(Streamed, SubscribersReceiveEveryPayloadOfEachVersion) {
  const std::map<Bytes, int> expected = sidecarPayloads();
  ASSERT_EQ(expected.size(), 80u) << "10 versions of 8 blocks";
  EXPECT_EQ(dsmcc_file_exist(kClip), 0) << "the root is not known yet";
  Sink one, two;
  int first = 0, second = 0;
  locked([&] {
    first = dsmcc_receive_ballet_data_start(&one, kClip, Sink::take);
    second = dsmcc_receive_ballet_data_start(&two, kClip, Sink::take);
  });
  ASSERT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
  auto versions = [&](Sink &s) {
    std::set<int> seen;
    for (const Bytes &p : s.got()) {
      const auto it = expected.find(p);
      if (it != expected.end()) seen.insert(it->second);
    }
    return seen.size();
  };
  ASSERT_TRUE(waitFor([&] { return versions(one) >= 3; }));
  EXPECT_EQ(dsmcc_file_exist(kClip), 1);
  EXPECT_EQ(dsmcc_file_exist("dvb://1.2.3.b/av/other.ts"), 0);
  EXPECT_EQ(dsmcc_file_exist("dvb://1.2.3.b"), 0);
  OCGroup *g = groupOf(1);
  ASSERT_NE(g, nullptr);
  locked([&] { EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_APPLICATION)); });
  EXPECT_EQ(filtersOf(c_->app, parseSpecialSection).size(), 1u);
  locked([&] { EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, first), 0); });
  const std::vector<Bytes> a = one.got(), b = two.got();
  ASSERT_GE(b.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "both got every section";
  for (const Bytes &p : a) EXPECT_TRUE(expected.count(p)) << "a payload of " << p.size() << " bytes";
  locked([&] { EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_APPLICATION)) << "the other still receives"; });
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, first), -3);

  // A new version of the carousel: the subscription stays and receives again.
  locked([&] { DSMCCOCCtrl_resetCarousel(c_, 0); });
  locked([&] { EXPECT_EQ(c_->app->numBallets, 1); });
  const size_t before = two.got().size();
  ASSERT_TRUE(waitFor([&] { return two.got().size() >= before + 16; }));
  for (const Bytes &p : two.got()) EXPECT_TRUE(expected.count(p));
  locked([&] { EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, second), 0); });
  g = groupOf(1);
  ASSERT_NE(g, nullptr);
  locked([&] { EXPECT_EQ(g->filter_status, static_cast<uint32_t>(OC_GROUP_DONE)) << "no one left: the group cancelled"; });
  EXPECT_TRUE(filtersOf(c_->app, parseSpecialSection).empty());
  locked([&] { EXPECT_EQ(c_->app->numBallets, 0); });
  locked([&] { EXPECT_EQ(c_->app->highBallet, 0); });
  EXPECT_TRUE(one.told().empty());
}

// A file the carousel lacks is told once, with a null payload and -4; the subscription stays.
TEST_F(Streamed, AMissingFileIsToldOnce) {
  Sink sink;
  const int id = dsmcc_receive_ballet_data_start(&sink, "dvb://1.2.3.b/av/none.ts", Sink::take);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(waitFor([&] { return !sink.told().empty(); }));
  sdk_testClock_advance(3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.told(), std::vector<int>{-4});
  EXPECT_TRUE(sink.got().empty());
  EXPECT_EQ(countLogged("No file found for :/OC00030b/av/none.ts"), 1);
  EXPECT_EQ(dsmcc_receive_ballet_data_stop("dvb://1.2.3.b/av/none.ts", id), 0);
}

// What start and stop answer, the 64 items, and their ids.
TEST_F(Streamed, SubscriptionsAndTheirIds) {
  Sink sink;
  struct Case {
    const char *url;
    BalletDataCallback callback;
    bool carousel;
    int result;
  };
  const std::string overlong = "dvb://1.2.3.b/" + std::string(300, 'a');
  const Case cases[] = {
      {nullptr, Sink::take, true, -1},
      {kClip, nullptr, true, -1},
      {kClip, Sink::take, false, -2},
      {"dvb://1.2.3.b", Sink::take, true, -3},
      {"dvb://1.2.3.b/../../etc/passwd", Sink::take, true, -3},
      {"dvb://1.2.3.b/av/a\x01" "b", Sink::take, true, -3},
      {overlong.c_str(), Sink::take, true, -3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.url ? k.url : "(null)");
    manager_.byUrl = k.carousel ? c_ : nullptr;
    EXPECT_EQ(dsmcc_receive_ballet_data_start(&sink, k.url, k.callback), k.result);
  }
  manager_.byUrl = c_;
  locked([&] { EXPECT_EQ(c_->app->numBallets, 0); });
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(nullptr, 1), -1);
  manager_.byUrl = nullptr;
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, 1), -2);
  manager_.byUrl = c_;
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, 1), -3);

  std::vector<int> ids;
  for (int i = 0; i < DSMCC_BALLET_ITEMS; ++i) ids.push_back(dsmcc_receive_ballet_data_start(&sink, kClip, Sink::take));
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 64);
  EXPECT_EQ(dsmcc_receive_ballet_data_start(&sink, kClip, Sink::take), -5);
  EXPECT_EQ(dsmcc_receive_ballet_data_start(&sink, kClip, Sink::take), -5) << "until one is stopped";
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, ids[10]), 0);
  const int again = dsmcc_receive_ballet_data_start(&sink, kClip, Sink::take);
  EXPECT_EQ(again, 65);
  locked([&] { EXPECT_EQ(c_->app->ballets[10].id, again) << "the freed item"; });
  ids[10] = again;
  for (int id : ids) EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, id), 0);
  locked([&] { EXPECT_EQ(c_->app->highBallet, 0); });
  // Items are handed out from the first again; the id after 0x7FFFFFFF is 1.
  locked([&] { c_->app->lastBalletId = 0x7FFFFFFF; });
  EXPECT_EQ(dsmcc_receive_ballet_data_start(&sink, kClip, Sink::take), 1);
  locked([&] { EXPECT_EQ(c_->app->ballets[0].id, 1); });
  locked([&] { EXPECT_STREQ(c_->app->ballets[0].path, "/OC00030b/av/clip.ts"); });
  // A reset that stops the carousel ends every subscription.
  locked([&] { DSMCCOCCtrl_resetCarousel(c_, 2); });
  locked([&] { EXPECT_EQ(c_->app->numBallets, 0); });
  EXPECT_EQ(dsmcc_receive_ballet_data_stop(kClip, 1), -3);
}

// The section handler over sections made here for module 7, to which one mounted item listens.
TEST_F(Streamed, TheSectionHandlerDeliversTheFilesBytes) {
  Sink sink;
  DSMCCOCApp *app = c_->app;
  locked([&] {
    BalletData *item = BalletData_alloc(app);
    ASSERT_NE(item, nullptr);
    item->priv = &sink;
    item->callback = Sink::take;
    item->moduleId = 7;
    item->flags |= BALLET_MOUNTED;
  });
  // A DDB section of module 7: section and message headers, then moduleId, version, reserved,
  // blockNumber and the block, and 4 bytes of CRC.
  auto ddb = [](uint16_t block, uint8_t number, uint8_t last, const Bytes &data, uint16_t message = 0x1003) {
    Bytes s = {0x3C, 0, 0, 0, 7, 0xC1, number, last, 0x11, 0x03, static_cast<uint8_t>(message >> 8),
               static_cast<uint8_t>(message), 0, 0, 0, 1, 0xFF, 0, 0, 0, 0, 7, 1, 0xFF,
               static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    s.insert(s.end(), data.begin(), data.end());
    s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const size_t length = s.size() - 3;
    s[1] = static_cast<uint8_t>(0xB0 | length >> 8);
    s[2] = static_cast<uint8_t>(length);
    return s;
  };
  // A file message's header before "hello": magic, version, byte order, type, size, a 4-byte
  // key, kind "fil", no object info, no service contexts, body and content lengths.
  auto header = [](const char *magic, uint8_t keyLength, uint8_t contexts) {
    Bytes h(magic, magic + 4);
    h.insert(h.end(), {1, 0, 0, 0, 0, 0, 0, 40, keyLength});
    for (int i = 0; i < keyLength; ++i) h.push_back(static_cast<uint8_t>(i + 1));
    h.insert(h.end(), {0, 0, 0, 4, 'f', 'i', 'l', 0, 0, 0, contexts});
    for (int i = 0; i < contexts; ++i) h.insert(h.end(), {0, 0, 0, 9, 0, 2, 0xAB, 0xCD});
    h.insert(h.end(), {0, 0, 0, 9, 0, 0, 0, 5});
    return h;
  };
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  auto with = [](Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *what;
    Bytes section;
    int result;
    std::vector<Bytes> delivered;
  };
  const Case cases[] = {
      {"block 0 without its BIOP header", ddb(0, 0, 3, with(header("BIOP", 4, 0), hello)), 0, {hello}},
      {"a later block as it is", ddb(1, 1, 3, hello), 0, {hello}},
      {"a 3-byte key and service contexts are only logged", ddb(0, 0, 3, with(header("BIOP", 3, 2), hello)), 0,
       {hello}},
      {"a first block that is not a BIOP message", ddb(0, 0, 3, with(header("BIOX", 4, 0), hello)), -3, {}},
      {"a header that runs past the block", ddb(0, 0, 3, Bytes{'B', 'I', 'O', 'P', 1, 0}), -3, {}},
      {"not a DownloadDataBlock", ddb(1, 1, 3, hello, 0x1002), -1, {}},
      {"a section of another module", with(Bytes{}, [&] {
         Bytes s = ddb(1, 1, 3, hello);
         s[21] = 8;
         return s;
       }()), 0, {}},
      {"too short for the block's fields", Bytes{0x3C, 0xB0, 0x10, 0, 7, 0xC1, 0, 0, 0x11, 0x03, 0x10, 0x03, 0, 0},
       -1, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    sink.payloads.clear();
    EXPECT_EQ(parseSpecialSection(app, k.section.data(), static_cast<int>(k.section.size())), k.result);
    EXPECT_EQ(sink.got(), k.delivered);
  }
  EXPECT_EQ(countLogged("[parseSpecialSection]magic = 0x42494f58!"), 1);
  EXPECT_EQ(countLogged("[parseSpecialSection]messageId = 0x1002!"), 1);
  EXPECT_EQ(parseSpecialSection(nullptr, cases[0].section.data(), 40), -1);

  // Sections 0 and 2 of four: both delivered, the gap logged.
  sink.payloads.clear();
  sdktest::Capture::clear();
  for (uint8_t n : {0, 2}) {
    const Bytes s = ddb(n, n, 3, n ? hello : with(header("BIOP", 4, 0), hello));
    EXPECT_EQ(parseSpecialSection(app, s.data(), static_cast<int>(s.size())), 0);
  }
  EXPECT_EQ(sink.got().size(), 2u);
  EXPECT_EQ(countLogged("[notifyBalletData]module 7 lose sec, prev/current: 0/2"), 1);
}

// The queries over the tree carousel's time-stamp file ("stamps/times.dat": time base
// 36,000,000, "media/seventy.bin" at 36,001,000), as the sidecar gives them.
class CarouselQueries : public CarouselToCache {};

TEST_F(CarouselQueries, AnswerFromTheTimeStampFile) {
  DSMCCOCCtrl *c = nullptr;
  ASSERT_TRUE(landWhole(c));
  manager_.byUrl = c;
  std::ifstream in(std::string(DSMCC_TREE_FIXTURE_DIR) + "/carousel_tree.sidecar.json");
  const nlohmann::json sidecar = nlohmann::json::parse(in);
  nlohmann::json stamps;
  for (const auto &table : sidecar["tables"])
    if (table.contains("carousel")) stamps = table["carousel"]["timestamp_files"][0];
  ASSERT_FALSE(stamps.is_null());
  int32_t seventyTime = 0;
  for (const auto &e : stamps["entries"])
    if (e["path"] == "media/seventy.bin") seventyTime = e["time"].get<int32_t>();
  int32_t fileTime = -1;
  locked([&] {
    OCFile *f = nullptr;
    uint16_t id = 0xFFFF;
    findModuleByName(c->data, "/media/seventy.bin", 0, 0, &id, 0, &f);
    ASSERT_NE(f, nullptr);
    fileTime = OCFile_getFileTime(f);
  });

  const std::string stampUrl = "dvb://1.2.3.b/" + stamps["path"].get<std::string>();
  struct Case {
    const char *url;
    int name;
    bool buffer;
    int result;
    int32_t out;
    std::string written;
  };
  const Case cases[] = {
      {"dvb://1.2.3.b/", 1, false, 0, stamps["time_base"].get<int32_t>(), ""},
      {"dvb://1.2.3.b", 2, true, 0, -7, stampUrl},
      {"dvb://1.2.3.b/media/seventy.bin", 2, true, 0, fileTime, stampUrl},
      {"dvb://1.2.3.b/media/seventy.bin", 2, false, 0, -7, ""},
      {"dvb://1.2.3.b/media/seventy.bin", 3, false, 0, seventyTime, ""},
      {"dvb://1.2.3.b/index.htm", 3, false, -1, -7, ""},
      {"dvb://1.2.3.b/no/such.bin", 3, false, -1, -7, ""},
      {"dvb://1.2.3.b", 3, false, -1, -7, ""},
      {"dvb://1.2.3.b/", 4, false, -1, -7, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.url) + " name " + std::to_string(k.name));
    int32_t out = -7;
    char buffer[OC_PATH_BUFFER] = "";
    EXPECT_EQ(dsmcc_oc_getProperty(k.url, k.name, &out, k.buffer ? buffer : nullptr), k.result);
    EXPECT_EQ(out, k.out);
    EXPECT_EQ(std::string(buffer), k.written);
  }
  EXPECT_EQ(countLogged("[dsmcc_oc_getProperty] Unknown name = 4"), 1);
  EXPECT_EQ(dsmcc_file_exist("dvb://1.2.3.b/media/seventy.bin"), 1);
  EXPECT_EQ(dsmcc_file_exist(nullptr), 0);
  manager_.byUrl = nullptr;
  int32_t out = 0;
  EXPECT_EQ(dsmcc_oc_getProperty("dvb://9.9.9.9/", 1, &out, nullptr), -2);
  EXPECT_EQ(dsmcc_file_exist("dvb://9.9.9.9/x"), -2);
}

}  // namespace
