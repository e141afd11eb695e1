// The transport manager. One lock guards the interface records, the demultiplexer
// slots and the channel table, so the porting calls, the shell's file dialog and the
// delivery thread never see them half changed. Tuners keep their own locks; the order
// is manager lock, tuner lock, feeder lock, engine locks.
#include "wbx_transport.h"

#include "wbx_avplayer.h"
#include "wbx_file_tuner.h"
#include "wbx_logfile.h"
#include "wbx_tuner_factories.h"
#include "wbx_windevice.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

// The file-list tuner, paced and fed as its interface says.
WbxTuner* WbxTunerFactory_createFile(const WbxTunerConstruct* record)
{
    // The caller owns the tuner; the table below pairs this function with destroyTuner, which
    // deletes it.
    auto* tuner = new WbxFileTuner(record->id, record->type);
    tuner->setUnpaced(record->unpaced);
    tuner->setPacing(record->burst ? WbxFileTuner::Pacing::Burst : WbxFileTuner::Pacing::Pcr);
    return tuner;
}

namespace {

constexpr int kReaderSlots = 128;
constexpr int kDefaultFilters = 128;
constexpr int kMaxFilters = 260;
constexpr int kDefaultChannels = 64;
constexpr int kBackPressureMs = 2000;
constexpr int kBatch = 64;
constexpr int kMaxChannels = 128;
constexpr size_t kMaxDeliveryName = 262;
constexpr size_t kMaxFolder = 258;
constexpr size_t kMaxAddress = 63;

// Creation and destruction are kept as a pair, so a tuner is released by the code that matches its
// maker. With no create function the interface can be opened but gets no tuner.
struct Factory {
    WbxTunerCreate create = nullptr;
    WbxTunerDestroy destroy = nullptr;
};

void destroyTuner(WbxTuner* tuner)
{
    delete tuner;
}

// Indexed by device kind, so the order must follow the WBX_DEVICE values. Entry 0 stays empty for
// an interface without a device.
Factory g_factories[5] = {{},
                          {WbxTunerFactory_createDvbCard, destroyTuner},
                          {WbxTunerFactory_createUsbCard, destroyTuner},
                          {WbxTunerFactory_createFile, destroyTuner},
                          {WbxTunerFactory_createSocket, destroyTuner}};

struct Delivery {
    uint32_t frequency;
    std::string name;
};

// One configured interface; its id is its position in the list plus 1. The tuner belongs to this
// record from openTuner until closeTunerLocked.
struct Interface {
    int id = 0;
    uint8_t kind = WBX_DEVICE_NONE;
    uint8_t lockStatus = 0;
    std::vector<Delivery> deliveries;
    std::string folder;
    bool hasFolder = false;
    std::string address;
    int port = -1;
    bool tcp = true;
    bool unpaced = false;
    bool burst = false;
    WbxTuner* tuner = nullptr;
    Factory factory;
    // The type comes from the configuration and outlives a closed tuner; the other fields count
    // only while hasLast is set.
    WbxTuneRequest last{};
    bool hasLast = false;
};

// A demultiplexer slot is closed while its feeder is null. The handle is the index plus 1, so 0
// can stand for failure.
struct DemuxSlot {
    int state = WBX_DEMUX_OPEN;
    int index = 0;
    int handle = 0;
    int iface = -1; // bound interface index, -1 none
    WbxTsFeeder* feeder = nullptr;
};

struct Channel {
    bool inUse = false;
    // Outside the 13-bit PID range, so a new channel starts without a real PID.
    uint16_t pid = 0xFFFF;
    // Holds engine slot + 1 for a used place and 0 for a free one; filterCount is the number of
    // used places.
    std::vector<uint32_t> filters;
    int filterCount = 0;
    int demux = 0;
    int kind = WBX_DEMUX_KIND_SECTION;
    bool started = false;
};

// All of this is guarded by g_lock, except that the batch array is filled and read by the taking
// reader while `taking` is set.
struct Manager {
    std::vector<Interface> interfaces;
    std::vector<DemuxSlot> demuxes;
    int filterNums = kDefaultFilters;
    WbxDemuxEngine* engine = nullptr;
    uint8_t readers[kReaderSlots] = {};
    // Handle of the exclusive reader, 0 for none; only this reader may take sections.
    int owner = 0;
    bool taking = false;
    int channelNums = kDefaultChannels;
    std::vector<Channel> channels;
    std::vector<int> channelOfFilter; // engine slot -> channel handle, 0 none
    WbxDemuxSection batch[kBatch];
};

std::mutex g_lock;
std::condition_variable g_takeDone; // a taken section was released
Manager* g_manager = nullptr;

uint8_t parseType(const char* text)
{
    if (!text)
        return WBX_DELIVERY_UNKNOWN;
    if (!strcasecmp(text, "cable"))
        return WBX_DELIVERY_CABLE;
    if (!strcasecmp(text, "terrestrial"))
        return WBX_DELIVERY_TERRESTRIAL;
    if (!strcasecmp(text, "satellite"))
        return WBX_DELIVERY_SATELLITE;
    return WBX_DELIVERY_UNKNOWN;
}

// "<frequency>::<file name>", the frequency in units of 10 kHz.
bool parseDelivery(const char* text, Delivery* out)
{
    if (!text)
        return false;
    // strtol sets errno on overflow but does not clear it, so an older ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The upper limit is 429496, which keeps the product below within 32 bits: 429496 * 10000 =
    // 4294960000.
    if (end == text || value <= 0 || errno == ERANGE || value > 0xFFFFFFFFL / 10000)
        return false;
    // Text between the number and the separator is ignored: "47400 :: a.ts" gives the frequency
    // 474000000 and the name "a.ts".
    const char* sep = std::strstr(text, "::");
    if (!sep)
        return false;
    const char* name = sep + 2;
    while (*name == ' ' || *name == '\t')
        ++name;
    if (!*name)
        return false;
    out->frequency = static_cast<uint32_t>(value) * 10000u;
    out->name.assign(name, strnlen(name, kMaxDeliveryName));
    return true;
}

// Fills one record from the ini file. The delivery type is read first, so it is set even when the
// device is absent or unknown; such an interface keeps the kind WBX_DEVICE_NONE and an empty
// factory.
void readInterface(Interface& itf, long n)
{
    itf.last.type = parseType(WbxInifile_getString(nullptr, "transport.interface[%ld].type", n));
    const char* device = WbxInifile_getString(nullptr, "transport.interface[%ld].device", n);
    if (!device)
        return;
    if (!strcasecmp(device, "DVBCARD")) {
        itf.kind = WBX_DEVICE_DVBCARD;
    } else if (!strcasecmp(device, "USBCARD")) {
        itf.kind = WBX_DEVICE_USBCARD;
    } else if (!strcasecmp(device, "FILELIST")) {
        itf.kind = WBX_DEVICE_FILELIST;
        if (const char* path = WbxInifile_getString(nullptr, "transport.interface[%ld].path", n)) {
            // Folders are kept with "/" separators and a trailing "/".
            std::string folder(path, strnlen(path, kMaxFolder));
            std::replace(folder.begin(), folder.end(), '\\', '/');
            // An empty path becomes "/".
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            itf.folder = folder;
            itf.hasFolder = true;
        }
        itf.unpaced = WbxInifile_getBool(nullptr, "transport.interface[%ld].unpaced", n);
        if (const char* pacing = WbxInifile_getString(nullptr, "transport.interface[%ld].pacing", n)) {
            itf.burst = !strcasecmp(pacing, "burst");
            if (!itf.burst && strcasecmp(pacing, "pcr") != 0)
                WbxLogfile_print("[PLATFORM][transport][WbxTransportManager][_create] interface %ld: "
                                 "pacing \"%s\" unknown, \"pcr\" used\n", n, pacing);
        }
        // An entry that cannot be parsed is skipped, so the list can be shorter than the
        // configured count and later entries move up.
        int count = WbxInifile_getInt(nullptr, "transport.interface[%ld].delivery", n);
        for (long i = 0; i < count; ++i) {
            Delivery d;
            if (parseDelivery(
                    WbxInifile_getString(nullptr, "transport.interface[%ld].delivery[%ld]", n, i),
                    &d))
                itf.deliveries.push_back(d);
        }
    } else if (!strcasecmp(device, "TCPIP")) {
        itf.kind = WBX_DEVICE_TCPIP;
        if (const char* a = WbxInifile_getString(nullptr, "transport.interface[%ld].address", n))
            itf.address.assign(a, strnlen(a, kMaxAddress));
        itf.port = WbxInifile_getInt(nullptr, "transport.interface[%ld].port", n);
        itf.tcp = WbxInifile_getInt(nullptr, "transport.interface[%ld].istcp", n) != 0;
    } else {
        return;
    }
    // A copy of the table entry as it is now; a factory registered later does not reach this
    // interface.
    itf.factory = g_factories[itf.kind];
}

// Ids start at 1. The caller holds g_lock, and the pointer is good only while the manager exists.
Interface* interfaceById(int id)
{
    if (!g_manager || id < 1 || id > static_cast<int>(g_manager->interfaces.size()))
        return nullptr;
    return &g_manager->interfaces[static_cast<size_t>(id - 1)];
}

Interface* interfaceByIndex(int index)
{
    return interfaceById(index + 1);
}

DemuxSlot* demuxByHandle(int handle)
{
    if (!g_manager || handle < 1 || handle > static_cast<int>(g_manager->demuxes.size()))
        return nullptr;
    return &g_manager->demuxes[static_cast<size_t>(handle - 1)];
}

// A handle whose channel has been destroyed gives null until channelCreate hands the same place
// out again.
Channel* channelByHandle(int handle)
{
    if (!g_manager || handle < 1 || handle > static_cast<int>(g_manager->channels.size()))
        return nullptr;
    Channel* c = &g_manager->channels[static_cast<size_t>(handle - 1)];
    return c->inUse ? c : nullptr;
}

// The caller holds g_lock. Does nothing when no tuner is open, so closing twice is harmless.
void closeTunerLocked(Interface& itf)
{
    if (!itf.tuner)
        return;
    // A demultiplexer still bound to this tuner keeps its binding; its later unbinding
    // finds no tuner and skips the sink call.
    if (itf.factory.destroy)
        itf.factory.destroy(itf.tuner);
    itf.tuner = nullptr;
    // A new tuner has not been tuned yet: forget the last request.
    uint8_t type = itf.last.type;
    // Without this, tune would take the first request to the next tuner for a repeat and not pass
    // it on. The type stays, because tune compares new requests with it.
    itf.last = WbxTuneRequest{};
    itf.last.type = type;
    itf.hasLast = false;
}

// Needs a manager and g_lock. It takes the feeder away from the tuner, so it must run before the
// feeder is destroyed.
void unbindLocked(DemuxSlot& slot)
{
    if (slot.iface >= 0) {
        Interface& itf = g_manager->interfaces[static_cast<size_t>(slot.iface)];
        if (itf.tuner)
            itf.tuner->setSink(nullptr);
    }
    slot.iface = -1;
}

// Name and folder are not compared; tune fills those in itself for file lists.
bool sameDelivery(const WbxTuneRequest& a, const WbxTuneRequest& b)
{
    return a.type == b.type && a.frequency == b.frequency &&
           std::memcmp(a.params.raw, b.params.raw, sizeof a.params.raw) == 0;
}

// Translates the caller's type codes; a code not listed here makes a section channel.
int kindOf(int callerType)
{
    switch (callerType) {
    case 2: return WBX_DEMUX_KIND_VIDEO;
    case 3: return WBX_DEMUX_KIND_AUDIO;
    case 4: return WBX_DEMUX_KIND_PCR;
    case 1: return WBX_DEMUX_KIND_PES;
    case 8: return WBX_DEMUX_KIND_RAWTS;
    default: return WBX_DEMUX_KIND_SECTION;
    }
}

// For these kinds channelStart and channelStop create and free the filter themselves. For the
// other kinds the caller does it through filterCreate and filterDestroy.
bool isAvKind(int kind)
{
    return kind == WBX_DEMUX_KIND_VIDEO || kind == WBX_DEMUX_KIND_AUDIO ||
           kind == WBX_DEMUX_KIND_PCR;
}

// Takes a slot from the engine, enters it in the channel's first free place and records the way
// back in channelOfFilter. Engine slots count from 0 and filter handles from 1, so 0 can mean
// failure.
int filterCreateLocked(Channel& c)
{
    if (c.filterCount >= g_manager->filterNums)
        return 0;
    int slot = WbxDemuxEngine_allocFilter(g_manager->engine, c.demux - 1, c.kind);
    if (slot < 0)
        return 0;
    for (auto& place : c.filters) {
        if (place == 0) {
            place = static_cast<uint32_t>(slot + 1);
            ++c.filterCount;
            // The distance from the start of the vector is the channel's index, so c must be an
            // element of g_manager->channels and not a copy.
            g_manager->channelOfFilter[static_cast<size_t>(slot)] =
                static_cast<int>(&c - g_manager->channels.data()) + 1;
            return slot + 1;
        }
    }
    // No free place was found: the slot goes back, or the engine would keep it with no channel to
    // free it.
    WbxDemuxEngine_freeFilter(g_manager->engine, slot);
    return 0;
}

bool removeFilterLocked(Channel& c, int filter)
{
    for (auto& place : c.filters) {
        // Free places hold 0, so without the first test a filter handle of 0 would match one of
        // them.
        if (filter > 0 && place == static_cast<uint32_t>(filter)) {
            place = 0;
            --c.filterCount;
            // takeSections looks the channel up here, so sections of this filter that are still
            // queued are dropped from now on.
            g_manager->channelOfFilter[static_cast<size_t>(filter - 1)] = 0;
            // A parse thread may wait for a full decoder with the filter lock held: the
            // stop of an A/V filter ends that wait rather than waiting for it.
            std::optional<WbxPushWaitHold> hold;
            if (isAvKind(c.kind))
                hold.emplace();
            WbxDemuxEngine_freeFilter(g_manager->engine, filter - 1);
            return true;
        }
    }
    return false;
}

// Only the PID is filled in; the patterns stay zero.
void setAvFilterLocked(Channel& c, int filter)
{
    WbxDemuxFilterRecord record{};
    record.pid = c.pid;
    WbxDemuxEngine_setFilter(g_manager->engine, filter - 1, &record);
}

} // namespace

