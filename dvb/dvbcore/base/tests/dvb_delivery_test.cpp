// DeliverySystem property kinds by record type.
#include <cstring>

#include "dvb_delivery.h"
#include "dvbcore_test_env.h"

namespace {

using dvbtest::DvbTest;

class Delivery : public DvbTest {
 protected:
  static DeliverySystem record(uint8_t type) {
    DeliverySystem r{};
    r.type = type;
    r.timeFlag = 1;
    r.original_network_id = 0x11;
    r.transport_stream_id = 0x22;
    r.network_id = 0x33;
    r.frequency = 0x03140000;
    r.symbol_rate = 0x68750;
    r.modulation = 3;
    r.FEC_inner = 4;
    r.FEC_outer = 0x0102;
    r.polarisation = 0x12;
    r.orbital_position = 0x0192;
    return r;
  }
  static uint32_t get(const DeliverySystem &r, int kind) {
    uint32_t out = 0xCAFEF00D;
    EXPECT_EQ(DeliverySystem_getProperty(&r, kind, &out), 0) << kind;
    return out;
  }
};

constexpr uint32_t kUntouched = 0xCAFEF00D;

TEST_F(Delivery, GetterKindsByType) {
  struct Row {
    int kind;
    uint32_t cable, satellite, terrestrial, unset;
  };
  const Row rows[] = {
      {DELIVERY_PROP_TYPE, 0x44, 0x43, 0x5A, 0},
      {DELIVERY_PROP_FREQUENCY, 0x03140000, 0x03140000, 0, 0x03140000},
      {DELIVERY_PROP_SYMBOL_RATE, 0x68750, 0x68750, 0, 0x68750},
      {DELIVERY_PROP_MODULATION, 3, 3, 0, 3},
      {DELIVERY_PROP_FEC_OUTER, 0x02, 0, 0, 0},
      {DELIVERY_PROP_FEC_INNER, 4, 4, 0, 0},
      {DELIVERY_PROP_ORBITAL_POSITION, 0, 0x0192, 0, 0},
      {DELIVERY_PROP_POLARISATION, 0, 2, 0, 0},
      {DELIVERY_PROP_WEST_EAST, 0, 1, 0, 0},
      {DELIVERY_PROP_TIME_FLAG, 1, 1, 1, 1},
      {DELIVERY_PROP_PAT_RECEIVED, kUntouched, kUntouched, kUntouched, kUntouched},  // no NIT manager: no TS
      {DELIVERY_PROP_PAT_VERSION, kUntouched, kUntouched, kUntouched, kUntouched},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(get(record(0x44), row.kind), row.cable) << "cable kind " << row.kind;
    EXPECT_EQ(get(record(0x43), row.kind), row.satellite) << "satellite kind " << row.kind;
    EXPECT_EQ(get(record(0x5A), row.kind), row.terrestrial) << "terrestrial kind " << row.kind;
    EXPECT_EQ(get(record(0), row.kind), row.unset) << "unset kind " << row.kind;
  }
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DeliverySystem_getProperty] unspported system type: 0x5a\n"));
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DeliverySystem_getProperty] the TS handle is NULL!!!\n"));
  EXPECT_TRUE(logged(" : breakpoint!\n"));
  EXPECT_EQ(DeliverySystem_getTS(nullptr), nullptr);
}

TEST_F(Delivery, IdsBlocksAndSixteenBitKinds) {
  DeliverySystem sat = record(0x43);
  uint16_t ids[2] = {};
  EXPECT_EQ(DeliverySystem_getProperty(&sat, DELIVERY_PROP_IDS, ids), 0);
  EXPECT_EQ(ids[0], 0x11);
  EXPECT_EQ(ids[1], 0x22);
  EXPECT_EQ(DeliverySystem_getProperty(&sat, DELIVERY_PROP_IDS, nullptr), 0);
  const void *block = nullptr;
  EXPECT_EQ(DeliverySystem_getProperty(&sat, DELIVERY_PROP_SATELLITE_BLOCK, &block), 0);
  EXPECT_EQ(block, &sat.frequency);
  const auto *sb = static_cast<const SatelliteDeliverySystem *>(block);
  uint16_t satId = 0;
  EXPECT_EQ(SatelliteDeliverySystem_getProperty(sb, 1, &satId), 0);
  EXPECT_EQ(satId, 0x0102);
  uint32_t word = 0;
  EXPECT_EQ(SatelliteDeliverySystem_getProperty(sb, 2, &word), 0);
  EXPECT_EQ(word, 0x03140000u);
  EXPECT_EQ(SatelliteDeliverySystem_getProperty(sb, 7, &word), 0);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(SatelliteDeliverySystem_getProperty(sb, 8, &word), -1);
  EXPECT_EQ(SatelliteDeliverySystem_setProperty(const_cast<SatelliteDeliverySystem *>(sb), 6, 0x3), 0);
  EXPECT_EQ(sat.polarisation, 0x13u);
  EXPECT_EQ(SatelliteDeliverySystem_setProperty(const_cast<SatelliteDeliverySystem *>(sb), 7, 0), -1);

  uint16_t half = 0xBEEF;
  EXPECT_EQ(DeliverySystem_getProperty(&sat, DELIVERY_PROP_SATELLITE_ID, &half), 0);
  EXPECT_EQ(half, 0x0102);
  DeliverySystem cable = record(0x44);
  half = 0xBEEF;
  block = nullptr;
  EXPECT_EQ(DeliverySystem_getProperty(&cable, DELIVERY_PROP_SATELLITE_ID, &half), 0);
  EXPECT_EQ(half, 0xBEEF);
  EXPECT_EQ(DeliverySystem_getProperty(&cable, DELIVERY_PROP_SATELLITE_BLOCK, &block), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][TS]wrong! not a satellite sys type=0x44\n"));
  EXPECT_EQ(DeliverySystem_getProperty(&cable, DELIVERY_PROP_NETWORK_ID, &half), 0);
  EXPECT_EQ(half, 0x33);
  EXPECT_EQ(DeliverySystem_getProperty(&cable, 17, &word), -1);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DeliverySystem_getProperty] unhandled '17'!\n"));
  EXPECT_EQ(DeliverySystem_getProperty(nullptr, 2, &word), -1);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH][DeliverySystem_getProperty]sys == NULL!!!\n"));
  EXPECT_EQ(DeliverySystem_getSize(), 28);
}

