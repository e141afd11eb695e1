// The natives of the runtime layer and of the system natives, listed by native_rows.cpp.
#ifndef VM_NATIVES_H
#define VM_NATIVES_H

#include "kvm_native.h"

namespace vmnatives {

void resourceOpen(KvmCall *call);
void resourceClose(KvmCall *call);
void resourceRead(KvmCall *call);
void resourceReadBytes(KvmCall *call);
void resourceSize(KvmCall *call);

void outputPutchar(KvmCall *call);
void outputWrite(KvmCall *call);
void configurationGetProperty(KvmCall *call);
void mainExitInternal(KvmCall *call);
void mainSaveCommandState(KvmCall *call);
void mainRestoreCommandState(KvmCall *call);
void midletPlatformRequest(KvmCall *call);
void jarReadEntry(KvmCall *call);
void systemGetProperty(KvmCall *call);
void systemCurrentTime(KvmCall *call);

}  // namespace vmnatives

// Hands the layer's rows to the kit (once; kvm_start calls it).
void vm_addNatives();

#endif