// Interfaces copy their factory when WbxTransport_create reads them, so a replacement must be
// registered before that call.
void WbxTransport_setTunerFactory(int kind, WbxTunerCreate create, WbxTunerDestroy destroy)
{
    if (kind <= WBX_DEVICE_NONE || kind > WBX_DEVICE_TCPIP)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    g_factories[kind] = Factory{create, destroy};
}

// A second call returns true and leaves the existing manager and its settings alone.
bool WbxTransport_create()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_manager)
        return true;
    auto* m = new Manager;
    int count = WbxInifile_getInt(nullptr, "transport.interface");
    if (count < 1)
        count = 0;
    // Demultiplexer slots: (I + 4) rounded down to a multiple of 4; I + 1 are reported.
    const int slots = (count + 4) / 4 * 4;
    // The division comes first: 3 interfaces give 7 / 4 * 4 = 4 slots and 4 interfaces give 8, so
    // there are enough for the I + 1 that are reported.
    m->demuxes.resize(static_cast<size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        m->demuxes[static_cast<size_t>(i)].index = i;
        m->demuxes[static_cast<size_t>(i)].handle = i + 1;
    }
    int filters = WbxInifile_getInt(nullptr, "transport.filter.nums");
    // A value outside 1 to kMaxFilters is replaced by the default, not cut to the nearest limit.
    m->filterNums = (filters >= 1 && filters <= kMaxFilters) ? filters : kDefaultFilters;
    m->engine = WbxDemuxEngine_create(slots, m->filterNums);
    m->channelOfFilter.assign(static_cast<size_t>(m->filterNums), 0);
    // Tuners and the push call are held back by a full ring, the ring by a full delivery
    // queue: a consumer that keeps pace on average loses nothing to a burst.
    WbxDemuxEngine_setBackPressure(m->engine, kBackPressureMs);
    // The line is passed as an argument to "%s", so a percent sign in it is not taken for a
    // format.
    WbxDemuxEngine_setLogger(m->engine, [](const char* line) { WbxLogfile_print("%s", line); });
    // Sized once and not changed later, so pointers to the records stay good while the manager
    // exists.
    m->interfaces.resize(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        m->interfaces[static_cast<size_t>(n)].id = n + 1;
        readInterface(m->interfaces[static_cast<size_t>(n)], n);
    }
    int channels = WbxInifile_getInt(nullptr, "transport.channel.nums");
    m->channelNums = (channels >= 1 && channels <= kMaxChannels) ? channels : kDefaultChannels;
    m->channels.resize(static_cast<size_t>(m->channelNums));
    // As many places as the engine has filters, so one channel can hold them all.
    for (auto& c : m->channels)
        c.filters.assign(static_cast<size_t>(m->filterNums), 0);
    WbxLogfile_print("[PLATFORM][transport][WbxTransportManager][_create] %d interfaces, %d "
                     "demultiplexers, %d channels, %d filters (at most %d a demultiplexer)\n",
                     count, slots, m->channelNums, m->filterNums,
                     static_cast<int>(WBX_DEMUX_MAX_FILTERS_PER_DEMUX));
    g_manager = m;
    return true;
}

