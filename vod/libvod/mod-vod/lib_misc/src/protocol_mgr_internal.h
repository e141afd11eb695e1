// The registry's media-buffer allocation, replaceable so that a failed allocation can be
// shown: null restores the SDK heap's zeroed allocation.
#ifndef PROTOCOL_MGR_INTERNAL_H
#define PROTOCOL_MGR_INTERNAL_H

#include <cstddef>

using ProtocolMediaAlloc = void *(*)(size_t bytes);
void protocol_mgr_set_media_alloc(ProtocolMediaAlloc alloc);

#endif
