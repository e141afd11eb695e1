// MJD dates over the whole 16-bit range from 1900-03-01, and dotted IPv4 texts.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dvb_misc.h"
#include "dvbcore_test_env.h"

namespace {

using dvbtest::DvbTest;

class DvbMisc : public DvbTest {};

TEST_F(DvbMisc, MjdDatesMatchPythonsCalendar) {
  const std::string out = (dir_ / "dates.txt").string();
  const std::string command = std::string(DVBCORE_PYTHON) +
                              " -c \"import datetime as d\n"
                              "b=d.date(1858,11,17)\n"
                              "f=open('" + out + "','w')\n"
                              "for m in range(15079,65536):\n"
                              "  x=b+d.timedelta(m); f.write('%d %d %d %d\\n'%(m,x.year,x.month,x.day))\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  int mjd, year, month, day, checked = 0;
  while (in >> mjd >> year >> month >> day) {
    uint16_t y = 0;
    uint8_t m = 0, dd = 0;
    DvbTime_mjdToDate(static_cast<uint16_t>(mjd), &y, &m, &dd);
    ASSERT_EQ(y + 1900, year) << mjd;
    ASSERT_EQ(m, month) << mjd;
    ASSERT_EQ(dd, day) << mjd;
    ++checked;
  }
  EXPECT_EQ(checked, 65536 - 15079);
  uint16_t y;
  uint8_t m, d;
  DvbTime_mjdToDate(49273, &y, &m, &d);
  EXPECT_EQ(y, 93);
  EXPECT_EQ(m, 10);
  EXPECT_EQ(d, 13);
  DvbTime_mjdToDate(65535, &y, &m, &d);
  EXPECT_EQ(y, 138);
  EXPECT_EQ(m, 4);
  EXPECT_EQ(d, 22);
  DvbTime_mjdToDate(100, nullptr, nullptr, nullptr);
}

TEST_F(DvbMisc, Ipv4Texts) {
  struct Case {
    const char *text;
    uint32_t value;
  };
  const Case cases[] = {
      {"1.2.3.4", 0x01020304},     {"1.2.3.300", 0x0102032C}, {"1.2.3", 0},
      {"192.168.0.1", 0xC0A80001}, {"1234.1.1.1", 0},          {"", 0},
      {"10.0.0.", 0x0A000000},     {"a.b.c.d", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(DvbMisc_convertIpv4(c.text), c.value) << c.text;
  EXPECT_EQ(DvbMisc_convertIpv4(nullptr), 0u);
  EXPECT_TRUE(logged("[DVBCORE][DVBCORE][convert]  convert ipv4('1.2.3.300') to 1.2.3.44  value=0x102032c \n"));
}

}  // namespace