void WbxTransport_destroy()
{
    // A unique_lock, because the wait below has to release g_lock: releaseSection needs it to
    // clear `taking`.
    std::unique_lock<std::mutex> lock(g_lock);
    Manager* m = g_manager;
    if (!m)
        return;
    // A section being taken or delivered still points into the engine's pool.
    g_takeDone.wait(lock, [m] { return !m->taking; });
    // Tuners still open write into the feeders: close them all before any feeder goes.
    for (auto& itf : m->interfaces)
        closeTunerLocked(itf);
    for (auto& slot : m->demuxes) {
        WbxTsFeeder_destroy(slot.feeder);
        slot.feeder = nullptr;
    }
    // Goes after the feeders, which were created on this engine.
    WbxDemuxEngine_destroy(m->engine);
    g_manager = nullptr;
    delete m;
}

bool WbxTransport_exists()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_manager != nullptr;
}

int WbxTransport_getTunerCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_manager ? static_cast<int>(g_manager->interfaces.size()) : 0;
}

int WbxTransport_getTunerType(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    // The low four bits are the delivery type.
    return itf ? itf->last.type & 0x0F : 0;
}

bool WbxTransport_getTunerSignal(int index, WbxTunerSignal* out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    if (!itf || !itf->tuner || !out)
        return false;
    itf->tuner->getSignal(out);
    return true;
}

