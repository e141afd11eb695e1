// The data model in local-file mode over a folder written by the test market: the start-up
// order (system, then directory and configuration, then the listed files) driven through the
// model's calls, every store compared with the files and the market's record, change notices,
// the poll table's edges, and the directory and length rejections.
#include "stock_market_fixture.h"
#include "stock_model.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "sdk_ini.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, since the results are compared with record
// bytes. The extra parentheses around the first iterator stop the line from being parsed as a
// function declaration. A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the model's notifications told the pages' rows and the status line's row.
std::vector<std::string> updates() {
  std::vector<std::string> out;
  // A search backwards from position 0 can match nowhere but at the start, so this is a prefix
  // test. Other recorded calls are dropped. Taking also empties the record: the start-up test sees
  // "status 13" once and later finds nothing.
  for (const std::string &c : stocktest::PageRows::take())
    if (c.rfind("update", 0) == 0 || c.rfind("status", 0) == 0) out.push_back(c);
  return out;
}
using Lines = std::vector<std::string>;

// The market folder and its record are written once for the suite and shared by the tests, while
// each test starts its own model in app_. Tests may read the shared folder in any order, so
// hand-made files go into a sibling folder of "market".
class StockModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This fills market_ and truth_, so it has to run before anything that builds a path from
    // market_.
    stocktest::writeMarket("stock-model-test", &market_, &truth_);
    // The stream is a temporary and closes at the end of the statement, so the settings are on
    // disk before sdk_ini_initialize runs.
    std::ofstream(market_ / "config.ini") << "debug-stock-level = 7\n";
    sdk_ini_setPortingDirectory(market_.c_str());
    sdk_ini_initialize();
  }
  static void TearDownTestSuite() {
    sdk_ini_exit();
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not disturb
    // the test run.
    fs::remove_all(market_, ec);
  }
  void SetUp() override { sdktest::Capture::install(); }
  void TearDown() override {
    // This also runs after a failed ASSERT has ended a test body early, so the model is released
    // on that path too.
    model_deleteApplication(app_);
    app_ = nullptr;
  }
  // The new model overwrites app_, so a test that starts twice must delete the first one itself.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  AppStock3 *start(const fs::path &folder) {
    app_ = model_newApplication(folder.c_str());
    EXPECT_NE(app_, nullptr);
    stocktest::PageRows::fill();
    EXPECT_EQ(model_createSingleFiles(app_), 0);
    return app_;
  }
  // Opens a file into its record and reads it as the poll loop would on its arrival.
  int openAndRead(const char *path, StockFile *file) {
    // -100 marks a failed open and keeps it apart from the -1 of a refused read, which the
    // rejection tests expect.
    if (stockFileOpen(path, file) != 0) return -100;
    return model_procReadEvent(app_, file->handle);
  }
  // Records are indexed by market, kind and position. Files that belong to no exchange sit under
  // market 2, at position 0 of their kind.
  StockFile *single(int kind) { return &app_->files[2][kind][0]; }
  // The leading slash must go: joining a folder with "/fat.dat" would treat the right side as
  // absolute and lose the folder.
  std::string fileBytes(const std::string &path) { return readAll(market_ / "market" / path.substr(1)); }

  static inline fs::path market_;
  static inline nlohmann::json truth_;
  AppStock3 *app_ = nullptr;
};

