// The bouquets of the SI manager's BAT (SI property 508) as the DVB core's bouquet seam hands
// them out (dvbc_lists.h): their ids and names. Internal to the user database.
#ifndef USER_BAT_H
#define USER_BAT_H

#include <cstdint>
#include <string>
#include <vector>

namespace userdb {

struct BatBouquet {
  uint16_t id;
  std::string name;
};

// Empty without an SI manager, a BAT or the seam.
std::vector<BatBouquet> batBouquets();

}  // namespace userdb

#endif