// Returns the id for a known interface even if no tuner could be created; 0 means only that the
// index is unknown. A tuner that is already open is kept.
int WbxTransport_openTuner(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    if (!itf)
        return 0;
    if (itf->factory.create && !itf->tuner) {
        // The address points into the interface record, which lasts as long as the manager.
        WbxTunerConstruct record{itf->id, itf->last.type & 0x0F, itf->address.c_str(), itf->port,
                                 itf->tcp, itf->unpaced, itf->burst};
        itf->tuner = itf->factory.create(&record);
    }
    return itf->id;
}

void WbxTransport_closeTuner(int id)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (Interface* itf = interfaceById(id))
        closeTunerLocked(*itf);
}

bool WbxTransport_tune(int id, const WbxTuneRequest* request)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceById(id);
    // A tuner accepts only requests of its configured delivery type.
    if (!itf || !itf->tuner || !request || request->type != itf->last.type)
        return false;
    // A request equal in every delivery parameter to the last accepted one changes nothing.
    if (itf->hasLast && sameDelivery(*request, itf->last))
        return true;
    // The tuner gets a copy, because the file list changes type, name and folder. The caller's
    // request is the one stored, so that a repeat compares equal.
    WbxTuneRequest copy = *request;
    if (itf->kind == WBX_DEVICE_FILELIST) {
        copy.type |= WBX_DELIVERY_FILE_BIT;
        std::memset(copy.name, 0, sizeof copy.name);
        copy.folder = 0;
        // The frequency must match an entry exactly. Failing that, the tuner gets the whole
        // folder, and without a folder an empty name.
        auto hit = std::find_if(itf->deliveries.begin(), itf->deliveries.end(),
                                [&](const Delivery& d) { return d.frequency == request->frequency; });
        if (hit != itf->deliveries.end()) {
            // One byte less than the field: the name was zeroed before, so a cut one still ends
            // with a zero.
            std::strncpy(copy.name, hit->name.c_str(), sizeof copy.name - 1);
        } else if (itf->hasFolder) {
            std::strncpy(copy.name, itf->folder.c_str(), sizeof copy.name - 1);
            copy.folder = 1;
        }
    }
    itf->lockStatus = WBX_TUNER_LOCKING;
    if (!itf->tuner->tune(&copy))
        return false;
    // Stored only once the tuner has accepted it.
    itf->last = *request;
    itf->hasLast = true;
    return true;
}

