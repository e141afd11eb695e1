// Skin glue through the seam (a recording skin module, and none), and the fixed mail and
// mosaic answers.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dvbc_neighbours.h"
#include "dvbc_skin.h"
#include "skin_double.h"
#include "dvbcore_test_env.h"
#include "sdk_ffs.h"

namespace {

using dvbtest::DvbTest;

class SkinGlue : public DvbTest {
 protected:
  void SetUp() override {
    DvbTest::SetUp();
    SkinDouble::props.clear();
    SkinDouble::calls.clear();
    SkinDouble::backupSize = 0;
  }
  void TearDown() override {
    dvbcore_setSkinNeighbour(nullptr);
    DvbTest::TearDown();
  }
};

TEST_F(SkinGlue, GetInfoCutsLongTextsAndTerminates) {
  dvbcore_setSkinNeighbour(&SkinDouble::table);
  SkinDouble::props = {{1, std::string(300, 'v')}, {3, "http://update"}, {4, "2.0"}};
  DvbSkinInfo info;
  std::memset(&info, 'x', sizeof info);
  EXPECT_EQ(SKIN_getInfo(&info), 1);
  EXPECT_EQ(std::strlen(info.version), 255u);
  EXPECT_EQ(std::string(info.portalURL, 4), "xxxx");  // absent: untouched
  EXPECT_STREQ(info.updateURL, "http://update");
  EXPECT_STREQ(info.currentVersion, "2.0");
  EXPECT_TRUE(logged("[o_skin] Can't get skin portalURL.\n"));
  EXPECT_TRUE(logged("[o_skin] Get skin currentVersion: 2.0\n"));

  // Only the current version present: no text that counts.
  SkinDouble::props = {{4, "2.0"}};
  EXPECT_EQ(SKIN_getInfo(&info), 0);
}

TEST_F(SkinGlue, SetInfoWritesOnlyWhatDiffersIgnoringCase) {
  dvbcore_setSkinNeighbour(&SkinDouble::table);
  SkinDouble::props = {{1, "v1.0"}, {2, "http://Portal"}};
  DvbSkinInfo info{};
  std::strcpy(info.version, "V1.0");
  std::strcpy(info.portalURL, "HTTP://portal");
  EXPECT_EQ(SKIN_setInfo(&info), 0);
  EXPECT_TRUE(SkinDouble::calls.empty());
  std::strcpy(info.portalURL, "http://other");
  EXPECT_EQ(SKIN_setInfo(&info), 1);
  EXPECT_EQ(SkinDouble::calls, (std::vector<std::string>{"set 2 http://other"}));
}

TEST_F(SkinGlue, ActionsReachTheModuleAndAnswerTheirFixedValues) {
  dvbcore_setSkinNeighbour(&SkinDouble::table);
  SkinDouble::backupSize = 4096;
  EXPECT_EQ(SKIN_download("http://x/skin.zip", 1, "t"), 1);
  EXPECT_EQ(SKIN_download("dvb://1.2.3/skin", 0, nullptr), 1);
  EXPECT_EQ(SKIN_delete(), 1);
  EXPECT_EQ(SKIN_backup(), 4096);
  EXPECT_EQ(SKIN_removeBackup(), 1);
  EXPECT_EQ(SKIN_restore(), 1);
  EXPECT_EQ(SKIN_stop(), 1);
  EXPECT_EQ(SkinDouble::calls, (std::vector<std::string>{"download http://x/skin.zip 1 t",
                                                         "download dvb://1.2.3/skin 0 (null)", "removeBackup",
                                                         "backup", "deleteBackup", "restore"}));
  for (const char *line : {"delete skin.....\n", "backup skin.....\n", "removeBackup skin.....\n",
                           "SKIN_restore skin.....\n", "SKIN_stop skin.....\n"})
    EXPECT_TRUE(logged(line)) << line;
}

TEST_F(SkinGlue, WithoutASkinModuleTheCallsAnswerAbsent) {
  DvbSkinInfo info{};
  EXPECT_EQ(SKIN_getInfo(&info), 0);
  EXPECT_EQ(SKIN_setInfo(&info), 0);
  EXPECT_TRUE(logged("[o_skin] skin handle is NULL!\n"));
  EXPECT_EQ(SKIN_backup(), 0);
  EXPECT_EQ(SKIN_restore(), 1);
  EXPECT_EQ(SKIN_delete(), 1);
  EXPECT_EQ(SKIN_download("http://x", 0, nullptr), 1);
  EXPECT_TRUE(logged("[o_skin] no skin module: the download of http://x did not start\n"));
  EXPECT_EQ(AppDvbSkin_download("http://x", 0, nullptr), -1);
  // Each absent entry is named once.
  EXPECT_EQ(countLogged("[DVB][GLUE] AppDvbSkin_getHandle absent\n"), 1);
  EXPECT_EQ(countLogged("[DVB][GLUE] AppDvbSkin_backup absent\n"), 1);
  // A table with an empty entry answers absent for that entry only.
  DvbcSkinNeighbour partial = SkinDouble::table;
  partial.backup = nullptr;
  dvbcore_setSkinNeighbour(&partial);
  EXPECT_EQ(SKIN_backup(), 0);
  EXPECT_EQ(SKIN_getInfo(&info), 0);  // handle present, no properties
}

TEST_F(SkinGlue, FlashSizesComeFromTheFlashFileSystem) {
  EXPECT_EQ(SKIN_getFFSSize(0), sdk_ffs_free_space(1));
  EXPECT_EQ(SKIN_getFFSSize(1), sdk_ffs_total_space(1));
  EXPECT_EQ(SKIN_getFFSSize(2), 0);
  EXPECT_TRUE(logged("Tavrix.skin.FFSFreeSize\n"));
  EXPECT_TRUE(logged("error the op is not = 2\n"));
}

TEST(MailAndMosaic, FixedAnswers) {
  EXPECT_EQ(DVBMail_addMail(1), 1);
  EXPECT_EQ(DVBMail_getMails(nullptr, 0), 0);
  uintptr_t mails[4] = {};
  EXPECT_EQ(DVBMail_getMails(mails, 4), 0);
  EXPECT_EQ(DVBMail_getShowIcon(), 0);
  EXPECT_EQ(DVBMail_setShowIcon(1), 0);
  EXPECT_EQ(DVBMail_removeMail(1), 1);
  EXPECT_EQ(DVBMail_deleteMail(1), 1);
  EXPECT_EQ(DVBMail_save(), 1);
  char buffer[8] = "keep";
  EXPECT_EQ(DVBMail_getString(1, 0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(DVBMail_setString(1, 0, "x"), 0);
  const uint16_t triple[3] = {8, 601, 101};
  DvbMosaicRecord mosaics[2] = {};
  EXPECT_EQ(DVBService_getMosaic(triple, nullptr, 0), 0);
  EXPECT_EQ(DVBService_getMosaic(triple, mosaics, 2), 0);
  DvbMosaicCell cells[2] = {};
  EXPECT_EQ(DVBMosaic_getLogicCells(&mosaics[0], nullptr, 0), 0);
  EXPECT_EQ(DVBMosaic_getLogicCells(&mosaics[0], cells, 2), 0);
  DvbMosaicLink link{DVB_MOSAIC_LINK_UP, 0, 8, 601, 102, 0};
  EXPECT_EQ(DVBMosaic_getLinkMosaic(&link, &mosaics[1]), 0);
}

}  // namespace
