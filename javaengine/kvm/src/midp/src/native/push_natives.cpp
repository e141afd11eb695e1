// The push registry's natives (com/sun/midp/io/j2me/push/PushRegistryImpl). This box keeps
// no push list: registrations are accepted and forgotten, nothing is listed, nothing fires.

#include "connection_natives.h"

namespace {

// Answers the push registry's native methods with fixed values and reads none of their arguments.
// Three small handlers cover the rows, picked by result type: an int zero, a long -1, or nothing.
// addPushNatives hands the table to the kit.
void answerZero(KvmCall *call) { kvm_returnInt(call, 0); }
// Serves the two rows whose descriptor ends in J, so the answer must go back as a 64-bit long and
// not through kvm_returnInt.
void answerNoAlarm(KvmCall *call) { kvm_returnLong(call, -1); }
void answerNothing(KvmCall *call) { (void)call; }

#define PR "com/sun/midp/io/j2me/push/PushRegistryImpl"
#define D KVM_NATIVE_DIRECT

const KvmNativeRow kPushRows[] = {
    KVM_NATIVE_ROW(PR, "add0", "([B)I", D, answerZero, jint(jbyteArray)),
    KVM_NATIVE_ROW(PR, "addAlarm0", "([BJ)J", D, answerNoAlarm, jlong(jbyteArray, jlong)),
    KVM_NATIVE_ROW(PR, "del0", "([B[B)I", D, answerZero, jint(jbyteArray, jbyteArray)),
    KVM_NATIVE_ROW(PR, "checkInByName0", "([B)I", D, answerZero, jint(jbyteArray)),
    KVM_NATIVE_ROW(PR, "list0", "([BZ[BI)I", D, answerZero, jint(jbyteArray, jboolean, jbyteArray, jint)),
    KVM_NATIVE_ROW(PR, "poll0", "(J)J", D, answerNoAlarm, jlong(jlong)),
    KVM_NATIVE_ROW(PR, "getMIDlet0", "(J[BI)I", D, answerZero, jint(jlong, jbyteArray, jint)),
    KVM_NATIVE_ROW(PR, "getEntry0", "([B[BI)I", D, answerZero, jint(jbyteArray, jbyteArray, jint)),
    KVM_NATIVE_ROW(PR, "delAllForSuite0", "([B)V", D, answerNothing, void(jbyteArray)),
};

}  // namespace

namespace midpnet {
int addPushNatives() { return kvm_addNatives(kPushRows, static_cast<int>(sizeof kPushRows / sizeof kPushRows[0])); }
}  // namespace midpnet
