// The public delivery record: layout, conversions to and from the core record, getters,
// setters and the default type from the configuration.
#include <cstddef>
#include <cstring>

#include "configure.h"
#include "dvb_delsys.h"
#include "dvbcore_test_env.h"

namespace {

using dvbtest::DvbTest;

// Builds a public cable record with frequency and symbol rate in plain decimal. The three ids
// differ from one another, so a conversion that mixes them up is noticed.
DVBDelSys cableRecord(int32_t frequency, int32_t symbolRate, uint8_t modulation) {
  DVBDelSys r{};
  r.type = DVB_DELSYS_CABLE;
  r.network_id = 0x10;
  r.original_network_id = 0x20;
  r.transport_stream_id = 0x30;
  r.frequency = frequency;
  r.symbol_rate = symbolRate;
  r.modulation = modulation;
  r.tail.cable.FEC_inner = 2;
  r.tail.cable.FEC_outer = 1;
  return r;
}

class DelSys : public DvbTest {};

// Goes from the public record to the core record and back. The core side is checked field by
// field, because two errors that cancel out would pass the final comparison.
TEST_F(DelSys, CableRoundTrip) {
  const DVBDelSys pub = cableRecord(474, 687, 3);
  DeliverySystem core{};
  DVBDelSys_toCore(&pub, &core);
  EXPECT_EQ(core.type, 0x44);
  // The core record keeps the decimal digits as BCD: 474 becomes 0x474, not 0x1DA.
  EXPECT_EQ(core.frequency, 0x474u);
  EXPECT_EQ(core.symbol_rate, 0x687u);
  EXPECT_EQ(core.modulation, 3);
  EXPECT_EQ(core.FEC_inner, 2);
  EXPECT_EQ(core.FEC_outer, 1);
  EXPECT_EQ(core.network_id, 0x10);
  EXPECT_EQ(core.original_network_id, 0x20);
  EXPECT_EQ(core.transport_stream_id, 0x30);
  DVBDelSys back{};
  DVBDelSys_fromCore(&back, &core);
  // Compares the raw bytes of the whole record, so a stray write outside the fields set above
  // fails as well.
  EXPECT_EQ(std::memcmp(&back, &pub, sizeof pub), 0);
}

TEST_F(DelSys, ModulationMapsBothWays) {
  struct Row {
    uint32_t pub, core;
  };
  // Codes 1 to 5 are equal on both sides; 6, 7, 10 and 11 map to 8, 9, 7 and 6. Codes without a
  // counterpart give 0.
  const Row toCore[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 8}, {7, 9}, {8, 0}, {9, 0}, {10, 7},
                        {11, 6}, {0, 0}, {12, 0}, {0x103, 3} /* low 8 bits count */};
  for (const auto &r : toCore) EXPECT_EQ(DVBDelSys_modulationToCore(r.pub), r.core) << r.pub;
  // The columns stay in the order pub, core, so here the second one is the input: {0, 10} says
  // that core code 10 comes back as 0.
  const Row fromCore[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 8}, {7, 9}, {10, 7}, {11, 6}, {0, 0}, {0, 10}};
  for (const auto &r : fromCore) EXPECT_EQ(DVBDelSys_modulationFromCore(r.core), r.pub) << r.core;
  // 2048-QAM has no core code and comes back as 0.
  DVBDelSys pub = cableRecord(474, 687, 8);
  DeliverySystem core{};
  DVBDelSys_toCore(&pub, &core);
  DVBDelSys back{};
  DVBDelSys_fromCore(&back, &core);
  EXPECT_EQ(back.modulation, 0);
}

TEST_F(DelSys, BcdEdges) {
  struct Row {
    uint32_t bcd;
    int32_t decimal;
  };
  // Digits are read from the top and reading stops at the first one above 9, keeping what came
  // before: 0x12A4 gives 12, and 0xA000 gives 0.
  const Row fromCore[] = {{0x12A4, 12}, {0, 0}, {0x07300000, 7300000}, {0x99999999, 99999999}, {0xA000, 0}};
  for (const auto &r : fromCore) EXPECT_EQ(DVBDelSys_bcdToDecimal(r.bcd), r.decimal) << std::hex << r.bcd;
  // Eight digits fill the 32 bits, so this is the largest value with a BCD form.
  EXPECT_EQ(DVBDelSys_decimalToBcd(99999999), 0x99999999u);
  EXPECT_EQ(DVBDelSys_decimalToBcd(100000000), 0u);  // nine digits: no BCD form
  EXPECT_TRUE(logged("100000000 has no BCD form"));
  EXPECT_EQ(DVBDelSys_decimalToBcd(-5), 0u);
}