TEST_F(StockModel, StartUpInLocalModeFillsTheStoresAsTheFilesAndTheRecordSay) {
  start(market_ / "market");
  // Phase 3: the system file first.
  ASSERT_EQ(openAndRead("/system.dat", single(STOCK_KIND_SYSTEM)), 0);
  EXPECT_EQ(app_->systemDate, truth_["system"]["date"].get<int>());
  EXPECT_EQ(app_->systemTime, truth_["system"]["time"].get<int>());
  EXPECT_EQ(updates(), Lines{"status 13"});
  // Then the directory and the configuration.
  app_->loadStage = 4;
  // The directory has to be read before the listed files, because the loops below take their
  // counts and names from it.
  ASSERT_EQ(openAndRead("/fat.dat", single(STOCK_KIND_FAT)), 0);
  ASSERT_EQ(openAndRead("/config.xml", single(STOCK_KIND_CONFIG)), 0);
  std::map<std::pair<int, int>, std::vector<std::string>> listed;
  // Grouping by market and kind keeps the record's order within a group, so paths[i] can be
  // compared with position i of the model's own list.
  for (const auto &item : truth_["fat"]) listed[{item["market"], item["kind"]}].push_back(item["path"]);
  for (const auto &[cell, paths] : listed) {
    SCOPED_TRACE(std::to_string(cell.first) + "/" + std::to_string(cell.second));
    // A fatal check here keeps the loop below from comparing entries the model never listed.
    ASSERT_EQ(app_->fatCount[cell.first][cell.second], static_cast<int>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(app_->fat[cell.first][cell.second][i].cFileName, paths[i]);
  }
  // Then the listed files, kind by kind.
  ASSERT_EQ(model_createStores(app_), 0);
  for (int m = 0; m < 3; ++m)
    for (int kind : {STOCK_KIND_CODE, STOCK_KIND_JSHQ, STOCK_KIND_OCINDEX})
      for (int k = 0; k < app_->fatCount[m][kind]; ++k) {
        SCOPED_TRACE(app_->fat[m][kind][k].cFileName);
        // Position k means the same file in both tables, so the name from fat goes with the record
        // at the same indexes in files. On failure the captured log is printed.
        ASSERT_EQ(openAndRead(app_->fat[m][kind][k].cFileName, &app_->files[m][kind][k]), 0) << sdktest::Capture::all();
      }
  EXPECT_EQ(app_->hPoll.nPollCount, 0) << "every read file left the poll table";
  for (uint8_t flag : {app_->bFileInitSys, app_->bFileInitFat, app_->bFileInitConfig, app_->bFileInitCode,
                       app_->bFileInitJSHQ, app_->bFileInitOCIndex})
    EXPECT_EQ(flag, 1) << "system, directory, configuration and the code, quote and index files arrived";

  // The code stores hold each exchange's code files back to back.
  for (int m = 0; m < 2; ++m) {
    std::string expected;
    for (const auto &f : truth_["code_files"][std::to_string(m)]) expected += fileBytes(f["path"]);
    std::string got(expected.size(), '\0');
    // Reading continues from the store's current position, so it is first moved back to the start.
    blockBuffer_seek(app_->code[m].store, 0, BLOCK_SEEK_SET);
    ASSERT_EQ(blockBuffer_read(got.data(), app_->code[m].store, static_cast<long>(got.size())), 0);
    EXPECT_EQ(got, expected) << m;
  }
  const std::string ocindex = fileBytes("/HQOUTPUT/ocindex.dat");
  std::string got(ocindex.size(), '\0');
  blockBuffer_seek(app_->ocindex.store, 0, BLOCK_SEEK_SET);
  blockBuffer_read(got.data(), app_->ocindex.store, static_cast<long>(got.size()));
  EXPECT_EQ(got, ocindex);

  // The serial ranges, and every serial's quote record equal to the file's bytes.
  for (int m = 0; m < 2; ++m) {
    const auto &files = truth_["quote_files"][std::to_string(m)];
    for (size_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(app_->serialRange[m][k].first, files[k]["first"].get<int>());
      EXPECT_EQ(app_->serialRange[m][k].last, files[k]["last"].get<int>());
      const std::string bytes = fileBytes(files[k]["path"]);
      // Both ends of a range belong to the file. A record's place is its distance from the first
      // serial: with first 6, serial 8 starts at byte 2 * 171 = 342 and ends before 513.
      for (int serial = files[k]["first"]; serial <= files[k]["last"].get<int>(); ++serial) {
        // No market is passed: serials run through both exchanges as one numbering, and the model
        // finds the store from the ranges.
        const uint8_t *record = model_getJSHQRecord(app_, static_cast<uint16_t>(serial));
        ASSERT_NE(record, nullptr) << serial;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record), 171),
                  bytes.substr(static_cast<size_t>(serial - files[k]["first"].get<int>()) * 171, 171));
        int32_t latest = 0;
        // Offset 59 is not a multiple of four, so the value is copied out instead of being read
        // through an int pointer.
        std::memcpy(&latest, record + 59, 4);
        // Serials start at 1 and the record's array at 0, so serial 1 is stocks[0].
        EXPECT_EQ(latest, truth_["stocks"][serial - 1]["quote"]["values"][12].get<int>()) << serial;
      }
    }
  }
  // 0 and 11 lie just outside the serials in use, one below the first and one above the last, and
  // must give null rather than a neighbour's record.
  EXPECT_EQ(model_getJSHQRecord(app_, 0), nullptr);
  EXPECT_EQ(model_getJSHQRecord(app_, 11), nullptr);
  // No stock selected while loading: the quotes were stored without a notification.
  EXPECT_EQ(updates(), Lines{}) << "the configuration tells no page";

  // Running with a stock selected: a change notice re-reads only that quote file.
  app_->runState = 2;
  app_->currentSerial = 2;
  // The result is thrown away; the call empties the record so that the comparison below sees just
  // what the change notice causes.
  updates();
  // The notice does no reading itself. It opens the file and puts it in the poll table, under the
  // name with forward slashes, and the data comes in with the read event below.
  ASSERT_EQ(model_fileChanged(app_, "\\HQOUTPUT\\HQ\\shjshq0.dat"), 0);
  ASSERT_EQ(app_->hPoll.nPollCount, 1);
  EXPECT_STREQ(app_->hPoll.names[0], "/HQOUTPUT/HQ/shjshq0.dat");
  ASSERT_EQ(model_procReadEvent(app_, app_->hPoll.handles[0]), 0);
  EXPECT_EQ(updates(), Lines{"update 2 1 1 3"}) << "the quote table is told of the file's serials";
  // The configuration's notice changes nothing; any notice while not running is ignored.
  EXPECT_EQ(model_fileChanged(app_, "/config.xml"), 0);
  EXPECT_EQ(app_->hPoll.nPollCount, 0);
  app_->runState = 1;
  EXPECT_EQ(model_fileChanged(app_, "/HQOUTPUT/HQ/shjshq0.dat"), 0);
  EXPECT_EQ(app_->hPoll.nPollCount, 0);
}