TEST_F(Delivery, SettersOnlyWhereTheTypeTakesThem) {
  struct Row {
    int kind;
    uintptr_t value;
  };
  const Row rows[] = {{DELIVERY_PROP_FREQUENCY, 0x07300000}, {DELIVERY_PROP_SYMBOL_RATE, 0x69000},
                      {DELIVERY_PROP_MODULATION, 5},         {DELIVERY_PROP_FEC_OUTER, 2},
                      {DELIVERY_PROP_FEC_INNER, 9},          {DELIVERY_PROP_ORBITAL_POSITION, 0x0130},
                      {DELIVERY_PROP_POLARISATION, 0x34},    {DELIVERY_PROP_WEST_EAST, 0},
                      {DELIVERY_PROP_SATELLITE_ID, 77}};
  for (uint8_t type : {0x44, 0x43, 0x5A, 0x00}) {
    for (const auto &row : rows) {
      DeliverySystem r = record(type);
      const DeliverySystem before = r;
      EXPECT_EQ(DeliverySystem_setProperty(&r, row.kind, row.value), 0);
      const bool changed = std::memcmp(&r, &before, sizeof r) != 0;
      const bool cable = type == 0x44, sat = type == 0x43;
      bool expected = false;
      switch (row.kind) {
        case DELIVERY_PROP_FREQUENCY:
        case DELIVERY_PROP_SYMBOL_RATE:
        case DELIVERY_PROP_MODULATION:
        case DELIVERY_PROP_FEC_INNER: expected = cable || sat; break;
        case DELIVERY_PROP_FEC_OUTER: expected = cable; break;
        default: expected = sat; break;
      }
      EXPECT_EQ(changed, expected) << "type " << int(type) << " kind " << row.kind;
    }
  }
  DeliverySystem sat = record(0x43);
  DeliverySystem_setProperty(&sat, DELIVERY_PROP_POLARISATION, 0x34);
  EXPECT_EQ(sat.polarisation, 0x14u);  // bits 0-3 only
  DeliverySystem_setProperty(&sat, DELIVERY_PROP_WEST_EAST, 0);
  EXPECT_EQ(sat.polarisation, 0x04u);

  DeliverySystem terrestrial = record(0x5A);
  const uint16_t ids[2] = {0x99, 0x98};
  EXPECT_EQ(DeliverySystem_setProperty(&terrestrial, DELIVERY_PROP_IDS, reinterpret_cast<uintptr_t>(ids)), 0);
  EXPECT_EQ(terrestrial.original_network_id, 0x99);
  EXPECT_EQ(terrestrial.transport_stream_id, 0x98);
  EXPECT_EQ(DeliverySystem_setProperty(&terrestrial, DELIVERY_PROP_TIME_FLAG, 0x100), 0);
  EXPECT_EQ(terrestrial.timeFlag, 0);
  EXPECT_EQ(DeliverySystem_setProperty(&terrestrial, DELIVERY_PROP_IDS, 0), 0);

  DeliverySystem fresh{};
  sdktest::Capture::clear();
  EXPECT_EQ(DeliverySystem_setProperty(&fresh, DELIVERY_PROP_TYPE, 0x5A), 0);
  EXPECT_EQ(fresh.type, 0x5A);
  EXPECT_TRUE(logged("[DVBCORE][MANUALSEARCH]Unknown delevery type = 0x5a \n"));
  sdktest::Capture::clear();
  EXPECT_EQ(DeliverySystem_setProperty(&fresh, DELIVERY_PROP_TYPE, 0x43), 0);
  EXPECT_FALSE(logged("Unknown delevery type"));
  for (int kind : {12, 13, 14, 16, 0})
    EXPECT_EQ(DeliverySystem_setProperty(&fresh, kind, 1), -1) << kind;
  EXPECT_EQ(DeliverySystem_setProperty(nullptr, 2, 1), -1);
}

}  // namespace