// Asks an open tuner and keeps its answer; after the tuner is closed, the last kept status is
// returned.
int WbxTransport_getTunerStatus(int id)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceById(id);
    if (!itf)
        return 0;
    if (itf->tuner)
        itf->lockStatus = static_cast<uint8_t>(itf->tuner->getStatus());
    return itf->lockStatus;
}

// One more than the interfaces, which can be fewer than demuxSlotCount gives: 4 interfaces report
// 5 here but have 8 slots.
int WbxTransport_getDemuxCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_manager ? static_cast<int>(g_manager->interfaces.size()) + 1 : 0;
}

void WbxTransport_setFileSource(const char* path)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager)
        return;
    // Only the first file-list interface with an open tuner gets the path.
    for (auto& itf : g_manager->interfaces) {
        if (itf.tuner && itf.kind == WBX_DEVICE_FILELIST) {
            itf.tuner->setSource(path);
            return;
        }
    }
}

int WbxTransport_getDeviceKind(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    // An unknown index gives -1, which differs from an interface without a device.
    return itf ? itf->kind : -1;
}

int WbxTransport_getDeliveryCount(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    return itf ? static_cast<int>(itf->deliveries.size()) : 0;
}

// The name points into the manager's own list and is good until WbxTransport_destroy. Either
// output may be null.
bool WbxTransport_getDelivery(int index, int entry, uint32_t* frequency, const char** name)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    if (!itf || entry < 0 || entry >= static_cast<int>(itf->deliveries.size()))
        return false;
    const Delivery& d = itf->deliveries[static_cast<size_t>(entry)];
    if (frequency)
        *frequency = d.frequency;
    if (name)
        *name = d.name.c_str();
    return true;
}

