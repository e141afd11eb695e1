// libFuzzer target over the restore of the DVB data backup: the input is cut into
// "dvb_backupdata" and "dvb_backindex" (a 16-bit length of the index, then the index, then the
// data) in the memory files of the stubs, and DVBSi_restoreInfo checks and writes them back.
// Nothing may be read past either file or a chunk, and only backed-up names (and the saved
// set's check committed with them) may be written.
// Seeds: fuzz/backup_corpus (a backup of the tests' files).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvbc_backup.h"
#include "dvbcore_heap_stubs.h"
#include "fuzz_stubs.h"
#include "dvbsi_fuzz_stubs.h"

extern "C" {
int User_getUserIds(uint16_t *, int) { return 0; }
int User_isOrdinaryUser(void) { return 0; }
int User_setSaveFlag(int, int) { return 0; }
int DvbBatManager_saveBouquets(DvbSiManager *) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t indexLength = static_cast<size_t>(data[0] | data[1] << 8);
  data += 2;
  size -= 2;
  if (indexLength > size) indexLength = size;
  g_files.clear();
  g_files[DVB_BACKUP_INDEX] = std::vector<uint8_t>(data, data + indexLength);
  g_files[DVB_BACKUP_DATA] = std::vector<uint8_t>(data + indexLength, data + size);
  DVBSi_restoreInfo();
  // Besides the backup's own files, only the saved set's check that a restore commits with them.
  for (const auto &[name, bytes] : g_files)
    if (name != DVB_BACKUP_INDEX && name != DVB_BACKUP_DATA && name != "dvb_savecheck" &&
        !dvbsi_isBackupFileName(name.c_str()))
      __builtin_trap();
  return 0;
}
