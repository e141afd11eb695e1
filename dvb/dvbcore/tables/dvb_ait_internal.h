// What the AIT handle (dvb_ait.cpp) and its application records (dvb_ait_app.cpp) share: the
// bounded reader every AIT parse goes through, and the log tag.
#ifndef DVB_AIT_INTERNAL_H
#define DVB_AIT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "dvb_byte_reader.h"

namespace dvbait {

inline constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

// The bounded reader every AIT parse goes through.
using Reader = dvbread::Reader;

}  // namespace dvbait

#endif