const char* WbxTransport_getFolder(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Interface* itf = interfaceByIndex(index);
    return itf && itf->hasFolder ? itf->folder.c_str() : nullptr;
}

// ---- demultiplexer side ---------------------------------------------------------------

int WbxTransport_demuxSlotCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_manager ? static_cast<int>(g_manager->demuxes.size()) : 0;
}

// Opening an open slot again keeps its feeder but drops its source.
int WbxTransport_openDemux(int index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager || !g_manager->engine || index < 0 ||
        index >= static_cast<int>(g_manager->demuxes.size()))
        return 0;
    DemuxSlot& slot = g_manager->demuxes[static_cast<size_t>(index)];
    unbindLocked(slot); // opened anew: no source until the caller sets one
    if (!slot.feeder) {
        slot.feeder = WbxTsFeeder_create(g_manager->engine, index);
        if (!slot.feeder)
            return 0;
    }
    slot.state = WBX_DEMUX_OPEN;
    return slot.handle;
}

int WbxTransport_closeDemux(int handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DemuxSlot* slot = demuxByHandle(handle);
    if (!slot)
        return 0;
    // Unbound first, so the tuner has let go of the feeder before it is destroyed.
    unbindLocked(*slot);
    WbxTsFeeder_destroy(slot->feeder);
    slot->feeder = nullptr;
    slot->state = WBX_DEMUX_OPEN;
    return 0;
}

// Chooses between packets pushed by the host and packets from a tuner. Any earlier binding is
// dropped for the host, after which pushDemux is accepted.
bool WbxTransport_setDemuxSource(int handle, bool device)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DemuxSlot* slot = demuxByHandle(handle);
    if (!slot)
        return false;
    if (!device) {
        unbindLocked(*slot);
        slot->state = WBX_DEMUX_HOST;
        return true;
    }
    // The handle doubles as the interface id: demultiplexer 2 can only take interface 2. A slot
    // beyond the last interface has no device and can only be fed by the host.
    Interface* itf = interfaceById(handle);
    if (!itf || !itf->tuner || !slot->feeder)
        return false;
    slot->iface = handle - 1;
    itf->tuner->setSink(slot->feeder);
    slot->state = WBX_DEMUX_DEVICE;
    return true;
}

int WbxTransport_demuxState(int handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DemuxSlot* slot = demuxByHandle(handle);
    // A closed slot gives -1, just like an unknown handle.
    return slot && slot->feeder ? slot->state : -1;
}

size_t WbxTransport_pushDemux(int handle, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DemuxSlot* slot = demuxByHandle(handle);
    // Packets are taken only in the host state, so they cannot mix with those of a bound tuner.
    if (!slot || slot->state != WBX_DEMUX_HOST || !slot->feeder)
        return 0;
    // The push runs under the manager lock, so a concurrent close cannot free the
    // feeder underneath it.
    return WbxTsFeeder_push(slot->feeder, data, length, 188, 0);
}