// The same file is opened 21 times, which gives 21 different handles for a table of 20 places.
TEST_F(StockModel, PollTableKeepsTwentyInOrder) {
  start(market_ / "market");
  std::vector<int> handles;
  for (int i = 0; i < 21; ++i) handles.push_back(model_openDVBFile("/system.dat"));
  for (int h : handles) ASSERT_GT(h, 0);
  EXPECT_EQ(app_->hPoll.nPollCount, 20);
  EXPECT_EQ(model_getPollName(handles[20]), nullptr) << "the 21st is opened, not registered";
  EXPECT_STREQ(model_getPollName(handles[19]), "/system.dat");
  model_closeDVBFile(handles[4]);
  ASSERT_EQ(app_->hPoll.nPollCount, 19);
  // Closing place 4 moves the later entries down by one without reordering them: place 3 still
  // holds handles[3], place 4 now holds handles[5] and place 18 holds handles[19].
  for (int i = 0; i < 19; ++i) EXPECT_EQ(app_->hPoll.handles[i], handles[i < 4 ? i : i + 1]) << i;
  // handles[20] is closed here as well although it never had a place in the table; the count must
  // still end at 0.
  for (int h : handles) model_closeDVBFile(h);
  EXPECT_EQ(app_->hPoll.nPollCount, 0);
  EXPECT_EQ(model_findStockFile(app_, handles[0]), nullptr);
  EXPECT_EQ(model_procReadEvent(app_, 12345), 0) << "a handle of no record";
}

