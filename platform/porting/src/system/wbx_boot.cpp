// The boot step: the committed banks of the boot selection record become the running software.
#include "wbx_boot.h"

#include "wbx_logfile.h"
#include "wbx_system_porting.h"

extern "C" int WbxBoot_select(UpgBootSelection *out) {
  UpgBootSelection selection;
  UpgBoot_readSelection(&selection);
  const char *version = selection.version[0] ? selection.version : "-";
  for (int t = 0; t < UPG_BOOTSEL_TYPES; ++t)
    WbxLogfile_print("[BOOTSEL] %s bank %u %s\n", UpgBoot_typeName(t + 1), selection.entry[t].bank, version);
  WbxSystemPorting_setBootVersion(selection.slot >= 0 ? selection.version : nullptr);
  if (out) *out = selection;
  return 0;
}
