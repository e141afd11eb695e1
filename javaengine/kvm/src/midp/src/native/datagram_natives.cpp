// The UDP connection's natives (com/sun/midp/io/j2me/datagram/Protocol). send0 and receive0
// block, so they run on the kit's asynchronous threads; datagrams are at most 1,500 bytes.

#include <algorithm>
#include <cstring>

#include "connection_natives.h"

namespace {

using namespace midpnet;

// Opens, uses and closes a UDP socket for a Java connection object, whose `handle` field holds the
// socket's token between calls. datagramOpen0 stores the token, and the later natives find the
// socket through it. Sending and receiving go through a stack buffer, so no Java array is in use
// while the thread blocks. closeConnection serves both the explicit close and the finalizer.
constexpr int kHostBytes = MIDP_HOST_BYTES;

void datagramOpen0(KvmCall *call) {
  const int32_t port = kvm_argInt(call, 1);
  MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_DGRAM, 0);
  // The token stays at this value on both failure paths and is still written to `handle`, so the
  // object never names a socket that failed to open.
  int32_t token = MIDP_SOCKET_NONE;
  if (socket == nullptr) {
    kvm_raise(call, kIOException, nullptr);
  } else {
    McSocketAddress any;
    // Address 0 binds to every local interface, and port 0 lets the system pick a free port.
    McSocketAddress_setIPv4(&any, 0, static_cast<uint16_t>(port));
    if (midp_socket_bind(socket, &any) == -1) {
      midp_socket_close(socket);
      kvm_raise(call, kIOException, nullptr);
    } else {
      // Registered after the bind has succeeded, so the failure path above has just the socket to
      // close.
      cldc_resourceManager_register(resourceOf(socket));
      token = midp_socket_token(socket);
    }
  }
  kvm_setIntField(call, kvm_this(call), "handle", token);
}

// The send buffer size, 0 without a socket or when it cannot be read.
void datagramSendBufferSize(KvmCall *call) {
  MidpSocket *socket = socketOf(call);
  int32_t value = 0;
  int length = 4;
  // The value is set back to 0 because a failing call may have changed it.
  if (socket == nullptr || midp_socket_getOpt(socket, MC_SOL_SOCKET, MC_SO_SNDBUF, &value, &length) != 0) value = 0;
  kvm_returnInt(call, value);
}

void datagramGetHostByAddr(KvmCall *call) {
  char text[kHostBytes];
  midp_ip_format(text, sizeof text, static_cast<uint32_t>(kvm_argInt(call, 1)));
  kvm_returnObject(call, kvm_newString8(call, text));
}

void datagramGetIpNumber(KvmCall *call) {
  KvmHandle host = kvm_argObject(call, 1);
  const int length = kvm_arrayLength(call, host);
  if (length < 0) {
    kvm_raise(call, midpnatives::kNullPointer, nullptr);
    kvm_returnInt(call, -1);
    return;
  }
  // A host of exactly kHostBytes still fits, since the length is passed along and no terminator is
  // added.
  if (length > kHostBytes) {
    kvm_raise(call, midpnatives::kIllegalArgument, "Host too long");
    kvm_returnInt(call, -1);
    return;
  }
  char bytes[kHostBytes];
  kvm_getByteRegion(call, host, 0, length, bytes);
  kvm_returnInt(call, midp_ip_parseHostBytes(bytes, length));
}

void datagramSend0(KvmCall *call) {
  const uint32_t address = static_cast<uint32_t>(kvm_argInt(call, 1));
  const int32_t port = kvm_argInt(call, 2);
  KVM_LOG("[kvm][datagram_Protocol][Key ] send0 in time=%lld\n", nowMs());
  Range range{};
  if (!takeRange(call, 3, &range)) {
    kvm_returnInt(call, 0);
    return;
  }
  // Cut first: the stack buffer is never written beyond its 1,500 bytes.
  const int length = std::min(range.length, kStackBuffer);
  uint8_t buffer[kStackBuffer];
  // The bytes must leave the Java array before collection is allowed below, as the array may not
  // be relied on while the collector can run.
  kvm_getByteRegion(call, range.buffer, range.offset, length, buffer);
  McSocketAddress to;
  McSocketAddress_setIPv4(&to, address, static_cast<uint16_t>(port));
  // Looked up before kvm_allowCollection, since it reads a field of the Java object.
  MidpSocket *socket = socketOf(call);
  kvm_allowCollection(call);
  const int result = midp_socket_sendto(socket, buffer, length, 0, &to);
  kvm_forbidCollection(call);
  // Raised after kvm_forbidCollection, when the Java side may be used again.
  if (result < 0) kvm_raise(call, kIOException, nullptr);
  // The result counts the bytes after the cut: a request for 2,000 returns at most 1,500, and the
  // rest is not sent.
  kvm_returnInt(call, result);
}

