// The entry points of the "cache://" and "dvb://" rows of the access table. Both rows get the
// whole URL, prefix included; the cache does not look at it.
#include "bmedia_log.h"
#include "local_player_accesses.h"

extern "C" {

intptr_t local_cache_file_open(const char *, const char *) {
  return reinterpret_cast<intptr_t>(local_cache_mgr_new());
}

int local_cache_file_close(intptr_t cache) {
  if (cache) local_cache_mgr_delete(reinterpret_cast<LocalCache *>(cache));
  return 0;
}

int local_cache_file_read(intptr_t cache, void *buffer, int length) {
  if (!cache) return 0;
  return local_cache_mgr_read(reinterpret_cast<LocalCache *>(cache), buffer, length);
}

int local_cache_file_write(intptr_t, const void *, int) {
  BMEDIA_LOG("[LOCAL][AVPLAYER][CACHE] don't suppurt _file_write\n");
  return 0;
}

intptr_t local_transport_file_open(const char *url, const char *mode) { return local_trans_open(url, mode); }

}  // extern "C"
