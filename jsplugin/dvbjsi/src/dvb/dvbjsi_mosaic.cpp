// The mosaic objects: StandardMosaic, one mosaic service (its screen rectangle, grid, logic
// cells and links up and down), and LogicCell, one logic cell of it. Each holds a copy of the
// core's record. The mosaic's service, cells and linked mosaics are asked of the core when a
// member runs; the video of a mosaic and the audio of a cell are played with the mosaic kind.
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"

#include "dvbc_skin.h"

#include <cstring>
#include <strings.h>

namespace dvbjsi {

namespace {

ClassSlot g_mosaic{&kStandardMosaicDefinition};
ClassSlot g_cell{&kLogicCellDefinition};

constexpr uint8_t kMosaicPlay = 15;
constexpr uint8_t kAudioMode = 1;
constexpr uint8_t kVideoMode = 2;
constexpr uint8_t kStopByFlag = 2;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef emptyArray(JSContextRef ctx) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  return array ? static_cast<JSValueRef>(array) : undefined(ctx);
}

DvbMosaicRecord *mosaicOf(JSObjectRef object) {
  return object ? static_cast<DvbMosaicRecord *>(privateOf(object, g_mosaic)) : nullptr;
}
DvbLogicCellRecord *cellOf(JSObjectRef object) {
  return object ? static_cast<DvbLogicCellRecord *>(privateOf(object, g_cell)) : nullptr;
}

// The service of the three ids as the core knows it now.
bool serviceOf(uint16_t onid, uint16_t tsid, uint16_t serviceId, BrellianService *out) {
  const uint16_t triple[3] = {onid, tsid, serviceId};
  *out = BrellianService{};
  return fronts().getService(triple, out) == 1;
}

// A mosaic play of the service: the cell value before the kind, the mode after it.
void playMosaic(uint16_t onid, uint16_t tsid, uint16_t serviceId, uint8_t cellValue, uint8_t mode) {
  DvbPlayRequest request{};
  request.originalNetworkId = onid;
  request.transportStreamId = tsid;
  request.serviceId = serviceId;
  request.mosaicA = cellValue;
  request.kind = kMosaicPlay;
  request.mosaicB = mode;
  fronts().playAV(&request);
}

// The mosaic's logic cells, each with the mosaic's service in front of it.
JSValueRef logicCellsOf(JSContextRef ctx, const DvbMosaicRecord &mosaic) {
  return makeElementArray(
      ctx, Element::LogicCell, sizeof(DvbLogicCellRecord),
      [](void *user) { return fronts().getLogicCells(static_cast<const DvbMosaicRecord *>(user), nullptr, 0); },
      [](void *user, void *records, int max) {
        const auto *m = static_cast<const DvbMosaicRecord *>(user);
        auto *cells = static_cast<DvbMosaicCell *>(allocate(static_cast<size_t>(max), sizeof(DvbMosaicCell)));
        if (!cells) return 0;
        int got = fronts().getLogicCells(m, cells, max);
        if (got > max) got = max;
        auto *out = static_cast<DvbLogicCellRecord *>(records);
        for (int i = 0; i < got; ++i) {
          out[i].mosaicOriginalNetworkId = m->originalNetworkId;
          out[i].mosaicTransportStreamId = m->transportStreamId;
          out[i].mosaicServiceId = m->serviceId;
          out[i].cell = cells[i];
        }
        release(cells);
        return got;
      },
      const_cast<DvbMosaicRecord *>(&mosaic));
}

// The direction code of a link's name ("up" or "down", in any case); 0 for any other.
int directionCode(const char *name) {
  if (strcasecmp(name, "up") == 0) return DVB_MOSAIC_LINK_UP;
  if (strcasecmp(name, "down") == 0) return DVB_MOSAIC_LINK_DOWN;
  return 0;
}

}  // namespace

// A getter of a number read from the object's record `r`; undefined without a record.
#define DVBJSI_RECORD_NUMBER(Class, recordOf, member, expression)                                    \
  JSValueRef Class##_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    const auto *r = recordOf(object);                                                               \
    return r ? number(ctx, (expression)) : undefined(ctx);                                          \
  }

// ---- StandardMosaic -------------------------------------------------------------------------

void StandardMosaic_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_MOSAIC_GETTER(member) \
  JSValueRef StandardMosaic_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, x, r->x)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, y, r->y)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, width, r->width)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, height, r->height)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, isEntryPoint, r->flags & 1u)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, numVerticalCells, r->verticalCells)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, numHorizontalCells, r->horizontalCells)
DVBJSI_RECORD_NUMBER(StandardMosaic, mosaicOf, numLogicCells, fronts().getLogicCells(r, nullptr, 0))

DVBJSI_MOSAIC_GETTER(service) {
  const DvbMosaicRecord *m = mosaicOf(object);
  BrellianService service;
  if (!m || !serviceOf(m->originalNetworkId, m->transportStreamId, m->serviceId, &service)) return undefined(ctx);
  JSValueRef made = makeElement(ctx, Element::DVBService, &service);
  return jscore_value_is_null(ctx, made) ? undefined(ctx) : made;
}

DVBJSI_MOSAIC_GETTER(logicCells) {
  const DvbMosaicRecord *m = mosaicOf(object);
  return m ? logicCellsOf(ctx, *m) : undefined(ctx);
}
#undef DVBJSI_MOSAIC_GETTER

