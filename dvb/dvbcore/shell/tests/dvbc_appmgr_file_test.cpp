// The application manager's file functions of the DVB core: their answers without an
// application manager, the forwarding to one (a recording double), and the late slots the
// URI-scheme layer calls.
#include <cstring>
#include <string>
#include <vector>

#include "dvbc_appmgr_file.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_test_env.h"

namespace {

struct FileDouble {
  static inline std::vector<std::string> calls;
  static int open(const char *url, int) {
    calls.push_back(std::string("open ") + url);
    return 7;
  }
  static int read(int handle, void *buffer, int length) {
    calls.push_back("read " + std::to_string(handle));
    if (length < 2) return 0;
    std::memcpy(buffer, "ok", 2);
    return 2;
  }
  static int close(int handle) {
    calls.push_back("close " + std::to_string(handle));
    return 1;
  }
  static int dispose(const char *url, char *out, int length) {
    calls.push_back(std::string("dispose ") + url);
    std::snprintf(out, size_t(length), "app://SLD_1/x.htm");
    return 1;
  }
  static char *local(const char *, char *, size_t size, int) {
    calls.push_back("local " + std::to_string(size));
    return nullptr;
  }
  static int load(const char *, struct DataStream *) { return 5; }
  static inline const DvbcAppMgrNeighbour table = {.create = nullptr,
                                                   .destroy = nullptr,
                                                   .getChannelUrl = nullptr,
                                                   .openFile = open,
                                                   .readFile = read,
                                                   .closeFile = close,
                                                   .disposeAppURL = dispose,
                                                   .makeLocalPath = local,
                                                   .loadStream = load,
                                                   .ioctrl = nullptr,
                                                   .linkNetwork = nullptr,
                                                   .itemGetProperty = nullptr,
                                                   .itemSetProperty = nullptr,
                                                   .getPromptIdCount = nullptr,
                                                   .getPromptIds = nullptr,
                                                   .getPromptContentLength = nullptr,
                                                   .getPromptContent = nullptr,
                                                   .setHistoryUrl = nullptr};
};

class AppFileGlue : public dvbtest::DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    FileDouble::calls.clear();
  }
  void TearDown() override {
    dvbcore_setAppMgrNeighbour(nullptr);
    APPMGR_fillFileSlots(0);
    DvbTest::TearDown();
  }
};

TEST_F(AppFileGlue, WithoutTheApplicationManagerNothingOpens) {
  char out[16] = "untouched";
  char block[4];
  EXPECT_LE(APPMGR_openFile("app://SLD_1/index.htm", 0), 0);
  EXPECT_EQ(APPMGR_readFile(3, block, sizeof block), 0);
  EXPECT_EQ(APPMGR_closeFile(3), 0);
  EXPECT_EQ(APPMGR_disposeAppURL("app://SLD_1/index.htm", out, sizeof out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(APPMGR_makeLocalPath("app://SLD_1/index.htm", out, sizeof out, 0), nullptr);
  EXPECT_EQ(APPMGR_loadStream("x.htm", nullptr), 0);
}

TEST_F(AppFileGlue, ConvertCopiesTheUrlWithinThePathRoom) {
  char out[APPMGR_CONVERT_URL_MAX + 8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(APPMGR_ConverNGBUrl(nullptr, out), 0);
  EXPECT_EQ(out[0], 'x') << "a null URL leaves the out text alone";
  EXPECT_EQ(APPMGR_ConverNGBUrl("app://SLD_2/a.htm", out), 1);
  EXPECT_STREQ(out, "app://SLD_2/a.htm");
  const std::string longUrl(400, 'u');
  EXPECT_EQ(APPMGR_ConverNGBUrl(longUrl.c_str(), out), 1);
  EXPECT_EQ(std::strlen(out), size_t(APPMGR_CONVERT_URL_MAX - 1));
  EXPECT_EQ(out[APPMGR_CONVERT_URL_MAX], 'x');
}

TEST_F(AppFileGlue, TheSlotsForwardToTheApplicationManager) {
  dvbcore_setAppMgrNeighbour(&FileDouble::table);
  APPMGR_fillFileSlots(1);
  for (int slot : {57, 58, 59, 60, 61, 86}) EXPECT_EQ(dvbcore_lateSlotFilled(slot), 1) << slot;
  using Rewrite = intptr_t (*)(const char *, char *, intptr_t);
  using Open = intptr_t (*)(const char *, intptr_t);
  using Read = intptr_t (*)(intptr_t, char *, intptr_t);
  using Close = intptr_t (*)(intptr_t);
  char resolved[64] = {};
  EXPECT_EQ(reinterpret_cast<Rewrite>(DvbCoreInterface[60])("app://src/x.htm", resolved, sizeof resolved), 1);
  EXPECT_STREQ(resolved, "app://SLD_1/x.htm");
  const intptr_t fd = reinterpret_cast<Open>(DvbCoreInterface[57])(resolved, 0);
  EXPECT_EQ(fd, 7);
  EXPECT_EQ(dvbcore_lockHeldHere(), 0) << "no lock is left held when the slot returns";
  char block[8];
  EXPECT_EQ(reinterpret_cast<Read>(DvbCoreInterface[58])(fd, block, sizeof block), 2);
  EXPECT_EQ(reinterpret_cast<Close>(DvbCoreInterface[59])(fd), 1);
  char local[32];
  EXPECT_EQ(APPMGR_makeLocalPath("app://src/x.htm", local, sizeof local, 0), nullptr);
  EXPECT_EQ(FileDouble::calls.back(), "local 32") << "the buffer's size is passed on";
  APPMGR_fillFileSlots(0);
  for (int slot : {57, 58, 59, 60, 61, 86}) EXPECT_EQ(dvbcore_lateSlotFilled(slot), 0) << slot;
}

}  // namespace