TEST_F(DelSys, TypeZeroConvertsOnlyTheIds) {
  // The core record is filled beforehand so that untouched fields can be told from fields written
  // as zero.
  DeliverySystem core{};
  core.type = 0x44;
  core.frequency = 0x314;
  core.modulation = 5;
  DVBDelSys pub = cableRecord(474, 687, 3);
  pub.type = 0;
  // Type 0 selects no delivery system, so type, frequency and modulation stay as they were while
  // the ids are still copied.
  DVBDelSys_toCore(&pub, &core);
  EXPECT_EQ(core.type, 0x44);
  EXPECT_EQ(core.frequency, 0x314u);
  EXPECT_EQ(core.modulation, 5);
  EXPECT_EQ(core.transport_stream_id, 0x30);
  // And the other way: an unknown core type.
  DVBDelSys out = cableRecord(1, 2, 3);
  core.type = 0x99;
  core.network_id = 0x77;
  DVBDelSys_fromCore(&out, &core);
  // The public type and tuning fields keep their old values, and only the ids follow the core
  // record.
  EXPECT_EQ(out.type, DVB_DELSYS_CABLE);
  EXPECT_EQ(out.frequency, 1);
  EXPECT_EQ(out.network_id, 0x77);
}

TEST_F(DelSys, SatelliteTailOffsetsAndBits) {
  // The checks below rely on fixed byte offsets in the tail: 21, 23, 25 and 27. A change of the
  // record's size or packing breaks them.
  static_assert(sizeof(DVBDelSys) == 28);
  unsigned char bytes[32];
  // The buffer is four bytes longer than the record. After the clearing below only those four
  // still hold 0xEE and serve as guard bytes.
  std::memset(bytes, 0xEE, sizeof bytes);
  auto *pub = reinterpret_cast<DVBDelSys *>(bytes);
  std::memset(pub, 0, sizeof(DVBDelSys));
  pub->type = DVB_DELSYS_SATELLITE;
  pub->frequency = 1175000;
  pub->symbol_rate = 275000;
  pub->modulation = 11;  // QPSK
  pub->tail.satellite.FEC_inner = 3;
  pub->tail.satellite.satellite_id = 0x1234;
  pub->tail.satellite.orbital_position = 0x0192;
  pub->tail.satellite.polarization = 0x12;  // vertical, east
  EXPECT_EQ(bytes[21], 3);
  uint16_t word;
  // Offsets 23 and 25 are odd, so the words are copied out instead of being read through a
  // misaligned pointer.
  std::memcpy(&word, bytes + 23, 2);
  EXPECT_EQ(word, 0x1234);
  std::memcpy(&word, bytes + 25, 2);
  EXPECT_EQ(word, 0x0192);
  EXPECT_EQ(bytes[27], 0x12);

  DeliverySystem core{};
  core.polarisation = 0xFFFFFF00u;  // bits above 4 stay
  DVBDelSys_toCore(pub, &core);
  EXPECT_EQ(core.type, 0x43);
  EXPECT_EQ(core.modulation, 6);
  EXPECT_EQ(core.frequency, 0x1175000u);
  EXPECT_EQ(core.satellite_id, 0x1234);
  EXPECT_EQ(core.orbital_position, 0x0192);  // copied as it is, no BCD step
  // Only the low five bits are taken over: 0xFFFFFF00 combined with 0x12 gives 0xFFFFFF12.
  EXPECT_EQ(core.polarisation, 0xFFFFFF12u);

  // Back: only bits 0-4 of the polarization byte change; nothing past byte 27 is written.
  core.polarisation = 0x01;
  core.modulation = 7;  // 8PSK
  // Bits 5 to 7 are set beforehand; merging polarisation 0x01 must keep them, which gives 0xE1.
  pub->tail.satellite.polarization = 0xE0;
  DVBDelSys_fromCore(pub, &core);
  EXPECT_EQ(bytes[27], 0xE1);
  EXPECT_EQ(pub->modulation, 10);
  for (int i = 28; i < 32; ++i) EXPECT_EQ(bytes[i], 0xEE) << i;
}

