// The simulated kernel's ECM and EMM sections against an independent python3 writer (AES and
// HMAC through the openssl command, the CRC written in the script): the builders give the
// script's bytes and the parsers read the script's sections back to the same fields; broken
// sections are refused without a read past their end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cdca_sim_format.h"

namespace {

constexpr uint8_t kEcmKey[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};
constexpr uint8_t kEmmKey[16] = {0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                                 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// The reference writer (tools/cdca_sim/cdca_sim_writer.py): one section per line, as hex.
std::vector<std::vector<uint8_t>> pythonSections() {
  std::string out;
  if (FILE *p = popen((std::string(CA_PYTHON) + " " + CA_SIM_WRITER).c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  std::vector<std::vector<uint8_t>> sections;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    sections.push_back(bytes);
  }
  return sections;
}

std::vector<uint8_t> built(int length, const uint8_t *bytes) { return {bytes, bytes + (length > 0 ? length : 0)}; }

CdcaSimEmm emmFor(uint8_t command) {
  CdcaSimEmm e{};
  std::strcpy(e.cardNumber, "8000302100000001");
  e.command = command;
  e.operatorId = 3;
  e.productId = 77;
  e.beginDate = 9000;
  e.endDate = 9400;
  e.tape = 1;
  e.mailId = 4242;
  e.importance = 2;
  std::strcpy(e.title, "Hello");
  std::strcpy(e.body, "A mail from the head end");
  e.lock.frequency = 474000;
  e.lock.m_symbol_rate = 6875;
  e.lock.m_Modulation = 3;
  e.lock.m_wPcrPid = 0x120;
  e.lock.m_ComponentNum = 2;
  e.lock.components[0] = {0x121, 0x330, 2, {}};
  e.lock.components[1] = {0x122, 0x331, 4, {}};
  e.osdStyle = 1;
  std::strcpy(e.osdText, "Operator notice");
  e.cardId = 12345678;
  return e;
}

TEST(CdcaSimFormat, ThePythonWritersSectionsAreTheBuildersBytesAndParseToTheSameFields) {
  const auto sections = pythonSections();
  ASSERT_EQ(sections.size(), 9u) << "the python3 writer (or openssl) did not run";
  uint8_t out[CDCA_SIM_EMM_MAX];

  const uint8_t odd[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t even[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  CdcaSimEcm ecms[2]{};
  ecms[0] = {0x80, 3, 4, {}, {}};
  std::memcpy(ecms[0].odd, odd, 8);
  std::memcpy(ecms[0].even, even, 8);
  ecms[1] = {0x81, 1, 0xDEADBEEF, {}, {}};
  std::memcpy(ecms[1].odd, even, 8);
  std::memcpy(ecms[1].even, odd, 8);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(built(CdcaSimEcm_build(&ecms[i], kEcmKey, out, sizeof out), out), sections[i]);
    CdcaSimEcm parsed{};
    ASSERT_EQ(CdcaSimEcm_parse(sections[i].data(), static_cast<int>(sections[i].size()), kEcmKey, &parsed), CDCA_SIM_OK);
    EXPECT_EQ(parsed.tableId, ecms[i].tableId);
    EXPECT_EQ(parsed.operatorId, ecms[i].operatorId);
    EXPECT_EQ(parsed.productId, ecms[i].productId);
    EXPECT_EQ(0, std::memcmp(parsed.odd, ecms[i].odd, 8));
    EXPECT_EQ(0, std::memcmp(parsed.even, ecms[i].even, 8));
  }

  const uint8_t commands[7] = {CDCA_SIM_EMM_GRANT, CDCA_SIM_EMM_REVOKE, CDCA_SIM_EMM_MAIL, CDCA_SIM_EMM_LOCK,
                               CDCA_SIM_EMM_UNLOCK, CDCA_SIM_EMM_OSD, CDCA_SIM_EMM_FINGER};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(commands[i]);
    const CdcaSimEmm e = emmFor(commands[i]);
    const auto &section = sections[2 + i];
    EXPECT_EQ(built(CdcaSimEmm_build(&e, kEmmKey, out, sizeof out), out), section);
    CdcaSimEmm parsed{};
    ASSERT_EQ(CdcaSimEmm_parse(section.data(), static_cast<int>(section.size()), kEmmKey, &parsed), CDCA_SIM_OK);
    EXPECT_STREQ(parsed.cardNumber, "8000302100000001");
    EXPECT_EQ(parsed.command, commands[i]);
    if (commands[i] == CDCA_SIM_EMM_GRANT || commands[i] == CDCA_SIM_EMM_REVOKE) {
      EXPECT_EQ(parsed.operatorId, 3);
      EXPECT_EQ(parsed.productId, 77u);
    }
    if (commands[i] == CDCA_SIM_EMM_GRANT) {
      EXPECT_EQ(parsed.beginDate, 9000);
      EXPECT_EQ(parsed.endDate, 9400);
      EXPECT_EQ(parsed.tape, 1);
    }
    if (commands[i] == CDCA_SIM_EMM_MAIL) {
      EXPECT_EQ(parsed.mailId, 4242u);
      EXPECT_EQ(parsed.importance, 2);
      EXPECT_STREQ(parsed.title, "Hello");
      EXPECT_STREQ(parsed.body, "A mail from the head end");
    }
    if (commands[i] == CDCA_SIM_EMM_LOCK) {
      EXPECT_EQ(std::memcmp(&parsed.lock, &e.lock, sizeof e.lock), 0) << "the record whole, the unused tail zero";
    }
    if (commands[i] == CDCA_SIM_EMM_OSD) {
      EXPECT_EQ(parsed.osdStyle, 1);
      EXPECT_STREQ(parsed.osdText, "Operator notice");
    }
    if (commands[i] == CDCA_SIM_EMM_FINGER) {
      EXPECT_EQ(parsed.cardId, 12345678u);
    }
  }
}

// A copy with one byte changed, the CRC written again when `recrc`.
std::vector<uint8_t> changed(std::vector<uint8_t> s, size_t at, uint8_t value, bool recrc = true) {
  s[at] = value;
  if (recrc) {
    const uint32_t crc = CdcaSim_crc32(s.data(), static_cast<int>(s.size()) - 4);
    for (int i = 0; i < 4; ++i) s[s.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return s;
}

TEST(CdcaSimFormat, BrokenSectionsAreRefused) {
  uint8_t buffer[CDCA_SIM_EMM_MAX];
  CdcaSimEcm ecm{0x80, 3, 4, {1}, {2}};
  const std::vector<uint8_t> goodEcm = built(CdcaSimEcm_build(&ecm, kEcmKey, buffer, sizeof buffer), buffer);
  const CdcaSimEmm grant = emmFor(CDCA_SIM_EMM_GRANT);
  const std::vector<uint8_t> goodEmm = built(CdcaSimEmm_build(&grant, kEmmKey, buffer, sizeof buffer), buffer);
  uint8_t otherKey[16] = {};

  struct Row {
    const char *what;
    std::vector<uint8_t> section;
    int length;  // bytes handed over (the vector may be longer)
    const uint8_t *key;
    int expected;
  };
  std::vector<uint8_t> longerThanGiven = goodEcm;
  const Row ecmRows[] = {
      {"good", goodEcm, 30, kEcmKey, CDCA_SIM_OK},
      {"cut short", goodEcm, 29, kEcmKey, CDCA_SIM_MALFORMED},
      {"header only", goodEcm, 3, kEcmKey, CDCA_SIM_MALFORMED},
      {"two bytes", goodEcm, 2, kEcmKey, CDCA_SIM_MALFORMED},
      {"length past the section", changed(goodEcm, 2, 40, false), 30, kEcmKey, CDCA_SIM_MALFORMED},
      {"format 2", changed(goodEcm, 3, 2), 30, kEcmKey, CDCA_SIM_MALFORMED},
      {"CRC wrong", changed(goodEcm, 5, 0x55, false), 30, kEcmKey, CDCA_SIM_BAD_CRC},
      {"an EMM table id", changed(goodEcm, 0, 0x82), 30, kEcmKey, CDCA_SIM_MALFORMED},
  };
  for (const Row &row : ecmRows) {
    SCOPED_TRACE(row.what);
    // Handed over in a buffer of exactly `length` bytes, so a read past it is caught by ASan.
    std::vector<uint8_t> exact(row.section.begin(), row.section.begin() + row.length);
    CdcaSimEcm out{};
    EXPECT_EQ(CdcaSimEcm_parse(exact.data(), row.length, row.key, &out), row.expected);
  }
  const int n = static_cast<int>(goodEmm.size());
  const Row emmRows[] = {
      {"good", goodEmm, n, kEmmKey, CDCA_SIM_OK},
      {"another key", goodEmm, n, otherKey, CDCA_SIM_BAD_TAG},
      {"tag changed", changed(goodEmm, static_cast<size_t>(n - 6), static_cast<uint8_t>(goodEmm[static_cast<size_t>(n - 6)] ^ 0xFF)), n, kEmmKey, CDCA_SIM_BAD_TAG},
      {"card number not digits", changed(goodEmm, 6, 'x'), n, kEmmKey, CDCA_SIM_MALFORMED},
      {"unknown command", changed(goodEmm, 20, 9), n, kEmmKey, CDCA_SIM_MALFORMED},
      {"grant fields of a revoke", changed(goodEmm, 20, CDCA_SIM_EMM_REVOKE), n, kEmmKey, CDCA_SIM_MALFORMED},
      {"cut short", goodEmm, n - 1, kEmmKey, CDCA_SIM_MALFORMED},
      {"CRC wrong", changed(goodEmm, 10, '9', false), n, kEmmKey, CDCA_SIM_BAD_CRC},
  };
  for (const Row &row : emmRows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> exact(row.section.begin(), row.section.begin() + row.length);
    CdcaSimEmm out{};
    EXPECT_EQ(CdcaSimEmm_parse(exact.data(), row.length, row.key, &out), row.expected);
  }

  // A mail whose title length byte claims more than the section holds.
  CdcaSimEmm mail = emmFor(CDCA_SIM_EMM_MAIL);
  std::vector<uint8_t> goodMail = built(CdcaSimEmm_build(&mail, kEmmKey, buffer, sizeof buffer), buffer);
  CdcaSimEmm out{};
  EXPECT_EQ(CdcaSimEmm_parse(changed(goodMail, 26, 200).data(), static_cast<int>(goodMail.size()), kEmmKey, &out),
            CDCA_SIM_MALFORMED);

  // The builders refuse what the format cannot carry.
  std::memset(mail.title, 'T', CDCA_SIM_MAIL_TITLE_MAX);
  mail.title[CDCA_SIM_MAIL_TITLE_MAX] = '\0';
  EXPECT_GT(CdcaSimEmm_build(&mail, kEmmKey, buffer, sizeof buffer), 0) << "30 bytes of title fit";
  std::memset(mail.body, 'B', CDCA_SIM_MAIL_BODY_MAX);
  mail.body[CDCA_SIM_MAIL_BODY_MAX] = '\0';
  EXPECT_GT(CdcaSimEmm_build(&mail, kEmmKey, buffer, sizeof buffer), 0) << "160 bytes of body fit";
  char tooLong[CDCA_SIM_MAIL_TITLE_MAX + 2];
  std::memset(tooLong, 'T', sizeof tooLong);
  std::memcpy(mail.title, tooLong, sizeof mail.title);  // no terminator within the field
  EXPECT_EQ(CdcaSimEmm_build(&mail, kEmmKey, buffer, sizeof buffer), -1);
  CdcaSimEmm badCard = emmFor(CDCA_SIM_EMM_GRANT);
  std::strcpy(badCard.cardNumber, "12345");
  EXPECT_EQ(CdcaSimEmm_build(&badCard, kEmmKey, buffer, sizeof buffer), -1);
  ecm.tableId = 0x82;
  EXPECT_EQ(CdcaSimEcm_build(&ecm, kEcmKey, buffer, sizeof buffer), -1);

  // Lock service: 20 components fit, 21 do not; a count byte past the section or over 20 and
  // an OSD text length past the section are refused.
  CdcaSimEmm lock = emmFor(CDCA_SIM_EMM_LOCK);
  lock.lock.m_ComponentNum = CDCA_SIM_LOCK_COMPONENTS_MAX;
  const std::vector<uint8_t> goodLock = built(CdcaSimEmm_build(&lock, kEmmKey, buffer, sizeof buffer), buffer);
  ASSERT_FALSE(goodLock.empty());
  EXPECT_EQ(CdcaSimEmm_parse(goodLock.data(), static_cast<int>(goodLock.size()), kEmmKey, &out), CDCA_SIM_OK);
  EXPECT_EQ(CdcaSimEmm_parse(changed(goodLock, 32, 21).data(), static_cast<int>(goodLock.size()), kEmmKey, &out),
            CDCA_SIM_MALFORMED);
  EXPECT_EQ(CdcaSimEmm_parse(changed(goodLock, 32, 19).data(), static_cast<int>(goodLock.size()), kEmmKey, &out),
            CDCA_SIM_MALFORMED);
  lock.lock.m_ComponentNum = CDCA_SIM_LOCK_COMPONENTS_MAX + 1;
  EXPECT_EQ(CdcaSimEmm_build(&lock, kEmmKey, buffer, sizeof buffer), -1);
  CdcaSimEmm osd = emmFor(CDCA_SIM_EMM_OSD);
  const std::vector<uint8_t> goodOsd = built(CdcaSimEmm_build(&osd, kEmmKey, buffer, sizeof buffer), buffer);
  EXPECT_EQ(CdcaSimEmm_parse(changed(goodOsd, 22, 180).data(), static_cast<int>(goodOsd.size()), kEmmKey, &out),
            CDCA_SIM_MALFORMED);
  std::memset(osd.osdText, 'o', CDCA_SIM_OSD_TEXT_MAX);
  EXPECT_GT(CdcaSimEmm_build(&osd, kEmmKey, buffer, sizeof buffer), 0) << "179 bytes fit";
  ecm.tableId = 0x81;
  EXPECT_EQ(CdcaSimEcm_build(&ecm, kEcmKey, buffer, 29), -1);
}

}  // namespace