#define DVBJSI_MOSAIC_METHOD(member)                                                                      \
  JSValueRef StandardMosaic_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,    \
                                          const JSValueRef argv[], JSValueRef *exception)
// The mosaic's picture: its service's mosaic byte as the cell value, in video mode.
DVBJSI_MOSAIC_METHOD(videoOpen) {
  (void)argc, (void)argv, (void)exception;
  const DvbMosaicRecord *m = mosaicOf(self);
  BrellianService service;
  if (m && serviceOf(m->originalNetworkId, m->transportStreamId, m->serviceId, &service))
    playMosaic(m->originalNetworkId, m->transportStreamId, m->serviceId, service.componentTag, kVideoMode);
  return null(ctx);
}

// The first mosaic the core fills from a link of the named direction, among the links used.
DVBJSI_MOSAIC_METHOD(getLinkMosaic) {
  const DvbMosaicRecord *m = mosaicOf(self);
  if (!m || argc != 1 || !jscore_value_is_string(ctx, argv[0])) return undefined(ctx);
  char name[8] = {};
  readText(ctx, argv[0], name, sizeof name, exception);
  const int code = directionCode(name);
  if (code == 0) return undefined(ctx);
  const int links = m->linkCount < DVB_MOSAIC_LINKS ? m->linkCount : DVB_MOSAIC_LINKS;
  for (int i = 0; i < links; ++i) {
    if (m->links[i].direction != code) continue;
    DvbMosaicRecord linked{};
    if (fronts().getLinkMosaic(&m->links[i], &linked) != 1) continue;
    JSValueRef made = makeElement(ctx, Element::StandardMosaic, &linked);
    return jscore_value_is_null(ctx, made) ? undefined(ctx) : made;
  }
  return undefined(ctx);
}
#undef DVBJSI_MOSAIC_METHOD

// ---- LogicCell ------------------------------------------------------------------------------

void LogicCell_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_CELL_GETTER(member) \
  JSValueRef LogicCell_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, id, r->cell.id)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, presentationInfo, r->cell.presentationInfo)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, linkageInfo, r->cell.linkageInfo)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, bouquetId, r->cell.bouquetId)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, serviceId, r->cell.serviceId)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, ONId, r->cell.originalNetworkId)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, TSId, r->cell.transportStreamId)
DVBJSI_RECORD_NUMBER(LogicCell, cellOf, programeId, r->cell.eventId)

// The elementary cell ids, as many as the record counts and its array holds.
DVBJSI_CELL_GETTER(cellIds) {
  const DvbLogicCellRecord *r = cellOf(object);
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  if (!array) return undefined(ctx);
  const unsigned count = r ? (r->cell.cellCount < DVB_MOSAIC_ELEMENTARY_CELLS ? r->cell.cellCount
                                                                             : DVB_MOSAIC_ELEMENTARY_CELLS)
                           : 0;
  for (unsigned i = 0; i < count; ++i)
    jscore_object_set_property_at_index(ctx, array, i, number(ctx, r->cell.cellIds[i]), nullptr);
  return array;
}

DVBJSI_CELL_GETTER(languages) {
  if (!cellOf(object)) return undefined(ctx);
  DVBJSI_LOG("[JSLogicCellObject_fGetProperty] LogicCell.languages do not implement!\n");
  return emptyArray(ctx);
}

DVBJSI_CELL_GETTER(linkURL) {
  if (cellOf(object)) DVBJSI_LOG("the interface is disuse!!!!!!\n");
  return undefined(ctx);
}
#undef DVBJSI_CELL_GETTER

// The cell's sound: with no argument its cell id is played in audio mode on the mosaic's
// service; one argument that is no text, or a mosaic service without audio, stops the current
// audio; a text or more arguments do nothing.
JSValueRef LogicCell_call_audioOpen(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                    const JSValueRef argv[], JSValueRef *) {
  const DvbLogicCellRecord *r = cellOf(self);
  BrellianService service;
  if (!r || !serviceOf(r->mosaicOriginalNetworkId, r->mosaicTransportStreamId, r->mosaicServiceId, &service))
    return null(ctx);
  if (service.audioCount == 0 || (argc == 1 && !jscore_value_is_string(ctx, argv[0]))) {
    DvbStopRequest request{};
    request.kind = kStopByFlag;
    request.stopAudio = 1;
    fronts().stopAV(&request);
  } else if (argc == 0) {
    playMosaic(r->mosaicOriginalNetworkId, r->mosaicTransportStreamId, r->mosaicServiceId, r->cell.id, kAudioMode);
  }
  return null(ctx);
}

JSValueRef LogicCell_call_getURLInfo(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "");
}

#undef DVBJSI_RECORD_NUMBER

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

JSObjectRef StandardMosaic_makeObject(JSContextRef ctx, const void *record) {
  return makeRecordObject(ctx, g_mosaic, record, sizeof(DvbMosaicRecord));
}

JSObjectRef LogicCell_makeObject(JSContextRef ctx, const void *record) {
  return makeRecordObject(ctx, g_cell, record, sizeof(DvbLogicCellRecord));
}

void StandardMosaic_releaseClass(void) {
  releaseClass(g_cell);
  releaseClass(g_mosaic);
}

}  // extern "C"
