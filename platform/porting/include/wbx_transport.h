// The process-wide transport manager: the tuner interfaces described by windevice.ini
// (each with its tuner factory, tuner object and last accepted tune request) and the
// demultiplexer side (slots with their feeders, the shared filter engine, the channel
// table and the reader slots of the delivery queue).
#pragma once

#include "wbx_demux_engine.h"
#include "wbx_ts_feeder.h"

#include <cstdint>

enum WbxDeliveryType : uint8_t {
    WBX_DELIVERY_UNKNOWN = 0,
    WBX_DELIVERY_CABLE = 1,
    WBX_DELIVERY_SATELLITE = 2,
    WBX_DELIVERY_TERRESTRIAL = 3,
    WBX_DELIVERY_FILE_BIT = 0x10, // added to the type of requests for a file-list tuner
};

enum WbxDeviceKind : uint8_t {
    WBX_DEVICE_NONE = 0,
    WBX_DEVICE_DVBCARD = 1,
    WBX_DEVICE_USBCARD = 2,
    WBX_DEVICE_FILELIST = 3,
    WBX_DEVICE_TCPIP = 4,
};

enum { WBX_TUNE_NAME_SIZE = 258 };

struct WbxTuneRequest {
    uint8_t type;
    char name[WBX_TUNE_NAME_SIZE];
    uint8_t folder;
    uint32_t frequency;
    // cable and satellite: symbol rate, modulation code, three further bytes (satellite);
    // terrestrial: seven parameter bytes in raw.
    union {
        struct {
            uint32_t symbolRate;
            uint8_t modulation;
            uint8_t extra[3];
        } qam;
        uint8_t raw[8];
    } params;
};

struct WbxTunerSignal {
    int32_t quality;
    int32_t strength;
    int32_t bitError;
    int32_t level;
    int32_t snr;
};

enum {
    WBX_SIGNAL_UNMEASURED = 99,
    WBX_SIGNAL_BIT_ERROR = 0x01CE0005,
};

enum WbxTunerStatus {
    WBX_TUNER_IDLE = 0,
    WBX_TUNER_UNLOCKED = 1,
    WBX_TUNER_LOCKING = 2,
    WBX_TUNER_LOCKED = 3,
};

class WbxTuner {
public:
    virtual int tune(const WbxTuneRequest* request) = 0;
    virtual int getSignal(WbxTunerSignal* out) = 0;
    virtual int getStatus() = 0;
    virtual int getType() = 0;
    virtual int getId() = 0;
    virtual void setSink(WbxTsFeeder* feeder) = 0;
    virtual void setSource(const char* path) = 0;
    virtual ~WbxTuner() = default;
};

struct WbxTunerConstruct {
    int id;
    int type;
    const char* address; // TCPIP only
    int port;
    bool tcp;
    bool unpaced; // FILELIST: feed as fast as the demultiplexer takes the packets
    bool burst;   // FILELIST: paced in fixed bursts, not by the stream's clock
};

typedef WbxTuner* (*WbxTunerCreate)(const WbxTunerConstruct* record);
typedef void (*WbxTunerDestroy)(WbxTuner* tuner);

// Installs the factory of a device kind; interfaces of a kind without factory get no
// tuner (a box without that device). The factories of all four kinds are installed from
// the start; tests replace them.
void WbxTransport_setTunerFactory(int kind, WbxTunerCreate create, WbxTunerDestroy destroy);

bool WbxTransport_create();
void WbxTransport_destroy();
bool WbxTransport_exists();

int WbxTransport_getTunerCount();
int WbxTransport_getTunerType(int index);
bool WbxTransport_getTunerSignal(int index, WbxTunerSignal* out);
int WbxTransport_openTuner(int index);
void WbxTransport_closeTuner(int id);
bool WbxTransport_tune(int id, const WbxTuneRequest* request);
int WbxTransport_getTunerStatus(int id);
int WbxTransport_getDemuxCount();
void WbxTransport_setFileSource(const char* path);

// What the interface reading made of windevice.ini, for diagnostics and tests.
int WbxTransport_getDeviceKind(int index);
int WbxTransport_getDeliveryCount(int index);
bool WbxTransport_getDelivery(int index, int entry, uint32_t* frequency, const char** name);
const char* WbxTransport_getFolder(int index);

// Demultiplexer side, used by the porting calls.
enum WbxDemuxSlotState { WBX_DEMUX_OPEN = 0, WBX_DEMUX_DEVICE = 1, WBX_DEMUX_HOST = 2 };
int WbxTransport_demuxSlotCount();
int WbxTransport_openDemux(int index);
int WbxTransport_closeDemux(int handle);
bool WbxTransport_setDemuxSource(int handle, bool device);
int WbxTransport_demuxState(int handle); // -1 when closed or unknown
size_t WbxTransport_pushDemux(int handle, const uint8_t* data, size_t length);
// Empties the rings of the demultiplexers that take pushed data (what was pushed and not yet
// walked is dropped), as a clear of the video decoder does: a seek must not be followed by
// the old stream that waited in the ring for the decoders.
void WbxTransport_flushPushedDemuxes();
WbxDemuxEngine* WbxTransport_engine();

int WbxTransport_channelCreate(int demux, int callerType);
int WbxTransport_channelDestroy(int channel);
int WbxTransport_channelSetPid(int channel, int pid);
int WbxTransport_channelStart(int channel);
int WbxTransport_channelStop(int channel);
int WbxTransport_filterCreate(int channel);
int WbxTransport_filterDestroy(int channel, int filter);
int WbxTransport_filterSet(int channel, int filter, int depth, const uint8_t* value,
                           const uint8_t* mask, const uint8_t* exclusion);

int WbxTransport_allocReader(bool exclusive);
void WbxTransport_freeReader(int reader);

struct WbxTakenSection {
    int demux;   // handle
    int channel; // handle
    int filter;  // handle
    const uint8_t* data;
    uint16_t length;
};
bool WbxTransport_takeSection(int reader, WbxTakenSection* out, int timeoutMs);
// Up to `max` queued sections at once (the manager lock is taken once for the batch); the
// count taken. They stay valid until WbxTransport_releaseSection.
int WbxTransport_takeSections(int reader, WbxTakenSection* out, int max, int timeoutMs);
void WbxTransport_releaseSection(int reader);
// Filters demultiplexer `handle` may still create (a demultiplexer holds at most 64); -1
// for an unknown handle.
int WbxTransport_filterRoom(int handle);