// A folder of hand-made files for the rejections.
void writeFile(const fs::path &path, const std::string &bytes) {
  // The first file written into a new folder needs that folder to exist; later calls find it
  // there, which is no error.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
// Builds one 58-byte directory record: market in byte 0, kind in byte 2, size in bytes 4 to 7 and
// the path from byte 8. A path is cut at 50 bytes, and one that fills them has no terminating
// zero.
std::string fatRecord(int market, int kind, int size, const std::string &path) {
  std::string r(58, '\0');
  r[0] = static_cast<char>(market), r[2] = static_cast<char>(kind);
  std::memcpy(&r[4], &size, 4);
  std::memcpy(&r[8], path.data(), std::min<size_t>(path.size(), 50));
  return r;
}

// Listing and reading are checked apart: an entry may be counted in the directory and still be
// refused when its file is read, as the files listed with unfit sizes show.
TEST_F(StockModel, DirectoryAndLengthRejections) {
  const fs::path dir = market_ / "bad";
  const std::string record(171, '\x01');
  // Nine records make 522 bytes and "tail" adds 4, too few for a tenth. Market 3 lies past the
  // last market index, 2.
  writeFile(dir / "fat.dat", fatRecord(0, 0, 60, "\\c0.dat") + fatRecord(0, 0, 90000, "\\huge.dat") +
                                 fatRecord(0, 1, 100, "\\short.dat") + fatRecord(1, 1, 171, "\\q.dat") +
                                 fatRecord(3, 0, 10, "\\m3.dat") + fatRecord(2, 12, 10, "\\fs.dat") +
                                 fatRecord(2, 11, 10, "\\kf.dat") + fatRecord(2, 9, 10, "\\k9.dat") +
                                 fatRecord(2, 14, 10, "\\fat.dat") + "tail");
  writeFile(dir / "c0.dat", std::string(61, 'c'));  // one byte more than listed
  writeFile(dir / "huge.dat", std::string(90000, 'h'));
  writeFile(dir / "short.dat", std::string(100, 's'));
  writeFile(dir / "q.dat", record);
  writeFile(dir / "k9.dat", "nine");
  writeFile(dir / "system.dat", std::string(81, '\0'));
  writeFile(dir / "empty.dat", "");
  start(dir);

  ASSERT_EQ(openAndRead("/fat.dat", single(STOCK_KIND_FAT)), 0);
  // Both code files are counted, the 90000-byte one too; its size is not judged until the stores
  // are created.
  EXPECT_EQ(app_->fatCount[0][0], 2);
  EXPECT_EQ(app_->fatCount[0][1], 1);
  EXPECT_EQ(app_->fatCount[1][1], 1);
  EXPECT_EQ(app_->fatCount[2][9], 1) << "kinds 8 to 10 are listed";
  EXPECT_EQ(app_->fatCount[2][12], 1) << "the single time-share record only";
  EXPECT_EQ(app_->fatCount[2][11], 1);
  EXPECT_STREQ(app_->fat[2][12][0].cFileName, "/HQOUTPUT/") << "not replaced by the directory's entry";
  ASSERT_EQ(model_createStores(app_), 0);
  EXPECT_EQ(app_->code[0].sizes[1], -1) << "an item the scratch buffer cannot hold";

  // The record pointers lead into the running model, so the table can be built only after start.
  // Each must be the slot whose listed size is meant: c0.dat is listed with 60 bytes and has 61,
  // while short.dat agrees with its listed 100 and fails because a quote record takes 171.
  struct Case {
    const char *name;
    StockFile *file;
    const char *path;
    const char *logged;
  } cases[] = {
      {"longer than listed", &app_->files[0][0][0], "/c0.dat", "file size is different from the size in fat.dat"},
      {"longer than the buffer", &app_->files[0][0][1], "/huge.dat", "wrong file length"},
      {"shorter than a quote record", &app_->files[0][1][0], "/short.dat", "file size is different"},
      {"system file over 80 bytes", single(STOCK_KIND_SYSTEM), "/system.dat", "wrong file length"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The log must be emptied for each case: two cases look for the same text, and a third looks
    // for the beginning of the first one's, so an older line could satisfy them.
    sdktest::Capture::clear();
    // -1 and not -100: the file was opened, and it is the read that refuses it.
    EXPECT_EQ(openAndRead(c.path, c.file), -1);
    EXPECT_NE(sdktest::Capture::all().find(c.logged), std::string::npos) << sdktest::Capture::all();
  }
  // A refused read must leave no trace: nothing marked as received, no serial range, no date, and
  // no handle left in the poll table.
  EXPECT_EQ(app_->code[0].received[0], 0);
  EXPECT_EQ(app_->quotes[0].received[0], 0);
  EXPECT_EQ(app_->serialRange[0][0].first, 0);
  EXPECT_EQ(app_->systemDate, 0);
  EXPECT_EQ(app_->hPoll.nPollCount, 0);

  // A kind without a reader; a quote file of one record; bad positions and markets.
  sdktest::Capture::clear();
  EXPECT_EQ(openAndRead("/k9.dat", &app_->files[2][9][0]), 0);
  EXPECT_NE(sdktest::Capture::all().find("[STOCK][STOCK30][ERROR]unknown file type!\n"), std::string::npos);
  EXPECT_EQ(openAndRead("/q.dat", &app_->files[1][1][0]), 0);
  // The record is 171 bytes of 0x01, so its two-byte serial is 0x0101 whatever the byte order.
  // With a single record the first and last serial are equal.
  EXPECT_EQ(app_->serialRange[1][0].first, 0x0101);
  EXPECT_EQ(app_->serialRange[1][0].last, 0x0101);
  // These calls go straight to the reader with a market and a position, past the lookup by handle,
  // so the file is opened anew before each one.
  ASSERT_EQ(stockFileOpen("/q.dat", &app_->files[1][1][0]), 0);
  EXPECT_EQ(model_procReadJSHQ(app_, &app_->files[1][1][0], 1, 10), -1);
  ASSERT_EQ(stockFileOpen("/q.dat", &app_->files[1][1][0]), 0);
  EXPECT_EQ(model_procReadJSHQ(app_, &app_->files[1][1][0], 2, 0), -1);
  ASSERT_EQ(stockFileOpen("/q.dat", &app_->files[1][1][0]), 0);
  EXPECT_EQ(model_procReadOCIndex(app_, &app_->files[1][1][0], 0, 0), -1);
  // The log was last emptied before /k9.dat, so this shows that one of the calls since then
  // reported the market, not which one.
  EXPECT_NE(sdktest::Capture::all().find("invalid market type"), std::string::npos);

  // Paths that would leave the folder are refused; an empty directory file is a failed read.
  for (const char *path : {"/../bad/fat.dat", "/a/../../x", "..\\fat.dat", "/x\x01y"}) {
    SCOPED_TRACE(path);
    // The first path leads back to this folder's own fat.dat, which exists, so it is refused for
    // its ".." and not because the file is missing.
    EXPECT_EQ(model_openDVBFile(path), -1);
  }
  EXPECT_EQ(openAndRead("/empty.dat", single(STOCK_KIND_FAT)), -1);
  AppStock3 *other = app_;
  // Cleared before the delete so that TearDown cannot release the same model again. A fresh model
  // is needed because the old one still holds the counts from the first directory, which would
  // hide what the next file adds.
  app_ = nullptr;
  model_deleteApplication(other);
  start(dir);
  // One byte short of a record. Unlike the empty file this is a successful read, but it lists
  // nothing.
  writeFile(dir / "fat57.dat", std::string(57, '\0'));
  EXPECT_EQ(openAndRead("/fat57.dat", single(STOCK_KIND_FAT)), 0);
  for (int m = 0; m < 2; ++m)
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(app_->fatCount[m][k], 0);
}

}  // namespace

namespace {

// The conversion runs the iconv program, so the machine must have it; if the pipe cannot be opened
// the result is empty. The 256-byte buffer is only the size of one read and does not limit the
// text.
std::string gbk(const nlohmann::json &text) {
  // The record's texts are UTF-8; the configuration holds them in GB2312.
  const std::string utf8 = text.get<std::string>();
  FILE *pipe = popen(("printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t GB2312").c_str(), "r");
  std::string out;
  char buffer[256];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pipe) pclose(pipe);
  return out;
}

TEST_F(StockModel, TheConfigurationAsTheMarketWroteIt) {
  start(market_ / "market");
  ASSERT_EQ(openAndRead("/config.xml", single(STOCK_KIND_CONFIG)), 0);
  EXPECT_EQ(updates(), Lines{}) << "the configuration tells no page";
  const nlohmann::json &c = truth_["config"];
  for (size_t n = 0; n < c["layouts"].size(); ++n) {
    SCOPED_TRACE("layout " + std::to_string(n));
    EXPECT_EQ(app_->layouts[n].name, gbk(c["layouts"][n]["name"]));
    // The lookup takes no layout argument; it searches the one set in parser.layout, so this has
    // to be set before the rectangles are asked for.
    app_->parser.layout = static_cast<int>(n);
    for (const auto &r : c["layouts"][n]["rects"]) {
      const StockRect *got = model2_getRect(app_, r["interface"], r["rect"]);
      ASSERT_NE(got, nullptr) << r;
      // The outer parentheses keep the commas inside the braces and template arguments from being
      // taken as separators between macro arguments.
      EXPECT_EQ((std::array<int, 4>{got->x, got->y, got->w, got->h}),
                (std::array<int, 4>{r["x"], r["y"], r["w"], r["h"]}));
    }
  }
  EXPECT_EQ(app_->layouts[2].name[0], '\0');
  // Slot order of the first rectangles: (4080, 4081) is the sixth.
  EXPECT_EQ(&app_->layouts[0].first[5], (app_->parser.layout = 0, model2_getRect(app_, 4080, 4081)));
  for (size_t n = 0; n < c["colors"].size(); ++n) {
    SCOPED_TRACE("colours " + std::to_string(n));
    EXPECT_EQ(app_->colors[n].name, gbk(c["colors"][n]["name"]));
    EXPECT_EQ(app_->colors[n].words[0], 0xFF000000u);
    for (const auto &item : c["colors"][n]["items"]) {
      const int id = item["id"];
      // Ids have gaps and the words do not, so each run of ids has its own offset: 5014 gives 6,
      // 5022 gives 12, 5032 gives 14 and 5047 gives 21. 5054 is out of line and takes 22.
      const int word = id <= 5002 ? id - 5000 : id <= 5018 ? id - 5008 : id <= 5022 ? id - 5010 : id <= 5032 ? id - 5018
                       : id <= 5047 ? id - 5026 : id == 5054 ? 22 : id - 5025;
      EXPECT_EQ(app_->colors[n].words[word], 0xFF000000u | item["value"].get<uint32_t>()) << id;
    }
  }
  app_->currentColor = 0;
  // The first value is compared with the second: 2 against 1 is a rise and 1 against 2 a fall. The
  // colours come from the scheme chosen by currentColor.
  EXPECT_EQ(stock_compareColor(model_currentColorScheme(app_), 2, 1), 0xFFFF3030u) << "rise";
  EXPECT_EQ(stock_compareColor(model_currentColorScheme(app_), 1, 2), 0xFF30FF30u) << "fall";
  for (size_t m = 0; m < c["menus"].size(); ++m) {
    const auto &main = c["menus"][m];
    EXPECT_EQ(app_->mainMenus[m].id, main["id"].get<int>());
    EXPECT_EQ(app_->mainMenus[m].name, gbk(main["name"]));
    for (size_t s = 0; s < main["sub"].size(); ++s) {
      const auto &sub = main["sub"][s];
      EXPECT_EQ(app_->subMenus[m][s].id, sub["id"].get<int>());
      EXPECT_EQ(app_->subMenus[m][s].command, sub["command"].get<std::string>());
      // A submenu without third-level entries has a null pointer instead of an empty list, so the
      // pointer must be tested before it is indexed.
      ASSERT_EQ(app_->triMenus[m][s] != nullptr, !sub["tri"].empty()) << m << "," << s;
      for (size_t t = 0; t < sub["tri"].size(); ++t) EXPECT_EQ(app_->triMenus[m][s][t].id, sub["tri"][t]["id"].get<int>());
    }
  }
  // The entry after the last main menu has id 0, which marks the end of the list.
  EXPECT_EQ(app_->mainMenus[c["menus"].size()].id, 0);
  for (size_t i = 0; i < c["list_items"].size(); ++i) {
    EXPECT_EQ(app_->listItems[i].id, c["list_items"][i]["id"].get<int>());
    EXPECT_EQ(app_->listItems[i].width, c["list_items"][i]["width"].get<int>());
    EXPECT_EQ(app_->listItems[i].fix, c["list_items"][i]["fix"].get<int>());
  }
  for (size_t i = 0; i < c["commands"].size(); ++i) {
    EXPECT_EQ(app_->commandItems[i].id, c["commands"][i]["id"].get<int>());
    EXPECT_EQ(app_->commandItems[i].name, gbk(c["commands"][i]["name"]));
    EXPECT_EQ(app_->commandItems[i].command, c["commands"][i]["command"].get<std::string>());
  }
  EXPECT_STREQ(app_->dirs[STOCK_DIR_KF], "KF/");
  EXPECT_STREQ(app_->dirs[STOCK_DIR_CJZX], "ZX");
  EXPECT_STREQ(app_->dirs[STOCK_DIR_CODE], "CODE/");
  EXPECT_EQ(app_->dirs[4][0], '\0');
  ASSERT_EQ(app_->videoCount, 1);
  EXPECT_EQ(app_->videoItems[0].frequency, 0x0259 << 16);
  EXPECT_EQ(app_->videoItems[0].videoPid, 256);
  EXPECT_EQ(app_->videoFlagged, 0);
  EXPECT_STREQ(app_->picAd.path, c["picad"]["path"].get<std::string>().c_str());
  EXPECT_EQ(app_->picAd.w, 200);
  EXPECT_EQ(app_->rollSpeed, 150);
  const char *pages[] = {"MENU", "JSHQ", "KX", "FS", "F10", "ZX", "HELP", "SETTING", "START"};
  for (int i = 0; i < 9; ++i) {
    // Captions are stored by page number starting at 1, so "MENU" is at 1 and "ZX" at 6. Place 0
    // takes captions without a known page, as the bounds test shows.
    ASSERT_NE(app_->picAd.captions[i + 1], nullptr) << pages[i];
    EXPECT_EQ(app_->picAd.captions[i + 1], gbk(c["captions"][pages[i]]));
  }
}

TEST_F(StockModel, ConfigurationBounds) {
  start(market_ / "market");
  // Feeds text to the parser through a record in memory, with no file behind it. The text is
  // copied because the record needs a writable buffer. Values from an earlier parse stay in the
  // model, but schemes are counted from slot 0 again, and the checks below rely on both.
  auto parse = [&](const std::string &xml) {
    std::string bytes = xml;
    StockFile file{};
    file.pBuffer = reinterpret_cast<uint8_t *>(bytes.data());
    file.dataLength = static_cast<int>(bytes.size());
    model_dealConfig(app_, &file);
  };
  // Seven layout and colour schemes: the seventh and what is inside it are ignored.
  std::string xml = "<c>";
  // Each scheme carries its own number, so an overwrite would show: slot 5 must hold name L5, X 6
  // and colour 0x125, where the seventh scheme would have left L6, 7 and 0x126.
  for (int i = 0; i < 7; ++i)
    xml += "<LayoutScheme Name=\"L" + std::to_string(i) + "\"><Interface Id=\"4000\"><Rect Id=\"4001\" X=\"" +
           std::to_string(i + 1) + "\"/></Interface></LayoutScheme><ColorScheme Name=\"C" + std::to_string(i) +
           "\"><ColorItem Id=\"5014\" Value=\"0x12" + std::to_string(i) + "\"/></ColorScheme>";
  // A Rect pair that is not in the table; a colour without "0x"; a colour with its own alpha.
  xml += "</c>";
  parse(xml);
  EXPECT_STREQ(app_->layouts[5].name, "L5");
  EXPECT_EQ(app_->layouts[5].first[0].x, 6);
  EXPECT_EQ(app_->colors[5].words[6], 0xFF000125u);
  EXPECT_EQ(app_->parser.layoutOverflow, 1);
  EXPECT_EQ(app_->parser.colorOverflow, 1);

  parse("<c><LayoutScheme><Interface Id=\"4000\"><Rect Id=\"4099\" X=\"9\"/></Interface>"
        "<Interface Id=\"4001\"><Rect Id=\"4001\" X=\"9\"/></Interface></LayoutScheme>"
        "<ColorScheme><ColorItem Id=\"5015\" Value=\"123456\"/><ColorItem Id=\"5016\" Value=\"x0X7F00FF00\"/>"
        "<ColorItem Id=\"5099\" Value=\"0x1\"/></ColorScheme></c>");
  // Still the 1 from the first parse. Rect 4099 is unknown, and 4001 is known under interface 4000
  // but not under 4001, so both halves of the pair must match.
  EXPECT_EQ(app_->layouts[0].first[0].x, 1) << "an unknown Id pair changes nothing";
  // Id 5015 maps to word 7. Zero, without even the FF alpha, shows that nothing was stored.
  EXPECT_EQ(app_->colors[0].words[7], 0u) << "no 0x";
  // The prefix is found after the stray "x" and in upper case; the 7F in front of 00FF00 is then
  // replaced by FF.
  EXPECT_EQ(app_->colors[0].words[8], 0xFF00FF00u) << "the alpha byte is always FF";

  // Menus: an eleventh main menu's submenus, and third-level menus under ignored ones.
  xml = "<c>";
  // One more than fits is written at each level: 11 main menus, 11 submenus and 13 third-level
  // entries, against the 10, 10 and 12 that are kept.
  for (int m = 0; m < 11; ++m) {
    xml += "<MainMenu Id=\"" + std::to_string(100 + m) + "\">";
    for (int s = 0; s < 11; ++s) {
      xml += "<SubMenu Id=\"" + std::to_string(1000 + 10 * m + s) + "\">";
      for (int t = 0; t < 13; ++t) xml += "<TriMenu Id=\"" + std::to_string(t + 1) + "\"/>";
      xml += "</SubMenu>";
    }
    xml += "</MainMenu>";
  }
  xml += "</c>";
  // The old menus are cleared first so that what the checks find comes from this parse.
  model_releaseConfig(app_);
  std::memset(app_->subMenus, 0, sizeof app_->subMenus);
  parse(xml);
  EXPECT_EQ(app_->mainMenus[9].id, 109);
  // 1000 + 10 * 9 + 9 = 1099. Had the eleventh submenu overwritten the tenth, this would be 1100.
  EXPECT_EQ(app_->subMenus[9][9].id, 1099);
  ASSERT_NE(app_->triMenus[9][9], nullptr);
  EXPECT_EQ(app_->triMenus[9][9][11].id, 12) << "twelve third-level entries";
  EXPECT_EQ(app_->parser.mainOverflow, 1);

  // Strings are cut to their fields; captions by page (before a name: page 0); directories.
  parse("<c><CommandItem Id=\"70000\" Name=\"" + std::string(100, 'n') + "\" CommandStr=\"" + std::string(30, 'k') +
        "\"/><AdvertItem Caption=\"first\" Name=\"KX\"/><AdvertItem Name=\"ZX\" Caption=\"\"/>"
        "<AdvertItem Name=\"NOPE\" Caption=\"zero\"/><DirItem Name=\"KF\" Value=\"//a/\"/><DirItem Name=\"XX\" Value=\"b\"/>"
        "<DirItem Name=\"HQ\" Value=\"" + std::string(80, 'h') + "\"/></c>");
  // 100 characters are cut to 63, and the 30 of the command to 15, each still ended by a zero.
  EXPECT_EQ(std::string(app_->commandItems[0].name), std::string(63, 'n'));
  EXPECT_EQ(std::string(app_->commandItems[0].command), std::string(15, 'k'));
  // The id is kept in 16 bits, so 70000 becomes 70000 - 65536 = 4464.
  EXPECT_EQ(app_->commandItems[0].id, static_cast<uint16_t>(70000));
  // Two captions land on page 0: "first", because it stands before its Name, and "zero", because
  // NOPE is no page. The later one replaces the earlier.
  EXPECT_STREQ(app_->picAd.captions[0], "zero");
  EXPECT_EQ(app_->picAd.captions[6], nullptr) << "an empty caption leaves none";
  EXPECT_STREQ(app_->dirs[STOCK_DIR_KF], "/a/") << "one leading slash dropped";
  EXPECT_EQ(std::string(app_->dirs[STOCK_DIR_HQ]), std::string(63, 'h'));
  // A parse error keeps what was stored before it.
  parse("<c><RollSpeed speed=\"77\"/><ListItem Id=\"5\" <<<");
  // Values are stored as the elements are met, not after the whole text has been accepted, so the
  // speed survives the broken ListItem behind it.
  EXPECT_EQ(app_->rollSpeed, 77);
}

}  // namespace
