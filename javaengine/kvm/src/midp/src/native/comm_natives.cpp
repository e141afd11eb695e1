// The serial port connection's natives (com/sun/midp/io/j2me/comm/Protocol) over the UART
// layer. This box has no serial port, so every open fails with IOException.

#include "connection_natives.h"
#include "pcsl_uart.h"

namespace {

using namespace midpnet;

// Passes the Java serial port calls on to the UART layer, moving data through temporary native
// buffers. The handle from commOpen0 comes back as the first argument of the read, write,
// configure and close calls, while commFinalize takes it from the object's field. Read, write and
// configure raise IOException for a handle of -1. The table at the end ties these functions to
// their Java methods.
void commInit0(KvmCall *call) {
  (void)call;
  pcsl_uart_initialize();
}

void commOpen0(KvmCall *call) {
  const int handle = pcsl_uart_open(kvm_argInt(call, 1), kvm_argInt(call, 2), kvm_argInt(call, 3));
  if (handle == PCSL_UART_NONE) {
    kvm_raise(call, kIOException, nullptr);
    // A result is set beside the exception; the 0 here is not a usable handle.
    kvm_returnInt(call, 0);
    return;
  }
  kvm_returnInt(call, handle);
}

// The array arguments after the handle, checked like the socket natives' (no connection
// field here: the handle is an argument).
bool commRange(KvmCall *call, Range *range) {
  range->buffer = kvm_argObject(call, 2);
  range->offset = kvm_argInt(call, 3);
  range->length = kvm_argInt(call, 4);
  const int size = kvm_arrayLength(call, range->buffer);
  const char *exception = nullptr;
  // A negative length stands for a null array, so the range test runs just with a real size.
  if (size < 0) exception = midpnatives::kNullPointer;
  else if (midpnatives::rangeBad(range->offset, range->length, size)) exception = kIndex;
  if (exception == nullptr) return true;
  kvm_raise(call, exception, nullptr);
  // Exception and result are both set here, so the callers simply return on false.
  kvm_returnInt(call, -1);
  return false;
}

void commReadBytes0(KvmCall *call) {
  const int handle = kvm_argInt(call, 1);
  // Tested before the array, so a closed connection raises IOException even when the buffer is
  // null too.
  if (handle == -1) {
    kvm_raise(call, kIOException, nullptr);
    kvm_returnInt(call, -1);
    return;
  }
  Range range{};
  if (!commRange(call, &range)) return;
  // The layer below fills native memory, and the bytes are copied into the Java array once their
  // count is known.
  auto buffer = midpnatives::allocate<uint8_t>(static_cast<size_t>(range.length));
  if (!buffer) {
    kvm_returnInt(call, -1);
    return;
  }
  const int count = pcsl_uart_pollData(handle, buffer.get(), range.length);
  if (count > 0) kvm_setByteRegion(call, range.buffer, range.offset, count, buffer.get());
  // No data and a failed poll look the same to Java: both come back as -1.
  kvm_returnInt(call, count > 0 ? count : -1);
}

void commWriteBytes0(KvmCall *call) {
  const int handle = kvm_argInt(call, 1);
  if (handle == -1) {
    kvm_raise(call, kIOException, nullptr);
    kvm_returnInt(call, -1);
    return;
  }
  Range range{};
  if (!commRange(call, &range)) return;
  auto buffer = midpnatives::allocate<uint8_t>(static_cast<size_t>(range.length));
  if (!buffer) {
    kvm_returnInt(call, -1);
    return;
  }
  // commRange has already checked offset and length, so this copy stays inside the array and fills
  // the buffer exactly.
  kvm_getByteRegion(call, range.buffer, range.offset, range.length, buffer.get());
  kvm_returnInt(call, pcsl_uart_write(handle, buffer.get(), range.length));
}

void commConfigurePort0(KvmCall *call) {
  const int handle = kvm_argInt(call, 1);
  if (handle == -1) {
    kvm_raise(call, kIOException, nullptr);
    return;
  }
  // The Java method has a third argument, which is not used.
  pcsl_uart_configure(handle, kvm_argInt(call, 2));
}

void commClose0(KvmCall *call) { pcsl_uart_close(kvm_argInt(call, 1)); }

void commRegisterCleanup(KvmCall *call) { (void)call; }

void commFinalize(KvmCall *call) {
  // When finalizesOwnRun says no, neither the UART layer nor the object is touched.
  if (!midpnatives::finalizesOwnRun(call, "a serial connection")) return;
  pcsl_uart_finalize();
  KvmHandle self = kvm_this(call);
  const int handle = kvm_getIntField(call, self, "handle");
  if (handle != -1) {
    pcsl_uart_close(handle);
    kvm_setIntField(call, self, "handle", 0);
  }
}

#define CP "com/sun/midp/io/j2me/comm/Protocol"
#define D KVM_NATIVE_DIRECT

// Each row pairs a Java name and descriptor with its function and C++ signature; change them
// together with the Java declaration.
const KvmNativeRow kCommRows[] = {
    KVM_NATIVE_ROW(CP, "init0", "()V", D, commInit0, void()),
    KVM_NATIVE_ROW(CP, "open0", "(III)I", D, commOpen0, jint(jint, jint, jint)),
    KVM_NATIVE_ROW(CP, "readBytes0", "(I[BII)I", D, commReadBytes0, jint(jint, jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(CP, "writeBytes0", "(I[BII)I", D, commWriteBytes0, jint(jint, jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(CP, "configurePort0", "(III)V", D, commConfigurePort0, void(jint, jint, jint)),
    KVM_NATIVE_ROW(CP, "close0", "(I)V", D, commClose0, void(jint)),
    KVM_NATIVE_ROW(CP, "registerCleanup", "()V", D, commRegisterCleanup, void()),
    KVM_NATIVE_ROW(CP, "finalize", "()V", D, commFinalize, void()),
};

}  // namespace

namespace midpnet {
// The count comes from the array's size, so a new row is picked up by itself.
int addCommNatives() { return kvm_addNatives(kCommRows, static_cast<int>(sizeof kCommRows / sizeof kCommRows[0])); }
}  // namespace midpnet
