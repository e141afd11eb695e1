// Pieces shared by the allocator and the leak tracker.
#ifndef MEM_INTERNAL_H
#define MEM_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mem {

// One allocation site (source file and line) of the leak tracker. Sites live for the
// whole process; their counters belong to one tracker generation.
struct Site {
  const char *file;  // the tracker's own copy
  int line;
  std::atomic<long> blocks{0};
  std::atomic<long> bytes{0};
};

// The site for (file, line) when the tracker records, else null. `generation` receives
// the tracker generation the site's counters belong to.
Site *trackAlloc(const char *file, int line, size_t size, uint32_t *generation);
void trackFree(Site *site, uint32_t generation, size_t size);

}  // namespace mem

#endif
