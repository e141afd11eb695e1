// What the channel tests share: channels made from services out of a manager's channel pool
// (freed again by the destructor), and their properties read back.
#ifndef USER_CHANNEL_ENV_H
#define USER_CHANNEL_ENV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "configure.h"
#include "dvb_user_manager.h"
#include "user_channel.h"

namespace usertest {

class ChannelMaker {
 public:
  ~ChannelMaker() { freeAll(); }
  void setManager(DvbUserManager *manager) { manager_ = manager; }
  // A channel of the service (null: none) from the channel pool, or null when it is full.
  UserChannel *channel(SDTService *s) {
    UsrChunk *pool = &manager_->chunks.memChannel;
    auto *c = static_cast<UserChannel *>(UserChannel_new(nullptr, pool, reinterpret_cast<intptr_t>(s), 0, 0));
    if (c) channels_.push_back(c);
    return c;
  }
  // Before the manager goes.
  void freeAll() {
    for (UserChannel *c : channels_) manager_->chunks.memChannel.free(&manager_->chunks.memChannel, c, 0);
    channels_.clear();
  }
  // Configuration item 260: the preferred audio coding types in order.
  static void preferCodings(const std::vector<uint8_t> &codings) {
    SystemConfig *system = Configure_getData()->system;
    system->audioPriorityCount = static_cast<uint8_t>(codings.size());
    std::copy(codings.begin(), codings.end(), system->audioPriorities);
  }
  static int32_t get(UserChannel *c, int id) {
    int32_t v = -12345;
    UserChannel_getProperty(c, id, &v);
    return v;
  }
  // The name (property 5), which must stay inside its 32 bytes.
  static std::string name(UserChannel *c) {
    char buffer[USERCHANNEL_NAME_SIZE + 8];
    std::memset(buffer, 'x', sizeof buffer);
    UserChannel_getProperty(c, USERCHANNEL_PROP_NAME, buffer);
    EXPECT_EQ(buffer[USERCHANNEL_NAME_SIZE], 'x');
    return buffer;
  }

 private:
  DvbUserManager *manager_ = nullptr;
  std::vector<UserChannel *> channels_;
};

}  // namespace usertest

#endif
