/* What a search found, kept in four compressed record files (compress_file.h) so that the next
 * start has its channels without a search:
 *
 *   "dvb_delivery"     the TS that exist, with their deliveries (16-bit count, 32-byte records)
 *   "dvb_alldelivery"  every delivery the NIT announced (the same records)
 *   "dvb_network"      format byte 0x41, the networks with the version and CRC_32 of each NIT
 *                      section, and the NIT manager's network-wide values
 *   "dvb_service"      16-bit count, then one variable-length record per service
 *
 * Every field is one record of the store, little-endian, in the order of the tables in
 * dvb_saved_files.cpp and dvb_saved_services.cpp (tools/dvbfiles/dvb_records.py reads them the
 * same way). Readers trust nothing of the files: counts above a record's capacities are cut,
 * a field the file lacks ends the record, a network file of another format deletes the saved
 * files (the next start then has none).
 *
 * All of it runs on the "dvb-si" loop or in a DVB core API call under the dvbcore lock. */
#ifndef DVB_SAVED_FILES_H
#define DVB_SAVED_FILES_H

#include <stdint.h>

#include "compress_file.h"
#include "dvb_nit.h"
#include "dvb_saved_service.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVB_SAVED_NETWORK_FORMAT 0x41
#define DVB_SAVED_NETWORKS 8 /* MAX_NUM_NETWORKS */
#define DVB_SAVED_SERVICE_BATCH 24

/* One record of "dvb_delivery" and "dvb_alldelivery" (32 bytes in the file). */
typedef struct DvbNitDelivery {
  uint32_t frequency; /* BCD */
  uint32_t symbolRate;
  uint16_t transportStreamId;
  uint16_t originalNetworkId;
  uint16_t networkId;
  uint16_t orbitalPosition;
  uint8_t type; /* 0x44, 0x43, 0x5A; 0 read as cable */
  uint16_t satelliteId;
  uint8_t modulation;
  uint8_t patVersion; /* 255 when no PAT */
  uint8_t sdtVersion; /* 255 when no TS carries the delivery */
  uint8_t fecInner;
  uint8_t fecOuter;
  uint32_t flags; /* bit 0 west_east_flag, bits 1-4 polarisation, bit 5 time flag, bit 6 PAT received */
} DvbNitDelivery;

#define DVB_NIT_DELIVERY_RECORD_SIZE 32

/* ---- Writers: records written, 0 when the file cannot be opened or the argument is null ---- */
int DvbSi_save(DvbSiManager *si);
int DvbNitManager_saveAllDelivery(DvbSiManager *si);
int DvbNitManager_saveNetworks(DvbSiManager *si);
/* With a service: that one replaces its old record. Without: a full save, or after a manual
 * search (SI property 556 at 0, 543 set) the services of the TS on that frequency replace the
 * old ones within 4096 of it. 1, or 0 (no SI manager, the file cannot be written). */
int DvbServices_save(DvbSiManager *si, SDTService *service);
/* Fills the zeroed record from the service; with a file, writes it. 1, or 0 for null. */
int DvbServices_buildRecord(SDTService *service, DvbSavedService *record, CompressFile *file);
/* Writes one record field by field. 1, or 0 when a write was refused. */
int DvbServices_writeRecord(CompressFile *file, const DvbSavedService *record);

/* ---- Readers ---- */
/* The records in a new dvbcore block (DVBC_FREE) and their count; 0 and null when absent. */
int DvbNitManager_readDeliveries(DvbNitDelivery **out);
int DvbNitManager_readAllDeliveries(DvbNitDelivery **out);
/* Networks read into infos (at most capacity); the values after the list go into the manager. */
int DvbNitManager_readNetworks(DvbNitManager *me, DvbNetworkInfo *infos, int capacity);
/* The open "dvb_service" and its record count, or null (count 0). */
CompressFile *DvbServices_openSaved(int *count);
/* One record, zeroed first: 1, or 0 when the file ended inside it. */
int DvbServices_readRecord(CompressFile *file, DvbSavedService *record);
/* n records; the number read whole. */
int DvbServices_readBatch(CompressFile *file, DvbSavedService *records, int n);
/* Every record in a new dvbcore block (DVBC_FREE); the count. */
int DvbServices_readAll(DvbSavedService **out);

/* The five record files ("dvb_service", "dvb_delivery", "dvb_alldelivery", "dvb_bouquet",
 * "dvb_network") saved as one set. Between begin and commit the calling thread's writes of
 * those files are staged beside them (the name followed by ".set"); commit writes the commit
 * record "dvb_saveset" naming the staged files, renames them over the old ones and removes the
 * record. A staged write that failed makes commit drop the staged files and keep the old set:
 * 0; 1 when the set was replaced. */
void DvbSavedSet_begin(void);
int DvbSavedSet_commit(void);
/* Start-up, before any of the files is read and while no save runs: a commit record present
 * means a save had committed; its renames are finished (roll forward). Without one (or with a
 * damaged one), the staged files of a cut save are removed and the old set stays. Then the set
 * in place is checked against "dvb_savecheck", the size and CRC-32 of each of the five files that
 * every commit writes with them: a set with a file that does not match (or a damaged check) is
 * deleted whole with one log line naming the file, so nothing of it is read; a set without the
 * check (saved before it existed) is read as it is. */
void DvbSavedSet_recover(void);
/* Stages the whole bytes of one of the five files in the calling thread's set: 1, 0 when staging
 * failed (commit then keeps the old set), -1 when there is no set or the name is not one of them. */
int DvbSavedSet_stage(const char *name, const void *data, int length);
/* Begins a set when the calling thread has none: 1 when it did (the caller commits it), else 0. */
int DvbSavedSet_beginOwn(void);
/* Tests: `hook(n)` is called before the n-th file event of a save or a recovery (0 first). */
void DvbSavedSet_setEventHook(void (*hook)(int event));

/* The start-up restore of TS, networks, deliveries and services from the files. 0. */
int DvbNitManager_setupSystem(DvbNitManager *me);
/* The saved services handed to the PATs of their TS (a cable TS made for a frequency no TS
 * has), in batches of 24; the records restored. */
int DvbNitManager_restoreServices(DvbNitManager *me);
/* Operator code 2: the delivery of the information-service linkage (linkage_type 1) becomes
 * the main delivery (configuration items 4 to 6). 1 when it did, else 0. */
int DvbNitManager_applyMainDelivery(DvbNitManager *me);

#ifdef __cplusplus
}

/* A writer of one of the five files: inside a set its file is staged with the set's others;
 * alone, its file is committed as a set of its own (the set's check stays true). */
class DvbSavedSetOwn {
 public:
  DvbSavedSetOwn() : own_(DvbSavedSet_beginOwn() == 1) {}
  DvbSavedSetOwn(const DvbSavedSetOwn &) = delete;
  DvbSavedSetOwn &operator=(const DvbSavedSetOwn &) = delete;
  ~DvbSavedSetOwn() {
    if (own_) DvbSavedSet_commit();
  }
  /* The writer's result, or 0 when its own set was not committed. */
  int end(int result) {
    if (!own_) return result;
    own_ = false;
    return DvbSavedSet_commit() ? result : 0;
  }

 private:
  bool own_;
};
#endif

#endif
