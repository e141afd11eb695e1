// The DVB record objects: each holds a copy of one core record, made by its maker and freed by
// its finalize callback. The makers fill the module's table of element makers.
#pragma once

#include "dvbc_epg.h"
#include "dvbc_lists.h"
#include "jscore_api.h"

#include <cstdint>

// The elementary stream record of an EleStream object.
struct DvbjsiEleStream {
  uint16_t id;
  uint16_t type;
};

extern "C" {

// A new DVBService object holding a copy of `record` (a BrellianService); null without a record
// or when the class cannot be made.
JSObjectRef DVBService_makeObject(JSContextRef ctx, const void *record);
// Releases the classes of the service family (elementary stream, programme), then its own.
void DVBService_releaseClass(void);
JSObjectRef EleStream_makeObject(JSContextRef ctx, const DvbjsiEleStream *record);
// A new EPGProgram object holding a copy of `record` (a BrellianProgram) and its event handle
// with the events' generation; null without a record or when the class cannot be made.
JSObjectRef EPGProgram_makeObject(JSContextRef ctx, const void *record);
void EPGProgram_releaseClass(void);
// A new StandardMosaic object holding a copy of `record` (a DvbMosaicRecord), and a new
// LogicCell object holding a copy of `record` (a DvbLogicCellRecord); null without a record
// or when the class cannot be made.
JSObjectRef StandardMosaic_makeObject(JSContextRef ctx, const void *record);
JSObjectRef LogicCell_makeObject(JSContextRef ctx, const void *record);
// Releases the LogicCell class, then the StandardMosaic class.
void StandardMosaic_releaseClass(void);

}  // extern "C"
