// The records the description reader and the checks share, and the lock that serialises them.
// Lock order: the check lock first; under it only the porting layer, the network layer's
// settings reads and the event post are called (none of them calls back into the loader).
#ifndef IPLOADER_STATE_H
#define IPLOADER_STATE_H

#include "iploader.h"

#include <mutex>

std::recursive_mutex &IpLoader_checkLock();

// The regional layout word of "upgrade-check-item" (any case).
inline constexpr const char kIpLoaderRegionalWord[] = "regional";
// 1 when "upgrade-check-item" selects the regional layout.
bool IpLoader_regionalConfigured();

#endif
