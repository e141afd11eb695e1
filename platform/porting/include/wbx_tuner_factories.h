// The tuner factories of the "DVBCARD", "USBCARD" and "TCPIP" interfaces, installed in the
// transport manager from the start beside the file-list tuner's.
#pragma once

#include "wbx_transport.h"

WbxTuner* WbxTunerFactory_createDvbCard(const WbxTunerConstruct* record);
WbxTuner* WbxTunerFactory_createUsbCard(const WbxTunerConstruct* record);
WbxTuner* WbxTunerFactory_createSocket(const WbxTunerConstruct* record);
