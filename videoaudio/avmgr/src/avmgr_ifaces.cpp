// The "ca" and "dvbcore" tables as the AV manager calls them: each call goes through the
// slot of the table kept, or is skipped with result 0 while the table or the slot is absent.
#include "avmgr_ifaces.h"

#include <atomic>

namespace {

std::atomic<void* const*> g_ca{nullptr};
std::atomic<void* const*> g_dvbcore{nullptr};

template <typename Fn>
Fn slotOf(const std::atomic<void* const*>& table, int slot)
{
    void* const* t = table.load(std::memory_order_acquire);
    return t ? reinterpret_cast<Fn>(t[slot]) : nullptr;
}

} // namespace

extern "C" {

void avmgr_setCaTable(void* const* table) { g_ca.store(table, std::memory_order_release); }
void avmgr_setDvbcoreTable(void* const* table) { g_dvbcore.store(table, std::memory_order_release); }
void* const* avmgr_caTable(void) { return g_ca.load(std::memory_order_acquire); }
void* const* avmgr_dvbcoreTable(void) { return g_dvbcore.load(std::memory_order_acquire); }

int avmgr_ca_updateService(ServicePlay* service)
{
    auto fn = slotOf<int (*)(ServicePlay*)>(g_ca, AVM_CA_SLOT_UPDATE_SERVICE);
    return fn ? fn(service) : 0;
}

int avmgr_ca_startService(ServicePlay* service)
{
    auto fn = slotOf<int (*)(ServicePlay*)>(g_ca, AVM_CA_SLOT_START_SERVICE);
    return fn ? fn(service) : 0;
}

int avmgr_ca_stopService(void)
{
    auto fn = slotOf<int (*)(void)>(g_ca, AVM_CA_SLOT_STOP_SERVICE);
    return fn ? fn() : 0;
}

int avmgr_ca_avchannelNotify(int audioStopped, int videoStopped, int pcrStopped)
{
    auto fn = slotOf<int (*)(int, int, int)>(g_ca, AVM_CA_SLOT_AVCHANNEL_NOTIFY);
    return fn ? fn(audioStopped, videoStopped, pcrStopped) : 0;
}

void* avmgr_dvb_siGetHandle(void)
{
    auto fn = slotOf<void* (*)(void)>(g_dvbcore, AVM_DVBCORE_SLOT_SI_GET_HANDLE);
    return fn ? fn() : nullptr;
}

int avmgr_dvb_siSetProperty(void* si, int property, uintptr_t value)
{
    auto fn = slotOf<int (*)(void*, int, uintptr_t)>(g_dvbcore, AVM_DVBCORE_SLOT_SI_SET_PROPERTY);
    return fn ? fn(si, property, value) : 0;
}

int avmgr_dvb_siAddFilter(void* si, DvbFilterRequest* request)
{
    auto fn = slotOf<int (*)(void*, DvbFilterRequest*)>(g_dvbcore, AVM_DVBCORE_SLOT_SI_ADD_FILTER);
    return fn ? fn(si, request) : 0;
}

int avmgr_dvb_siRemoveFilter(void* si, int index)
{
    auto fn = slotOf<int (*)(void*, int)>(g_dvbcore, AVM_DVBCORE_SLOT_SI_REMOVE_FILTER);
    return fn ? fn(si, index) : 0;
}

void* avmgr_dvb_monGetHandle(void)
{
    auto fn = slotOf<void* (*)(void)>(g_dvbcore, AVM_DVBCORE_SLOT_MON_GET_HANDLE);
    return fn ? fn() : nullptr;
}

int avmgr_dvb_monSetProperty(int property, uintptr_t value)
{
    auto fn = slotOf<int (*)(int, uintptr_t)>(g_dvbcore, AVM_DVBCORE_SLOT_MON_SET_PROPERTY);
    return fn ? fn(property, value) : 0;
}

int avmgr_dvb_monPostMessage(void* monitor, int message, int command, uintptr_t p1, uintptr_t p2)
{
    auto fn = slotOf<int (*)(void*, int, int, uintptr_t, uintptr_t)>(g_dvbcore, AVM_DVBCORE_SLOT_MON_POST_MESSAGE);
    return fn ? fn(monitor, message, command, p1, p2) : 0;
}

} // extern "C"
