// The resource-image reader: the input is the UI image. Every member the directory names is
// opened, read and sought through the resource layer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_env.h"
#include "rdfs/rdfs_image.h"
#include "sdk_rdfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("tavrix-ui-file = ui.dat\n");
  fuzzenv::writeFile("ui.dat", data, size);
  sdk_rdfs_init();
  rdfs::ImageHeader header = rdfs::probeHeader(data, size < rdfs::kProbeSize ? size : rdfs::kProbeSize);
  // Reads near the end come back short: with 100 input bytes, 20 asked for at offset 90 give 10.
  // Comparing count with size - offset avoids the sum offset + count, which could wrap.
  auto readAt = [&](uint64_t offset, void *out, size_t count) -> size_t {
    if (offset >= size) return 0;
    size_t n = count < size - offset ? count : static_cast<size_t>(size - offset);
    std::memcpy(out, data + offset, n);
    return n;
  };
  // Parsed from memory to learn the names; the opens below use the resource layer, set up after
  // ui.dat received the same bytes.
  auto records = rdfs::readDirectory(header, readAt);
  char buffer[512];
  size_t opened = 0;
  for (const auto &r : records) {
    // Counts records tried, failed opens included, so the 65th ends the loop.
    if (++opened > 64) break;
    RdfsFile *f = sdk_rdfs_open(r.name.c_str(), RDFS_TYPE_UI);
    if (!f) continue;
    while (sdk_rdfs_read(f, buffer, sizeof buffer) > 0) {
    }
    sdk_rdfs_seek(f, -3, 2);
    sdk_rdfs_read(f, buffer, sizeof buffer);
    sdk_rdfs_seek(f, 1 << 30, 1);
    sdk_rdfs_close(f);
    char *loaded = nullptr;
    int length = 0;
    sdk_rdfs_load(r.name.c_str(), RDFS_TYPE_UI, &loaded, &length);
  }
  sdk_rdfs_exit();
  return 0;
}