void WbxTransport_flushPushedDemuxes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager)
        return;
    // Slots fed by a tuner are left alone.
    for (auto& slot : g_manager->demuxes)
        if (slot.state == WBX_DEMUX_HOST && slot.feeder)
            WbxTsFeeder_flush(slot.feeder);
}

WbxDemuxEngine* WbxTransport_engine()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_manager ? g_manager->engine : nullptr;
}

// Takes the first free channel and resets what its previous user left in it. Returns the index
// plus 1, or 0 when all are in use.
int WbxTransport_channelCreate(int demux, int callerType)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager)
        return 0;
    for (size_t i = 0; i < g_manager->channels.size(); ++i) {
        Channel& c = g_manager->channels[i];
        if (c.inUse)
            continue;
        c.inUse = true;
        c.pid = 0xFFFF;
        std::fill(c.filters.begin(), c.filters.end(), 0);
        c.filterCount = 0;
        c.demux = demux;
        c.kind = kindOf(callerType);
        c.started = false;
        return static_cast<int>(i) + 1;
    }
    return 0;
}

int WbxTransport_channelStop(int channel)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    if (!c)
        return 0;
    // An A/V channel gives up its filter here and gets a new one at the next start. Other kinds
    // keep their filters, so the caller's patterns survive a stop.
    if (isAvKind(c->kind)) {
        for (auto place : c->filters) {
            if (place) {
                removeFilterLocked(*c, static_cast<int>(place));
                break;
            }
        }
    }
    c->started = false;
    return 0;
}

int WbxTransport_channelDestroy(int channel)
{
    // Called before g_lock is taken, because channelStop locks it too and a std::mutex cannot be
    // locked twice by one thread.
    WbxTransport_channelStop(channel);
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    if (!c)
        return 0;
    // Section filters the caller left behind would deliver to nobody: free them too.
    for (auto place : c->filters)
        if (place) {
            g_manager->channelOfFilter[place - 1] = 0;
            WbxDemuxEngine_freeFilter(g_manager->engine, static_cast<int>(place) - 1);
        }
    c->inUse = false;
    c->started = false;
    c->filterCount = 0;
    std::fill(c->filters.begin(), c->filters.end(), 0);
    return 0;
}

// Only stores the PID. Filters already set keep the old one until the next channelStart of an A/V
// channel or the next filterSet.
int WbxTransport_channelSetPid(int channel, int pid)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    if (c)
        c->pid = static_cast<uint16_t>(pid);
    return 0;
}

int WbxTransport_channelStart(int channel)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    if (!c)
        return 0;
    c->started = true;
    if (isAvKind(c->kind)) {
        int filter = 0;
        // A filter from an earlier start is used again, so starting twice takes no second slot and
        // applies a PID changed in between.
        for (auto place : c->filters)
            if (place) {
                filter = static_cast<int>(place);
                break;
            }
        if (!filter)
            filter = filterCreateLocked(*c);
        if (filter)
            setAvFilterLocked(*c, filter);
    }
    return 0;
}

int WbxTransport_filterCreate(int channel)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    return c ? filterCreateLocked(*c) : 0;
}

int WbxTransport_filterDestroy(int channel, int filter)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    if (c)
        removeFilterLocked(*c, filter);
    return 0;
}

int WbxTransport_filterSet(int channel, int filter, int depth, const uint8_t* value,
                           const uint8_t* mask, const uint8_t* exclusion)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Channel* c = channelByHandle(channel);
    // Zero has to be refused before the search, since the free places in the list hold 0.
    if (!c || filter <= 0 ||
        std::find(c->filters.begin(), c->filters.end(), static_cast<uint32_t>(filter)) ==
            c->filters.end())
        return 0;
    WbxDemuxFilterRecord record{};
    // Keeps the copies inside the record: a depth of -1 copies nothing, and one that is too large
    // copies WBX_DEMUX_PATTERN_SIZE bytes. The caller's arrays must hold that many.
    const size_t n = static_cast<size_t>(std::clamp(depth, 0, static_cast<int>(WBX_DEMUX_PATTERN_SIZE)));
    if (value)
        std::memcpy(record.value, value, n);
    if (mask)
        std::memcpy(record.mask, mask, n);
    if (exclusion)
        std::memcpy(record.exclusion, exclusion, n);
    record.pid = c->pid;
    // Read after the copy, so it is the first byte of the caller's pattern, or 0 when none was
    // given.
    record.tableId = record.value[0];
    WbxDemuxEngine_setFilter(g_manager->engine, filter - 1, &record);
    return 0;
}

