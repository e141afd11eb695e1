// The SI dump's EPG run over the real DVB core and EPG store.
#include "dvbsi_epg.h"

#include <algorithm>
#include <tuple>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dvb_delivery.h"
#include "dvb_ts.h"
#include "dvbc_data.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "epg_event.h"
#include "epg_section_cache.h"
#include "epg_store.h"
#include "sdk_memj.h"
#include "startup_mgr.h"

namespace dvbsiepg {

namespace {

using Clock = std::chrono::steady_clock;
using ordered = nlohmann::ordered_json;

// The store's state once every stream was acquired, before the mode is left.
ordered g_engine;

constexpr int kStartupProgress = 562;
constexpr uintptr_t kEitReady = 1035;
// The start-up ends 8 s after it begins at the latest, or at its ceiling a little later.
constexpr int kStartUpWaitMs = 30000;
constexpr int kStartUpEndedValue = 14;

std::string language(uint32_t code)
{
    std::string s;
    for (int shift : {16, 8, 0})
        if (const char c = static_cast<char>((code >> shift) & 0xFF)) s.push_back(c);
    return s;
}

// The texts of the two language slots as an object keyed by language.
ordered texts(const EPGEvent* e, char* const (&slot)[2])
{
    ordered out = ordered::object();
    for (int i = 0; i < 2; ++i)
        if (e->language[i] && slot[i]) out[language(e->language[i])] = slot[i];
    return out;
}

std::string isoUtc(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

ordered eventOrNull(const EPGEvent* e) { return e && e->table_id ? eventJson(e) : ordered(nullptr); }

ordered serviceJson(DvbEitService* s)
{
    ordered out;
    out["original_network_id"] = s->original_network_id;
    out["transport_stream_id"] = s->transport_stream_id;
    out["service_id"] = s->service_id;
    const EPGEvent* present = nullptr;
    const EPGEvent* following = nullptr;
    for (int i = 0; i < s->pf_count && i < s->pf_capacity; ++i) {
        const EPGEvent* e = s->pf_events[i];
        if (!e || !e->table_id) continue;
        (e->section_number == 0 ? present : following) = e;
    }
    out["present"] = eventOrNull(present);
    out["following"] = eventOrNull(following);
    std::vector<const EPGEvent*> schedule;
    for (const DvbEitDaySlot& day : s->day_slots)
        for (int i = 0; i < day.event_count; ++i)
            if (day.events && day.events[i] && day.events[i]->table_id) schedule.push_back(day.events[i]);
    std::stable_sort(schedule.begin(), schedule.end(), [](const EPGEvent* a, const EPGEvent* b) {
        return EPGEvent_startSeconds(a) < EPGEvent_startSeconds(b);
    });
    ordered list = ordered::array();
    for (const EPGEvent* e : schedule) list.push_back(eventJson(e));
    out["schedule"] = list;
    return out;
}

void waitFor(const std::function<bool()>& done, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Whether the start-up manager has ended the box's start-up.
bool startUpEnded()
{
    uintptr_t ended = 0;
    dvbcore_lock();
    DvbAppStartUpMgr_getValue(kStartUpEndedValue, &ended);
    dvbcore_unlock();
    return ended != 0;
}

} // namespace

ordered eventJson(const EPGEvent* e)
{
    ordered out;
    out["event_id"] = e->event_id;
    out["start"] = isoUtc(EPGEvent_startSeconds(e));
    out["duration"] = EPGEvent_durationSeconds(e);
    out["running_status"] = (e->flags & EPG_EVENT_RUNNING_MASK) >> EPG_EVENT_RUNNING_SHIFT;
    out["free_ca_mode"] = (e->flags & EPG_EVENT_FLAG_FREE_CA) ? 1 : 0;
    out["names"] = texts(e, e->name);
    out["short_texts"] = texts(e, e->short_text);
    out["extended_texts"] = texts(e, e->extended_text);
    out["content"] = e->content ? ordered::array({(e->content >> 12) & 0xF, (e->content >> 8) & 0xF}) : ordered(nullptr);
    out["parental_rating"] = (e->rating & 0xFF) ? ordered(e->rating & 0xFF) : ordered(nullptr);
    return out;
}

ordered lastEngineState() { return g_engine; }

ordered engineState()
{
    ordered out;
    dvbcore_lock();
    if (DvbEitData* d = DvbEitData_getHandle()) {
        out["search_status"] = d->search_status;
        ordered records = ordered::array();
        for (int i = 0; i < d->eit_ts_count; ++i) {
            const DvbEitTS* ts = d->eit_ts_list[i];
            if (!ts) continue;
            records.push_back({{"original_network_id", ts->original_network_id},
                               {"transport_stream_id", ts->transport_stream_id},
                               {"ready", ts->flags & (EIT_TS_FLAG_SCHEDULE_READY | EIT_TS_FLAG_PF_READY)},
                               {"table_mask", ts->table_mask & 0xF}});
        }
        out["records"] = records;
        ordered tables = ordered::array();
        for (const DvbEitTableHandle& t : d->eit_handle.tables)
            tables.push_back({{"table_id", t.table_id},
                              {"state", t.state},
                              {"filter", t.filter_index},
                              {"ready", (t.flags & EIT_TABLE_READY) != 0},
                              {"timed_out", (t.flags & EIT_TABLE_TIMED_OUT) != 0}});
        out["handle_tables"] = tables;
        // What the filters handed the EIT handle, and the memory it now takes: the event pool's
        // bytes in use and the section cache's blocks.
        const DvbEitIntake& in = d->eit_handle.intake;
        const auto* cache = static_cast<const EitSectionManager*>(d->section_cache);
        out["intake"] = {{"received", in.received},
                         {"filed", in.filed},
                         {"duplicate", in.duplicate},
                         {"refused", in.refused},
                         {"event_pool_bytes", sdk_memj_getUsed(DVBCORE_EVENT_POOL)},
                         {"section_cache_bytes", cache ? EIT_SECTION_CACHE_BUDGET - EitSectionManager_freeBytes(cache) : 0}};
    }
    dvbcore_unlock();
    return out;
}

ordered collect(DvbSiManager* si, const Heard& heard, int perStreamMs)
{
    // The start-up's end switches the store to the box's own mode: entered before it, the
    // "EPG" mode would stop in the middle of the streams on a slow machine. Its end also sets
    // the progress to 15, after which the schedules of the tuned stream are parsed as they
    // arrive; set here too in case it never came.
    waitFor(startUpEnded, kStartUpWaitMs);
    if (!startUpEnded()) std::fprintf(stderr, "dvbsi-dump: the start-up did not end within %d ms\n", kStartUpWaitMs);
    dvbcore_lock();
    DvbSiManager_setProperty(si, kStartupProgress, 15);
    dvbcore_unlock();
    DVBSI_enterMode("EPG", 0);
    waitFor([] { return dvbcore_getModuleMode() == EIT_MODE_EPG; }, 5000);

    std::vector<std::pair<uint16_t, DeliverySystem>> streams;
    dvbcore_lock();
    if (DvbEitData* d = DvbEitData_getHandle())
        for (int i = 0; i < d->eit_ts_count; ++i)
            if (DvbEitTS* ts = d->eit_ts_list[i]; ts && ts->ts_handle)
                if (const DeliverySystem* delivery = DvbTSManager_getDeliverySystem(ts->ts_handle))
                    streams.emplace_back(ts->transport_stream_id, *delivery);
    dvbcore_unlock();
    for (const auto& [tsid, delivery] : streams) {
        dvbcore_lock();
        const int tuned = DvbSiManager_tune(si, delivery.frequency, delivery.symbol_rate, delivery.modulation, nullptr);
        dvbcore_unlock();
        std::fprintf(stderr, "dvbsi-dump: epg tune 0x%x for 0x%x (%d)\n", delivery.frequency, tsid, tuned);
        const uint16_t id = tsid;
        waitFor([&] { return heard(kEitReady, id); }, perStreamMs);
        if (!heard(kEitReady, id)) std::fprintf(stderr, "dvbsi-dump: no schedule of 0x%x within %d ms\n", tsid, perStreamMs);
    }
    // The last schedule's report comes before the store's walk ends its request and goes idle,
    // which on a loaded machine can take a few ticks: what is printed is the settled store.
    constexpr int kIdle = 6;
    waitFor([] {
        dvbcore_lock();
        const DvbEitData* d = DvbEitData_getHandle();
        const bool idle = !d || d->search_status == kIdle;
        dvbcore_unlock();
        return idle;
    }, 10000);

    std::vector<DvbEitService*> services;
    ordered out = ordered::array();
    dvbcore_lock();
    if (DvbEitData* d = DvbEitData_getHandle())
        for (int i = 0; i < d->eit_ts_count; ++i)
            for (int k = 0; d->eit_ts_list[i] && k < d->eit_ts_list[i]->service_count; ++k)
                if (DvbEitService* s = d->eit_ts_list[i]->services[k]) services.push_back(s);
    std::sort(services.begin(), services.end(), [](const DvbEitService* a, const DvbEitService* b) {
        return std::tie(a->original_network_id, a->transport_stream_id, a->service_id) <
               std::tie(b->original_network_id, b->transport_stream_id, b->service_id);
    });
    for (DvbEitService* s : services) out.push_back(serviceJson(s));
    dvbcore_unlock();
    g_engine = engineState();
    DVBSI_enterMode("common", 0);
    return out;
}

} // namespace dvbsiepg
