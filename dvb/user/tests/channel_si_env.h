// The fixture of the channel list's link and placement tests: a channel list of the
// administrator over the channel pool of a real user manager, and SDT services of a real SI
// manager whose transport streams carry their delivery frequencies.
#ifndef CHANNEL_SI_ENV_H
#define CHANNEL_SI_ENV_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "channel_list.h"
#include "channel_sort.h"
#include "dvb_delivery.h"
#include "dvb_sdt_property.h"
#include "dvb_sdt_test_env.h"
#include "dvb_user.h"
#include "dvb_user_manager.h"
#include "dvbcore_mem.h"

namespace usertest {

constexpr uint32_t kFrequency = 306000;

// A channel of a test list: its service id, frequency, number, type, validity and LCN, and
// whether the services offered to the link hold its service.
struct Ch {
  uint16_t sid;
  uint16_t number;
  uint16_t type = 1;
  bool valid = true;
  uint16_t lcn = 0xFFFF;
  bool offered = true;
  uint32_t frequency = kFrequency;
};

class ChannelSiTest : public dvbtest::SdtTest {
 protected:
  void SetUp() override {
    SdtTest::SetUp();
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_user"));
    std::filesystem::remove(dvbtest::dvbHostPath("dvb_channel_1"));
    manager = UserManager_create();
    ASSERT_NE(manager, nullptr);
    UserManager_loadUsers(manager);
    list = ChannelList_new(manager->users[0], &manager->chunks.memChannel);
    ASSERT_NE(list, nullptr);
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_INIT, 0, 0, 0);
    list->firstNumber = 1;
  }
  void TearDown() override {
    ChannelList_invokeCtrl(list, CHANNELS_INVOKE_DELETEALL, 0, 0, 2);
    for (SDTService *s : sdts) {
      s->owner = nullptr;
      SDTService_delete(s);
    }
    UserManager_destroy(manager);
    SdtTest::TearDown();
  }
  // A service of the SI manager on a transport stream tuned to the frequency.
  SDTService *service(uint16_t sid, uint32_t frequency = kFrequency) {
    DvbTSManager *&ts = streams[frequency];
    if (!ts) {
      ts = newTs(0x10, static_cast<uint16_t>(0x100 + streams.size()));
      DeliverySystem d{};
      d.type = DVB_DELIVERY_CABLE;
      d.frequency = frequency;
      DvbTSManager_setDeliverySystem(ts, &d);
    }
    SDTService *s = SDTService_new(si_);
    const uint16_t ids[3] = {0x10, 0x20, sid};
    SDTService_setProperty(s, SERVICE_PROP_IDS, reinterpret_cast<uintptr_t>(ids), 0);
    s->owner = DvbTSManager_getSdt(ts);
    sdts.push_back(s);
    return s;
  }
  // A channel of the pool with those fields, in no list yet (as a search makes it).
  UserChannel *fresh(const Ch &c, uint32_t flags = 0) {
    auto *u = static_cast<UserChannel *>(UserChannel_new(list, list->pool, 0, 0, 0));
    EXPECT_NE(u, nullptr);
    u->service_id = c.sid;
    u->frequency = c.frequency;
    u->user_channel = c.number;
    u->type = c.type;
    u->logic_channel = c.lcn;
    u->flag = (c.valid ? USERCHANNEL_FLAG_VALID : 0) | flags;
    return u;
  }
  // The same channel, new since the last link, appended to the list.
  UserChannel *channel(const Ch &c) {
    UserChannel *u = fresh(c, USERCHANNEL_FLAG_NEW);
    EXPECT_EQ(ChannelList_append(list, u), 1);
    return u;
  }
  // The channels, and the services of those offered.
  std::vector<SDTService *> fill(const std::vector<Ch> &channels) {
    std::vector<SDTService *> offered;
    for (const Ch &c : channels) {
      channel(c);
      if (c.offered) offered.push_back(service(c.sid, c.frequency));
    }
    return offered;
  }
  int link(int mode, std::vector<SDTService *> &services, int renumberAll) {
    return ChannelList_link(list, mode, services.data(), static_cast<int>(services.size()), renumberAll);
  }
  // "sid:number" of every channel in list order.
  std::vector<std::string> numbers() const {
    std::vector<std::string> out;
    for (int k = 0; k < CHANNELLIST_ARRAYS; ++k)
      for (int i = 0; i < list->counts[k]; ++i)
        out.push_back(std::to_string(list->arrays[k][i]->service_id) + ":" + std::to_string(list->arrays[k][i]->user_channel));
    return out;
  }
  static void setOperator(int code) { Configure_getData()->system->operatorId = code; }

  DvbUserManager *manager = nullptr;
  ChannelList *list = nullptr;
  std::vector<SDTService *> sdts;
  std::map<uint32_t, DvbTSManager *> streams;
};

}  // namespace usertest

#endif
