// Start and stop of the flash file systems: the NVRAM flash device is installed, told the
// format of its regions, and the NVRAM regions 1 and Q are reported (flash or RAM standing in).
// The file systems on the regions are not built yet; nothing is mounted.
#include "sdk_ffs.h"

#include "common/sdk_lib_log.h"
#include "sdk_device.h"
#include "sdk_flash_device.h"

#include <initializer_list>

namespace {

// The region's info record, read through the device as a file system's mount would.
void reportRegion(const SdkDeviceOps &ops, void *instance, const char *mode, const char *name) {
  SdkNvramInfo info{};
  ops.ioctl(instance, mode);
  if (ops.read(instance, &info, sizeof info) != static_cast<int>(sizeof info)) return;
  SdkNvramQuery query{};
  query.word.kind = "is-RAM";
  query.address = info.start;
  query.size = info.sections * info.sectionSize;
  ops.ioctl(instance, "query");
  const bool ram = ops.read(instance, &query, sizeof query) > 0 && query.word.answer == 1;
  LIBSDK_LOG(7, "[SDK][FFS] sdk_ffs_init() %s NVRAM: %d x %d bytes, %s\n", name, info.sections, info.sectionSize,
             ram ? "RAM (kept until shutdown)" : "flash");
}

}  // namespace

extern "C" {

int sdk_ffs_init(void) {
  FlashDevice_install(1);
  SdkDeviceOps ops{};
  if (sdk_device_lookup("nvram", &ops) != 0) return -1;
  if (ops.open == nullptr) {
    sdk_printf("[SDK][FFS] sdk_ffs_init() failed lookup device 'nvram'");
    return -1;
  }
  void *instance = ops.open(nullptr, nullptr);
  if (instance == nullptr) {
    sdk_printf("[SDK][FFS] sdk_ffs_init() failed open device 'nvram'");
    return -1;
  }
  for (const char *version : {"FFSV21", "FFSV22", "FFSV2A"}) {
    ops.ioctl(instance, "init");
    ops.write(instance, version, 6);
  }
  LIBSDK_LOG(7, "[SDK][FFS] sdk_ffs_init() [XFS_ID] BASIC_NVRAM=%d, AUX=%d, SKIN=%d, NFS=%d, QUICK=%d, BASIC_CACHE=%d, "
                "APP=%d, IPDL=%d\n",
             0, 6, 1, 2, 3, 7, 8, 9);
  reportRegion(ops, instance, "info1", "basic");
  reportRegion(ops, instance, "infoQ", "quick");
  ops.close(instance);
  return 0;
}

int sdk_ffs_exit(void) {
  FlashDevice_install(-1);
  return 0;
}

}  // extern "C"
