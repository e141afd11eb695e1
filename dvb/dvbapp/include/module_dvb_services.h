/* Services of the DVB message module beside its message handling: the large-file assembly
 * callback it hands out with DVB message 1046, the upgrade parameters for the loader, the
 * loader stream ("dvbcore" slot 36) and the hand-over of the tuner, demultiplexer and AV
 * resources. */
#ifndef MODULE_DVB_SERVICES_H
#define MODULE_DVB_SERVICES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ModuleDvbLargeFileProc)(void *module, const void *buffer, intptr_t length);

/* The length that marks buffer as the name of the file to assemble. */
#define LARGE_FILE_TARGET_NAME ((intptr_t)(int32_t)0x89ABCDEF)
/* A control call: buffer is (void *)-1, length carries the code in its high 16 bits and a
 * carousel module id in its low 16 bits. */
#define LARGE_FILE_CONTROL ((const void *)(intptr_t)-1)
#define LARGE_FILE_ANNOUNCE 0xAAAA /* add the module to the assembly's list */
#define LARGE_FILE_OPEN_PART 0xCCCC /* open the module's part file as the output */
#define LARGE_FILE_END_PART 0xEEEE  /* the module is done; the last one joins the target */

/* Assembles a large file from data pieces or carousel modules (host files of the SDK's base
 * area; the parts are "/large-file/module_%x.dat", joined in announce order into the target
 * when every announced module is done, then deleted). module is the DVB message module. 0, the
 * length for written data, or -1: data without an open output file, a list that cannot grow, or
 * a name that could leave the host file area (absolute, with "..", or too long), which opens
 * nothing. Any thread; calls are serialised. */
int tavrix_large_file_proc(void *module, const void *buffer, intptr_t length);

/* Where a software upgrade is broadcast, for the loader. Frequencies and symbol rates are plain
 * integers (the delivery records' BCD converted). */
typedef struct TavrixUpgradeParams {
  uint32_t frequency;
  uint32_t symbolRate;
  uint32_t modulation;
  uint32_t pid;
  uint32_t tableId;
  uint8_t softwareVersion;
  uint8_t upgradeType;
  uint8_t upgradeFlag;
  uint8_t softwareType;
} TavrixUpgradeParams;

/* Fills out from the loader record's announcement (operator 30), its tune values (operator 3
 * with both ids -1), the parameters forced with DVB/SET 15 to 24 (taken once), the loader
 * delivery, or the NIT's loader transport stream and its PAT's stream of the component tag;
 * out is written in every case and loader property 10 set to 1. Without a transport stream or
 * PAT the result is -1, and for valid ids a loader search (mode 7) starts from the loader's
 * delivery for them, or page event 8386 tells the page there is none. 0 or -1. Middleware
 * thread, under the dvbcore lock. */
int tavrix_upgrade_getparams(int originalNetworkId, int transportStreamId, int serviceId, int componentTag,
                             TavrixUpgradeParams *out);

/* The PID of the loader stream: the stream with the last upgrade lookup's component tag in its
 * service, on the NIT's loader transport stream ("dvbcore" slot 36); -1 without a loader
 * stream, its PAT or such a stream. Under the dvbcore lock. */
int ModuleDvb_getLoaderStream(void);

/* Take the tuner, demultiplexer and AV resources from the DVB core (the play stops, the AV
 * devices are released, the SI manager's tables let go of the tuner) and give them back (the
 * monitors and the EIT base resume). 1. Middleware thread. */
int tavrix_dvb_disable_resource(void);
int tavrix_dvb_enable_resource(void);

#ifdef __cplusplus
}
#endif

#endif
