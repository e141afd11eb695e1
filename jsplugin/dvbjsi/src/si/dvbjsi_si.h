// The service-information objects: DVB.SI (class DVBSI), the page's view of the core's
// networks, deliveries and bouquets and of its channel search, and the small record objects it
// hands out (DVBNetwork, DVBDelivery, DVBBouquet).
#pragma once

#include "dvb_delsys.h"
#include "dvbc_appmgr.h"
#include "dvbc_device.h"
#include "dvbc_lists.h"
#include "dvbc_query.h"
#include "jscore_api.h"

#include <cstdint>

namespace dvbjsi {

// The functions of the DVB core and of the configuration and settings stores the SI objects
// call, filled with the real ones. A test may wrap an entry to see what a member sends.
struct SiFronts {
  // The search and tune requests the shell loop takes (only the latest of each kind runs).
  int (*postSearch)(const DVBDelSys *delivery, int mode, const void *extra);
  int (*stopSearch)();
  int (*tune)(const DVBDelSys *delivery, const uint16_t *service);
  int (*skipCurrentDelivery)(int ignored);
  int (*dataControl)(int op, uintptr_t value);
  int (*timeUpdated)();
  int (*haveSoundFile)();
  // The lists and the current network and delivery.
  int (*getNetworks)(DvbNetworkEntry *entries, int max);
  int (*getDeliveries)(DVBDelSys *records, int max, int all);
  int (*getBouquetIds)(uint16_t *ids, int max);
  int (*hasBouquet)(uint16_t bouquetId);
  int (*getCurrentNetwork)(DvbCurrentNetwork *out);
  int (*getCurrentDelsys)(DVBDelSys *record);
  int (*getNITVersion)();
  int (*setNITVersion)(int version);
  int (*getIRKeyService)(int key, uint16_t *triple);
  // The main delivery the user manager keeps.
  int (*getMainDelivery)(DVBDelSys *delivery, int source);
  int (*setMainDelivery)(const DVBDelSys *delivery);
  // A 32-bit configuration item (its word in and out), a change of one, and a text setting.
  int (*configGet)(int item, int32_t *word);
  int (*configSet)(int item, intptr_t value);
  int (*storeText)(const char *name, const char *text);
  // A property of the SI manager.
  int (*siSetProperty)(int id, uintptr_t value);
  // The satellite set-up (the core keeps none). The lists fill DvbjsiSatellite and DVBDelSys
  // records (count with no list); a satellite's change goes as (record, 0, 0) and its new name as
  // (record, 1, text); a transponder's change as (record, 0).
  int (*getSatellites)(void *list, int max);
  int (*getTransponders)(void *satellite, void *list, int max);
  int (*getSatelliteName)(void *satellite, char *buffer, int size);
  int (*newSatellite)(void *record);
  int (*initSatellites)();
  int (*deleteSatellites)(int which);
  int (*setSatelliteProperty)(void *satellite, int property, intptr_t value);
  int (*saveSatellites)();
  int (*addTransponder)(void *satellite, void *transponder);
  int (*setTransponderProperty)(void *transponder, int property);
  int (*deleteTransponders)(void *satellite, void *transponder);
  // What the record objects ask.
  int (*getNetworkName)(uint16_t networkId, char *buffer, int size);
  int (*getDeliveryTS)(const DVBDelSys *record, uint16_t *ids);
  int (*getSignalState)(DvbSignalState *out);
  int (*getBouquetName)(uint16_t bouquetId, const char *language, char *buffer, int size);
  int (*getBouquetServices)(uint16_t bouquetId, DvbShellBouquetService *services, int max);
  // A broadcast application's name and "dvb://" path (1, the text copied; 0 when the
  // application manager does not know it), and the note that a page closed it.
  int (*appName)(const DvbServiceAppRecord *record, char *buffer, int size);
  int (*appPath)(const DvbServiceAppRecord *record, char *buffer, int size);
  int (*appClosed)(const DvbServiceAppRecord *record);
};
SiFronts &siFronts();
const SiFronts &realSiFronts();

// Releases the classes of DVBNetwork, DVBDelivery and DVBBouquet.
void releaseSiRecordClasses();

}  // namespace dvbjsi

// The record a Transponder object holds: its satellite (0 for none), the stored flag and its
// delivery.
struct DvbjsiTransponder {
  uint16_t satelliteId;
  uint8_t stored;
  DVBDelSys delivery;
};

// The satellite record the core's satellite list fills: its id, the fields the page layer
// does not read, and the flag word (bit 1: selected).
struct DvbjsiSatellite {
  uint16_t satelliteId;
  uint16_t reserved;
  int32_t tone22KStatus, diseqc10Status, diseqc12Status, diseqc12Position, lnbType;
  uint32_t lnbFreqLow, lnbFreqHigh;
  int32_t lnbPower;
  uint32_t flags;
};

extern "C" {

// A new DVBSI object (no private data); null when the class cannot be made.
JSObjectRef DVBSI_makeObject(JSContextRef ctx);
// A new DVBNetwork object holding a copy of `record` ({network id, region id}); null without a
// record or when the class cannot be made.
JSObjectRef DVBNetwork_makeObject(JSContextRef ctx, const DvbCurrentNetwork *record);
// A new DVBDelivery object holding a copy of `record`.
JSObjectRef DVBDelivery_makeObject(JSContextRef ctx, const DVBDelSys *record);
// A new DVBBouquet object of the bouquet id.
JSObjectRef DVBBouquet_makeObject(JSContextRef ctx, uint16_t bouquetId);
// A new DVBApplication object holding a copy of the broadcast application's record.
JSObjectRef DVBApplication_makeObject(JSContextRef ctx, const DvbServiceAppRecord *record);
// Releases the record classes, then the DVBSI class; the next object makes them again.
void DVBSI_releaseClass(void);

// The satellite set-up: the list of all satellites (no private data; the first list asks the
// core once to prepare its set-up), one satellite or transponder holding a copy of its record,
// and the transponder list of one satellite (its id as private value).
JSObjectRef Satellites_makeObject(JSContextRef ctx);
JSObjectRef Satellite_makeObject(JSContextRef ctx, const DvbjsiSatellite *record);
JSObjectRef Transponder_makeObject(JSContextRef ctx, const DvbjsiTransponder *record);
JSObjectRef Transponders_makeObject(JSContextRef ctx, uint16_t satelliteId);
void Satellites_releaseClass(void);
// The destroy callbacks' releases: "Satellite" releases the Transponders class then its own,
// "Transponder" its own.
void Satellite_releaseClasses(void);
void Transponder_releaseClasses(void);

}  // extern "C"