TEST_F(DelSys, TerrestrialTailIsCopiedByteForByte) {
  DVBDelSys pub{};
  pub.type = DVB_DELSYS_TERRESTRIAL;
  pub.frequency = 5060000;
  const unsigned char tail[7] = {1, 2, 3, 4, 5, 6, 7};
  std::memcpy(pub.tail.terrestrial, tail, 7);
  DeliverySystem core{};
  DVBDelSys_toCore(&pub, &core);
  EXPECT_EQ(core.type, 0x5A);
  // The seven bytes are expected directly behind modulation in the core record, so this check
  // depends on the member order of DeliverySystem.
  EXPECT_EQ(std::memcmp(&core.modulation + 1, tail, 7), 0);
  DVBDelSys back{};
  DVBDelSys_fromCore(&back, &core);
  EXPECT_EQ(std::memcmp(back.tail.terrestrial, tail, 7), 0);
  EXPECT_EQ(back.frequency, 5060000);
}

TEST_F(DelSys, GettersAndSettersByType) {
  // 0, 4 and 255 lie outside the known types 1 to 3. For these the getters answer 0, and the
  // setters answer 0 and leave the record unchanged.
  for (uint8_t type : {0, 1, 2, 3, 4, 255}) {
    DVBDelSys r = cableRecord(474, 687, 3);
    r.type = type;
    const bool known = type >= 1 && type <= 3;
    EXPECT_EQ(DVBDelSys_getFrequency(&r), known ? 474 : 0) << int(type);
    EXPECT_EQ(DVBDelSys_getSymbolRate(&r), known ? 687 : 0) << int(type);
    EXPECT_EQ(DVBDelSys_getModulation(&r), known ? 3 : 0) << int(type);
    EXPECT_EQ(DVBDelSys_setFrequency(&r, 722), known ? 1 : 0);
    EXPECT_EQ(DVBDelSys_setSymbolRate(&r, 690), known ? 1 : 0);
    // Only the low 8 bits are stored, so 0x105 becomes 5.
    EXPECT_EQ(DVBDelSys_setModulation(&r, 0x105), known ? 1 : 0);
    EXPECT_EQ(r.frequency, known ? 722 : 474);
    EXPECT_EQ(r.symbol_rate, known ? 690 : 687);
    EXPECT_EQ(r.modulation, known ? 5 : 3);
  }
  EXPECT_TRUE(logged("delsys->actype = 255\n"));
  DVBDelSys fresh{};
  // A zeroed record has type 0 and refuses a frequency until setType has given it a known type.
  EXPECT_EQ(DVBDelSys_setFrequency(&fresh, 474), 0);
  EXPECT_EQ(DVBDelSys_setType(&fresh, 1), 1);
  EXPECT_EQ(DVBDelSys_setFrequency(&fresh, 474), 1);
  EXPECT_EQ(DVBDelSys_getFrequency(nullptr), 0);
  EXPECT_EQ(DVBDelSys_setType(nullptr, 1), 0);
}

TEST_F(DelSys, DefaultTypeFollowsConfigurationItem251) {
  uint8_t type = 0;
  // Drops any configuration first, so that the fallback is what gets tested.
  Configure_finalize();
  EXPECT_EQ(DVBDelSys_getDefaultType(&type), 1);
  EXPECT_EQ(type, DVB_DELSYS_CABLE);  // no configuration: 68, cable
  Configure_initialize();
  struct Row {
    uint8_t item;
    uint8_t type;
  };
  // The item uses the core type codes 0x43, 0x44 and 0x5A; a value outside them, such as 0, falls
  // back to cable.
  for (const Row &r : {Row{0x43, DVB_DELSYS_SATELLITE}, Row{0x44, DVB_DELSYS_CABLE}, Row{0x5A, DVB_DELSYS_TERRESTRIAL},
                       Row{0x00, DVB_DELSYS_CABLE}}) {
    Configure_getData()->dvbNetwork->networkType = r.item;
    int32_t item = -1;
    Configure_getValue(Configure_getApi(), 251, &item);
    // Confirms that networkType is what item 251 reports before the default type is judged by it.
    ASSERT_EQ(item, r.item);
    EXPECT_EQ(DVBDelSys_getDefaultType(&type), 1);
    EXPECT_EQ(type, r.type) << int(r.item);
  }
  Configure_finalize();
  EXPECT_EQ(DVBDelSys_getDefaultType(nullptr), 0);
}

}  // namespace
