/*
 * Builds the tuner objects for three kinds of source. The two card factories differ just in the
 * device kind they pass on and share the adapter lookup; the socket one takes its address, port
 * and protocol flag straight from the construct record.
 */
#include "wbx_tuner_factories.h"

#include "wbx_dvb_tuner.h"
#include "wbx_socket_tuner.h"
#include "wbx_windevice.h"

namespace {

// The adapter of a DVB interface: "transport.interface[%ld].adapter", 0 when missing.
int adapterOf(int id)
{
    // Ids count from 1, settings from 0: id 1 reads "transport.interface[0].adapter".
    const int adapter =
        WbxInifile_getInt(nullptr, "transport.interface[%ld].adapter", static_cast<long>(id - 1));
    return adapter < 0 ? 0 : adapter;
}

} // namespace

WbxTuner* WbxTunerFactory_createDvbCard(const WbxTunerConstruct* r)
{
    return new WbxDvbTuner(r->id, r->type, WBX_DEVICE_DVBCARD, WbxDvbDevice_linux(adapterOf(r->id)));
}

WbxTuner* WbxTunerFactory_createUsbCard(const WbxTunerConstruct* r)
{
    return new WbxDvbTuner(r->id, r->type, WBX_DEVICE_USBCARD, WbxDvbDevice_linux(adapterOf(r->id)));
}

WbxTuner* WbxTunerFactory_createSocket(const WbxTunerConstruct* r)
{
    return new WbxSocketTuner(r->id, r->type, r->address, r->port, r->tcp);
}
