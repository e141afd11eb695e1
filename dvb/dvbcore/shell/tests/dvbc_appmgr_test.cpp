// The application-manager functions over a recording engine table: the engine calls run under
// the dvbcore lock, prompt texts and time ids are copied within the caller's buffers, and an
// absent table answers 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dvbc_appmgr.h"
#include "dvbc_shell_env.h"

namespace dvbtest {
namespace {

struct Engine {
  static inline std::string prompt = "0123456789";
  static inline bool locked = true;
  static void note() { locked = locked && dvbcore_isLocked() != 0; }
  static int length(AppMgrEngine *, uint16_t, uint16_t, int, int) {
    note();
    return static_cast<int>(prompt.size());
  }
  // snprintf bounds the copy and ends it with a zero, so size 4 turns "0123456789" into "012".
  static int content(AppMgrEngine *, uint16_t, uint16_t, int, int, char *buffer, int size) {
    note();
    std::snprintf(buffer, static_cast<size_t>(size), "%s", prompt.c_str());
    return 1;
  }
  static int idCount(AppMgrEngine *, uint16_t, uint16_t) {
    note();
    return 3;
  }
  // Writes as many ids as asked, counting up from 100, without limiting itself to the 3 that
  // idCount reports.
  static int ids(AppMgrEngine *, uint16_t, uint16_t, uint16_t *out, int count) {
    note();
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(100 + i);
    return count;
  }
  static int ioctrl(AppMgrEngine *, int, uintptr_t) {
    note();
    return 0;
  }
  static int create(DvbShellModule *r) {
    // Static, so the handle is non-null and its address stays valid after create returns.
    static int handle = 0;
    r->handle = &handle;
    return 1;
  }
  static int destroy(DvbShellModule *) { return 1; }
};

class AppMgrGlue : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Static because its address is handed to dvbcore and must outlive SetUp. The null entries are
    // what the absent-entry test relies on.
    static const DvbcAppMgrNeighbour table = {
        .create = Engine::create,
        .destroy = Engine::destroy,
        .getChannelUrl = nullptr,
        .openFile = nullptr,
        .readFile = nullptr,
        .closeFile = nullptr,
        .disposeAppURL = nullptr,
        .makeLocalPath = nullptr,
        .loadStream = nullptr,
        .ioctrl = Engine::ioctrl,
        .linkNetwork = nullptr,
        .itemGetProperty = nullptr,
        .itemSetProperty = nullptr,
        .getPromptIdCount = Engine::idCount,
        .getPromptIds = Engine::ids,
        .getPromptContentLength = Engine::length,
        .getPromptContent = Engine::content,
        .setHistoryUrl = nullptr,
    };
    dvbcore_setAppMgrNeighbour(&table);
    // The flag is shared by all tests in the process, so a failure in one must not carry into the
    // next.
    Engine::locked = true;
    ASSERT_EQ(DVBSI_initialize(), 1);
    ASSERT_NE(dvbcore_appMgrEngine(), nullptr);
  }
};

TEST_F(AppMgrGlue, PromptTextsAndTimeIdsAreCopiedWithinTheBuffer) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(APPMGR_getPromptContent(1, 2, 3, buffer, 4, 0), 10) << "the full length";
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(buffer[4], 'x') << "nothing past the buffer";
  // A null buffer of size 0 only asks for the length.
  EXPECT_EQ(APPMGR_getPromptContent(1, 2, 3, nullptr, 0, 1), 10);
  uint16_t ids[4] = {};
  EXPECT_EQ(APPMGR_getUpdatingTimeIds(1, 2, nullptr, 0), 3);
  // Room for 2 of the 3 ids: the answer is the number copied, and ids[2] keeps its initial 0.
  EXPECT_EQ(APPMGR_getUpdatingTimeIds(1, 2, ids, 2), 2);
  EXPECT_EQ(ids[0], 100);
  EXPECT_EQ(ids[1], 101);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(APPMGR_getDownloadLength(), 0);
  EXPECT_TRUE(Engine::locked) << "every engine call under the dvbcore lock";
  // Calls with the lock already held (as a scheme handler's caller might) go straight in.
  dvbcore_lock();
  EXPECT_EQ(APPMGR_getPromptContent(1, 2, 3, buffer, sizeof buffer, 0), 10);
  dvbcore_unlock();
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(buffer, "0123456");
}

TEST_F(AppMgrGlue, AnAbsentEntryAnswersZero) {
  DvbAppRecord record{};
  char buffer[8] = "keep";
  EXPECT_EQ(APPMGR_getAppProperty(&record, 1, buffer, sizeof buffer), 0) << "no item lookup without the entry";
  EXPECT_STREQ(buffer, "keep");
  DVBDelSys cable{};
  DVBDelSys_setType(&cable, 1);
  // The answer is 1 although linkNetwork is null; only the log line shows that nothing was linked.
  EXPECT_EQ(APPMGR_setBootChannel(&cable, 1, nullptr), 1) << "the link itself is absent";
  EXPECT_TRUE(logged("[DVB][GLUE] AppMgrEngine_link_network absent"));
}

}  // namespace
}  // namespace dvbtest
