// The diagnostic and monitor accessors over the real CA manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ca_cajsi.h"
#include "ca_cdca_env.h"

namespace {

// Checks the accessors that report identifiers, states and flags, mostly by pre-filling an output
// and looking at what a call left in it. Return code and output are judged apart, since some calls
// store a value and still answer -1. The single test runs against a live manager first and then
// calls CAModule_exit(), so everything after that shows the answers without a manager.
class CajsiDiag : public ca_test::CdcaCardEnv {};

TEST_F(CajsiDiag, MonitorsPidsStatesAndTheLastFrameFlag) {
  char emm[32] = "-", ecm[32] = "+";
  EXPECT_EQ(CAManager_cajsi_getEMMPIDs(emm), 0);
  EXPECT_EQ(CAManager_cajsi_getECMPIDs(ecm), 0);
  EXPECT_STREQ(emm, ecm) << "one field behind both";
  // Monitor 1 at byte 160, monitor 0 whole before it.
  char monitors[400];
  // The fill byte separates written from untouched memory: byte 0 becomes a terminator while byte
  // 1 stays 'x', so an empty monitor text does not clear its block.
  std::memset(monitors, 'x', sizeof monitors);
  EXPECT_EQ(CAManager_cajsi_getEcmMonitorInfo(monitors), 0);
  EXPECT_EQ(monitors[0], '\0');
  EXPECT_EQ(monitors[1], 'x');
  EXPECT_EQ(monitors[160], '\0');
  EXPECT_EQ(monitors[161], 'x');
  EXPECT_EQ(CAManager_cajsi_getEcmMonitorInfo(nullptr), -1);
  EXPECT_TRUE(logged("[MODCA][JSCASYSTEM][CAManager_cajsi_getEcmMonitorInfo] me:0x"));
  // The state accessors answer -1 even after the copy.
  int32_t number = 7;
  EXPECT_EQ(CAManager_cajsi_getProgState(&number), -1);
  // The 7 has become 0, so the value was stored despite the -1.
  EXPECT_EQ(number, 0);
  char text[255] = "-";
  EXPECT_EQ(CAManager_cajsi_getTMSData(text), -1);
  EXPECT_STREQ(text, "");
  char descriptors[3][80] = {"-", "-", "-"};
  int32_t count = 9;
  EXPECT_EQ(CAManager_cajsi_getSysDescInfos(descriptors, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(descriptors[0], "-");
  uint16_t pid = 0;
  EXPECT_EQ(CAManager_cajsi_getvideoECMPid(&pid), 0);
  EXPECT_EQ(pid, 0x1FFF) << "no service";
  const int32_t one = 1;
  EXPECT_EQ(CAManager_cajsi_setAVLastFrameFlag(&one), 0);
  EXPECT_EQ(CAManager_cajsi_getAVLastFrameFlag(), 1);
  EXPECT_EQ(CAManager_cajsi_setAVLastFrameFlag(nullptr), -1);

  CAModule_exit();
  char info[160] = "-";
  EXPECT_EQ(CAManager_cajsi_getServiceInformation(info), -1);
  EXPECT_STREQ(info, "-");
  EXPECT_EQ(CAManager_cajsi_getAVLastFrameFlag(), -1);
}

}  // namespace
