// The runtime layer's native rows: one per native method of its classes. The three rows of
// java/lang/Class are served by the host machine (it runs static initialisers, verifies and
// answers the superclass itself) and are never registered.

#include "vm_natives.h"

namespace {

using namespace vmnatives;

const KvmNativeRow kRows[] = {
    KVM_NATIVE_ROW("com/sun/cldc/io/ResourceInputStream", "open", "(Ljava/lang/String;)Ljava/lang/Object;",
                   KVM_NATIVE_DIRECT, resourceOpen, jobject(jstring)),
    KVM_NATIVE_ROW("com/sun/cldc/io/ResourceInputStream", "close", "(Ljava/lang/Object;)V", KVM_NATIVE_DIRECT,
                   resourceClose, void(jobject)),
    KVM_NATIVE_ROW("com/sun/cldc/io/ResourceInputStream", "read", "(Ljava/lang/Object;)I", KVM_NATIVE_DIRECT,
                   resourceRead, jint(jobject)),
    KVM_NATIVE_ROW("com/sun/cldc/io/ResourceInputStream", "readBytes", "(Ljava/lang/Object;[BIII)I",
                   KVM_NATIVE_DIRECT, resourceReadBytes, jint(jobject, jbyteArray, jint, jint, jint)),
    KVM_NATIVE_ROW("com/sun/cldc/io/ResourceInputStream", "size", "(Ljava/lang/Object;)I", KVM_NATIVE_DIRECT,
                   resourceSize, jint(jobject)),
    KVM_NATIVE_ROW("com/sun/midp/io/SystemOutputStream", "putchar", "(C)V", KVM_NATIVE_DIRECT, outputPutchar,
                   void(jchar)),
    KVM_NATIVE_ROW("com/sun/midp/io/SystemOutputStream", "write0", "([BII)V", KVM_NATIVE_DIRECT, outputWrite,
                   void(jbyteArray, jint, jint)),
    KVM_NATIVE_ROW("com/sun/midp/main/Configuration", "getProperty0", "(Ljava/lang/String;)Ljava/lang/String;",
                   KVM_NATIVE_DIRECT, configurationGetProperty, jstring(jstring)),
    KVM_NATIVE_ROW("com/sun/midp/main/Main", "exitInternal", "(I)V", KVM_NATIVE_DIRECT, mainExitInternal, void(jint)),
    KVM_NATIVE_ROW("com/sun/midp/main/Main", "saveCommandState", "(Lcom/sun/midp/main/CommandState;)V",
                   KVM_NATIVE_DIRECT, mainSaveCommandState, void(jobject)),
    KVM_NATIVE_ROW("com/sun/midp/main/Main", "restoreCommandState", "(Lcom/sun/midp/main/CommandState;)V",
                   KVM_NATIVE_DIRECT, mainRestoreCommandState, void(jobject)),
    KVM_NATIVE_ROW("com/sun/midp/midlet/MIDletState", "platformRequest", "(Ljava/lang/String;)Z", KVM_NATIVE_DIRECT,
                   midletPlatformRequest, jboolean(jstring)),
    KVM_NATIVE_ROW("com/sun/midp/midletsuite/JarReader", "readJarEntry0", "([B[B)[B", KVM_NATIVE_DIRECT, jarReadEntry,
                   jbyteArray(jbyteArray, jbyteArray)),
    KVM_NATIVE_ROW("com/sun/cldc/kit/KitSystem", "getProperty0", "(Ljava/lang/String;)Ljava/lang/String;",
                   KVM_NATIVE_DIRECT, systemGetProperty, jstring(jstring)),
    KVM_NATIVE_ROW("com/sun/cldc/kit/KitSystem", "currentTimeMillis", "()J", KVM_NATIVE_DIRECT, systemCurrentTime,
                   jlong()),
    KVM_HOST_ROW("java/lang/Class", "invoke_clinit", "()V"),
    KVM_HOST_ROW("java/lang/Class", "invoke_verifier", "()V"),
    KVM_HOST_ROW("java/lang/Class", "getSuperclass0", "()Ljava/lang/Class;"),
};

}  // namespace

// The count comes from the array itself, so adding or removing a row needs no other change.
// kvm_start calls this on every start, before it asks for the machine, so the same rows are passed
// again for each run. The table has static storage, and pointers into it stay valid between runs.
void vm_addNatives() { kvm_addNatives(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0])); }
