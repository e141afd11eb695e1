// The tuner factories of the "DVBCARD", "USBCARD", "TCPIP" and "FILELIST" interfaces, installed
// in the transport manager from the start.
#pragma once

#include "wbx_transport.h"

WbxTuner* WbxTunerFactory_createDvbCard(const WbxTunerConstruct* record);
WbxTuner* WbxTunerFactory_createUsbCard(const WbxTunerConstruct* record);
WbxTuner* WbxTunerFactory_createSocket(const WbxTunerConstruct* record);
WbxTuner* WbxTunerFactory_createFile(const WbxTunerConstruct* record);