// ---- reader slots and section delivery ------------------------------------------------------

int WbxTransport_allocReader(bool exclusive)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // There is one exclusive reader at a time; a second request fails until freeReader has
    // released the first.
    if (!g_manager || (exclusive && g_manager->owner))
        return 0;
    for (int i = 0; i < kReaderSlots; ++i) {
        if (!g_manager->readers[i]) {
            g_manager->readers[i] = 1;
            if (exclusive)
                g_manager->owner = i + 1;
            return i + 1;
        }
    }
    return 0;
}

void WbxTransport_freeReader(int reader)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager || reader < 1 || reader > kReaderSlots)
        return;
    g_manager->readers[reader - 1] = 0;
    if (g_manager->owner == reader)
        g_manager->owner = 0;
}

// After true, the section must be given back through releaseSection, as with takeSections.
bool WbxTransport_takeSection(int reader, WbxTakenSection* out, int timeoutMs)
{
    return WbxTransport_takeSections(reader, out, 1, timeoutMs) == 1;
}

// Waits for queued sections and returns those whose filter still belongs to a channel. The batch
// is marked as taken under the lock, but the wait runs without it, so other calls go on meanwhile.
int WbxTransport_takeSections(int reader, WbxTakenSection* out, int max, int timeoutMs)
{
    WbxDemuxEngine* engine = nullptr;
    WbxDemuxSection* batch = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // A second call before releaseSection returns 0, since the batch array still holds the
        // first result.
        if (!g_manager || !out || max <= 0 || reader == 0 || g_manager->owner != reader ||
            g_manager->taking)
            return 0;
        g_manager->taking = true;
        engine = g_manager->engine;
        batch = g_manager->batch;
    }
    // The engine lives as long as the manager, and the manager is destroyed only after
    // the delivery thread (the owner reader) has ended. The batch array belongs to the
    // taking reader while `taking` is set.
    const int got = WbxDemuxEngine_takeBatch(engine, batch, std::min(max, kBatch), timeoutMs);
    std::lock_guard<std::mutex> lock(g_lock);
    int n = 0;
    for (int i = 0; i < got; ++i) {
        const WbxDemuxSection& s = batch[i];
        // A filter destroyed (or moved to another demultiplexer) since its section was
        // queued has no channel here: the section is released with the rest, unseen.
        const int channel = g_manager->channelOfFilter[s.slot];
        // The engine counts demultiplexers from 0 and the channel stores a handle from 1, so
        // s.demux 2 belongs to handle 3.
        if (!channel || g_manager->channels[static_cast<size_t>(channel - 1)].demux != s.demux + 1)
            continue;
        // The data is not copied; the pointer is good only until the release.
        out[n++] = WbxTakenSection{s.demux + 1, channel, s.slot + 1, s.data, s.length};
    }
    // A caller who gets 0 has nothing to release, so it is done here; otherwise `taking` would
    // stay set and WbxTransport_destroy would wait without end.
    if (n == 0) {
        if (got)
            WbxDemuxEngine_releaseTaken(engine);
        g_manager->taking = false;
        g_takeDone.notify_all();
    }
    return n; // taken until WbxTransport_releaseSection
}

int WbxTransport_filterRoom(int handle)
{
    std::lock_guard<std::mutex> lock(g_lock);
    DemuxSlot* slot = demuxByHandle(handle);
    // The engine counts from 0; an unknown handle gives -1.
    return slot ? WbxDemuxEngine_filterRoom(g_manager->engine, handle - 1) : -1;
}

// Gives back the whole batch at once, so the reader must be done with all its sections. Calls from
// a reader that is not the owner are ignored.
void WbxTransport_releaseSection(int reader)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_manager || !reader || g_manager->owner != reader)
        return;
    WbxDemuxEngine_releaseTaken(g_manager->engine);
    g_manager->taking = false;
    g_takeDone.notify_all();
}
