// The test market: the generator's folder read back by the independent reference reader equals
// its record of what it wrote, the same bytes on every run; and the stream the section writer
// made of its carousel description, read through the real DVB core and carousel file server
// (oc-fetch), gives every file byte for byte, and after the switch the later quote file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
};

Result run(const std::string &command) {
  Result r;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

class StockMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/stock-market-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Result generate(const std::string &args) {
    return run(std::string(STOCK_PYTHON) + " " + STOCK_MARKET_TOOL + " " + args);
  }
  Result compare(const fs::path &folder, const fs::path &truth) {
    return run(std::string(STOCK_PYTHON) + " " + STOCK_REFERENCE_TOOL + " " + quote(folder) + " --compare " + quote(truth));
  }
  // oc-fetch of the whole carousel of `stream` into `out` (the stream named for 259 MHz).
  Result fetch(const std::string &bytes, const fs::path &at) {
    fs::create_directories(at);
    std::ofstream(at / "chan_259.ts", std::ios::binary) << bytes;
    return run(std::string(STOCK_OC_FETCH) + " --timeout 120 --all dvb://1.1.2/ " + quote(at / "got") + " " +
               quote(at / "chan_259.ts"));
  }

  fs::path dir_;
};

TEST_F(StockMarket, TheReferenceReaderReadsBackWhatTheGeneratorRecorded) {
  const fs::path folder = dir_ / "market", truth = dir_ / "truth.json";
  const Result made = generate("--folder " + quote(folder) + " --truth " + quote(truth));
  ASSERT_EQ(made.status, 0) << made.out;
  const Result same = compare(folder, truth);
  EXPECT_EQ(same.status, 0) << same.out;

  // The record is what the viewer's tests will lean on: a shape check of its promises.
  const nlohmann::json t = nlohmann::json::parse(readAll(truth));
  ASSERT_EQ(t["stocks"].size(), 10u);
  int indexes = 0, suspended = 0, withoutF10 = 0, manyF10 = 0;
  for (const auto &s : t["stocks"]) {
    SCOPED_TRACE(s["code"].get<std::string>());
    indexes += s["type"] == 4;
    suspended += s["quote"]["values"][14] == 0;
    withoutF10 += s["f10"].empty();
    manyF10 += s["f10"].size() > 10;
    EXPECT_EQ(s["daily"].size(), 240u);
    EXPECT_GT(s["weekly"].size(), 50u);
    EXPECT_GT(s["monthly"].size(), 10u);
    EXPECT_EQ(s["minutes"].size(), 241u);
  }
  EXPECT_EQ(indexes, 2);
  EXPECT_EQ(t["stocks"][0]["code"], "1A0001");
  EXPECT_EQ(t["stocks"][6]["code"], "399001");
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(withoutF10, 1);
  EXPECT_EQ(manyF10, 1);
  EXPECT_EQ(t["system"]["flag_ocg"], 0);

  // A changed byte is found: the comparison is not empty.
  const fs::path kline = folder / "HQOUTPUT/KF/sh600000.dat";
  std::string bytes = readAll(kline);
  bytes[4] ^= 1;  // the high of the newest daily bar
  std::ofstream(kline, std::ios::binary) << bytes;
  const Result changed = compare(folder, truth);
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("/stocks[1]/daily[0]/high"), std::string::npos) << changed.out;
}

TEST_F(StockMarket, TheSameBytesOnEveryRun) {
  for (const char *run : {"a", "b"}) {
    const Result made = generate("--folder " + quote(dir_ / run) + " --truth " + quote(dir_ / run / "truth.json") +
                                 " --carousel " + quote(dir_ / run / "carousel.json"));
    ASSERT_EQ(made.status, 0) << made.out;
  }
  const Result diff = run("diff -r " + quote(dir_ / "a") + " " + quote(dir_ / "b"));
  EXPECT_EQ(diff.status, 0) << diff.out;
  // The description made at build time is the same one.
  const nlohmann::json built = nlohmann::json::parse(readAll(fs::path(STOCK_MARKET_TS).parent_path().parent_path() /
                                                             "stock_market.json"));
  EXPECT_EQ(built, nlohmann::json::parse(readAll(dir_ / "a/carousel.json")));
  // Another seed makes another market.
  ASSERT_EQ(generate("--seed 7 --truth " + quote(dir_ / "seed7.json")).status, 0);
  EXPECT_NE(readAll(dir_ / "seed7.json"), readAll(dir_ / "a/truth.json"));
}

TEST_F(StockMarket, TheCarouselGivesEveryFileAndAfterTheSwitchTheLaterQuotes) {
  const fs::path folder = dir_ / "market", truth = dir_ / "truth.json";
  ASSERT_EQ(generate("--folder " + quote(folder) + " --truth " + quote(truth)).status, 0);
  const std::string stream = readAll(STOCK_MARKET_TS);
  ASSERT_FALSE(stream.empty());

  // The stream carries the first carousel up to the switch and the later one after it: which a
  // fetch over the whole (looped) stream gets depends on timing, so each part is read alone.
  const nlohmann::json sidecar = nlohmann::json::parse(readAll(STOCK_MARKET_SIDECAR));
  long switched = -1;
  for (const auto &table : sidecar["tables"])
    if (table["table"] == "carousel" && table["at_ms"].get<long>() > 0) switched = table["offset"].get<long>();
  ASSERT_GT(switched, 0);
  ASSERT_EQ(switched % 188, 0);
  {
    SCOPED_TRACE("the stream up to the switch");
    const Result got = fetch(stream.substr(0, static_cast<size_t>(switched)), dir_ / "first");
    ASSERT_EQ(got.status, 0) << got.out;
    const Result diff = run("diff -r " + quote(folder) + " " + quote(dir_ / "first/got"));
    EXPECT_EQ(diff.status, 0) << diff.out;
  }
  {
    SCOPED_TRACE("the stream after the switch: the one quote file differs");
    const Result got = fetch(stream.substr(static_cast<size_t>(switched)), dir_ / "later");
    ASSERT_EQ(got.status, 0) << got.out;
    const nlohmann::json t = nlohmann::json::parse(readAll(truth));
    const std::string path = t["switch"]["path"];
    const Result diff = run("diff -rq " + quote(folder) + " " + quote(dir_ / "later/got"));
    EXPECT_EQ(diff.out, "Files " + (folder / path.substr(1)).string() + " and " +
                            (dir_ / "later/got" / path.substr(1)).string() + " differ\n");
    const Result quotes = run(std::string(STOCK_PYTHON) + " " + STOCK_REFERENCE_TOOL + " --quotes " +
                              quote(dir_ / "later/got" / path.substr(1)));
    ASSERT_EQ(quotes.status, 0) << quotes.out;
    EXPECT_EQ(nlohmann::json::parse(quotes.out), t["switch"]["quotes"]);
    EXPECT_NE(t["switch"]["quotes"][1]["values"][12], t["stocks"][1]["quote"]["values"][12]) << "prices moved";
  }
}

}  // namespace