void datagramReceive0(KvmCall *call) {
  KVM_LOG("[kvm][datagram_Protocol][Key ] receive0 in time=%lld\n", nowMs());
  Range range{};
  if (!takeRange(call, 1, &range)) {
    kvm_returnLong(call, 0);
    return;
  }
  // At most 1,500 bytes are asked for, and never more than the checked range, so copying count
  // bytes back stays inside the Java array.
  const int length = std::min(range.length, kStackBuffer);
  uint8_t buffer[kStackBuffer];
  McSocketAddress from;
  McSocketAddress_setIPv4(&from, 0, 0);
  MidpSocket *socket = socketOf(call);
  kvm_allowCollection(call);
  int count = midp_socket_recvfrom(socket, buffer, length, 0, &from);
  kvm_forbidCollection(call);
  uint32_t address = 0;
  uint16_t port = 0;
  if (count > 0) {
    kvm_setByteRegion(call, range.buffer, range.offset, count, buffer);
    address = McSocketAddress_getIPv4(&from);
    port = from.port;
  } else if (count < 0) {
    kvm_raise(call, kIOException, nullptr);
  } else {
    // A count of 0 is reported as -1, without an exception and with the address and port that were
    // filled in.
    count = -1;
    address = McSocketAddress_getIPv4(&from);
    port = from.port;
  }
  // Packs three results into one long: count in the top 16 bits, address in the middle 32, port in
  // the low 16. Count 5, address 0x0A000001 and port 80 give 0x00050A0000010050. The cast to 16
  // bits stops a count of -1 from spreading its sign over the other fields; it shows as 0xFFFF on
  // top and makes the long negative.
  const uint64_t packed = (static_cast<uint64_t>(static_cast<uint16_t>(count)) << 48) |
                          (static_cast<uint64_t>(address) << 16) | port;
  kvm_returnLong(call, static_cast<int64_t>(packed));
}

void datagramClose0(KvmCall *call) {
  KVM_LOG("[socket] udp close0 socket = %d\n", kvm_getIntField(call, kvm_this(call), "handle"));
  // Closing a connection that has no socket gives 0, so a repeated close raises nothing.
  if (closeConnection(call, kvm_this(call)) < 0) kvm_raise(call, kIOException, nullptr);
}

void datagramRegisterCleanup(KvmCall *call) { (void)call; }

void datagramFinalize(KvmCall *call) {
  if (!midpnatives::finalizesOwnRun(call, "a datagram connection")) return;
  KVM_LOG("[socket] datagramCleanup socket = %d\n", kvm_getIntField(call, kvm_this(call), "handle"));
  // The close result is ignored: a finalizer has no caller to take an exception.
  closeConnection(call, kvm_this(call));
}

#define DP "com/sun/midp/io/j2me/datagram/Protocol"
#define A KVM_NATIVE_ASYNC
#define D KVM_NATIVE_DIRECT

// The two blocking calls are marked A and the rest D. Maximum and nominal length share one
// function, so Java sees the same value for both.
const KvmNativeRow kDatagramRows[] = {
    KVM_NATIVE_ROW(DP, "open0", "(I[B)V", D, datagramOpen0, void(jint, jbyteArray)),
    KVM_NATIVE_ROW(DP, "getMaximumLength0", "()I", D, datagramSendBufferSize, jint()),
    KVM_NATIVE_ROW(DP, "getNominalLength0", "()I", D, datagramSendBufferSize, jint()),
    KVM_NATIVE_ROW(DP, "getHostByAddr", "(I)Ljava/lang/String;", D, datagramGetHostByAddr, jstring(jint)),
    KVM_NATIVE_ROW(DP, "getIpNumber", "([B)I", D, datagramGetIpNumber, jint(jbyteArray)),
    KVM_NATIVE_ROW(DP, "send0", "(II[BII)I", A, datagramSend0, jint(jint, jint, jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(DP, "receive0", "([BII)J", A, datagramReceive0, jlong(jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(DP, "close0", "()V", D, datagramClose0, void()),
    KVM_NATIVE_ROW(DP, "registerCleanup", "()V", D, datagramRegisterCleanup, void()),
    KVM_NATIVE_ROW(DP, "finalize", "()V", D, datagramFinalize, void()),
    KVM_NATIVE_ROW(DP, "getHost0", "()Ljava/lang/String;", D, localHostText, jstring()),
    KVM_NATIVE_ROW(DP, "getPort0", "()I", D, localPort, jint()),
};

}  // namespace

namespace midpnet {
int addDatagramNatives() {
  return kvm_addNatives(kDatagramRows, static_cast<int>(sizeof kDatagramRows / sizeof kDatagramRows[0]));
}
}  // namespace midpnet
