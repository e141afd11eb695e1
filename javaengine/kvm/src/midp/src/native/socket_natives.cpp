// The TCP client connection's natives (com/sun/midp/io/j2me/socket/Protocol) over the socket
// layer. open0, read0 and write0 block, so they are asynchronous rows: they run on the kit's
// asynchronous threads with the kit lock released around the socket call.

#include <atomic>
#include <cstring>

#include "cldc_resource.h"
#include "connection_natives.h"
#include "pcsl_thread.h"

namespace midpnet {

// Carries Java's TCP client calls to the socket layer and holds helpers that the server socket
// code shares. The Java object keeps a token in its handle field; socketOf turns it into a socket,
// and MIDP_SOCKET_NONE marks a closed connection. Reads and writes go through takeRange for their
// checks and through a native Transfer buffer, so the Java array is not touched while collection
// is allowed. An opened socket is registered with the resource manager, and closeConnection undoes
// that before closing.
CldcResource *resourceOf(MidpSocket *socket) { return reinterpret_cast<CldcResource *>(socket); }

// Callers must be ready for a null result, or test the handle first as takeRange does.
MidpSocket *socketOf(KvmCall *call) { return midp_socket_fromToken(kvm_getIntField(call, kvm_this(call), "handle")); }

long long nowMs() { return static_cast<long long>(sdk_time_getMs()); }

// Reads array, offset and length from three arguments in a row, starting at first. The tests run
// in a fixed order, so one exception is raised at most: a closed handle wins over a null array,
// which shows as a negative length, and that wins over a bad range. On false the exception is
// already raised and the caller only has to return.
bool takeRange(KvmCall *call, int first, Range *range) {
  range->buffer = kvm_argObject(call, first);
  range->offset = kvm_argInt(call, first + 1);
  range->length = kvm_argInt(call, first + 2);
  const char *exception = nullptr;
  const int size = kvm_arrayLength(call, range->buffer);
  if (kvm_getIntField(call, kvm_this(call), "handle") == MIDP_SOCKET_NONE) exception = kNotFound;
  else if (size < 0) exception = midpnatives::kNullPointer;
  else if (midpnatives::rangeBad(range->offset, range->length, size)) exception = kIndex;
  if (exception == nullptr) return true;
  kvm_raise(call, exception, nullptr);
  return false;
}

// On false the exception is already raised, and the address has been set to zero first, so it is
// defined on that path as well.
bool endpointOf(KvmCall *call, bool local, McSocketAddress *address) {
  MidpSocket *socket = socketOf(call);
  McSocketAddress_setIPv4(address, 0, 0);
  if (socket == nullptr) {
    kvm_raise(call, kNotFound, nullptr);
    return false;
  }
  if (local) midp_socket_getLocalAddress(socket, address);
  else midp_socket_getRemote(socket, address);
  return true;
}

void returnAddressText(KvmCall *call, const McSocketAddress &address) {
  char text[16];
  midp_ip_format(text, sizeof text, McSocketAddress_getIPv4(&address));
  kvm_returnObject(call, kvm_newString8(call, text));
}

void localHostText(KvmCall *call) {
  McSocketAddress address;
  if (endpointOf(call, true, &address)) returnAddressText(call, address);
  else kvm_returnObject(call, nullptr);
}

void localPort(KvmCall *call) {
  McSocketAddress address;
  kvm_returnInt(call, endpointOf(call, true, &address) ? address.port : 0);
}

// Clears the handle before closing, so a second call, such as finalize after close0, finds
// MIDP_SOCKET_NONE and returns 0 without touching the socket again. Unregistering comes before the
// close, while the socket still exists.
int closeConnection(KvmCall *call, KvmHandle self) {
  const int32_t token = kvm_getIntField(call, self, "handle");
  if (token == MIDP_SOCKET_NONE) return 0;
  kvm_setIntField(call, self, "handle", MIDP_SOCKET_NONE);
  MidpSocket *socket = midp_socket_fromToken(token);
  cldc_resourceManager_unregister(resourceOf(socket));
  return midp_socket_close(socket);
}

}  // namespace midpnet

namespace {

using namespace midpnet;

// Includes the terminating zero, so a host may have at most 255 bytes.
constexpr int kHostText = 256;
constexpr int kReceiveTimeoutMs = 2000;

// The 75-byte latch: the first write of exactly 75 bytes makes the next completed read sleep
// 300 ms once (0 never armed, 1 armed, 2 spent).
std::atomic<int> gLatch{0};

// A transfer buffer of `length` bytes: the caller's stack block up to 1,500 bytes, a heap
// block above; when the heap has none the length is cut to 1,500.
struct Transfer {
  uint8_t stack[kStackBuffer];
  midpnatives::McBuffer<uint8_t> heap;
  // Points into the object itself by default, so a Transfer has to stay where it was built; a copy
  // would still point at the first object's block.
  uint8_t *data = stack;
  int length = 0;
  explicit Transfer(int wanted) : length(wanted) {
    // A request for 1,500 bytes stays on the stack and one for 1,501 goes to the heap. If that
    // allocation fails, data still points at the stack block, so callers must go by the length
    // member and not by the size they asked for.
    if (wanted > kStackBuffer) {
      heap = midpnatives::allocate<uint8_t>(static_cast<size_t>(wanted));
      if (heap) data = heap.get();
      else length = kStackBuffer;
    }
  }
};

void socketInit0(KvmCall *call) {
  // Fields are looked up by name on every access; nothing to keep.
  (void)call;
}

void initializeInternal(KvmCall *call) { (void)call; }

// The outcome is written to the handle on every path: a token on success, MIDP_SOCKET_NONE
// together with a raised exception otherwise.
void socketOpen0(KvmCall *call) {
  KvmHandle host = kvm_argObject(call, 1);
  const int32_t port = kvm_argInt(call, 2);
  KVM_LOG("[kvm][Protocol][Key ] open0 in time=%lld\n", nowMs());
  MidpSocket *socket = nullptr;
  const int hostLength = kvm_arrayLength(call, host);
  if (hostLength < 0) {
    kvm_raise(call, midpnatives::kNullPointer, nullptr);
  } else if (hostLength + 1 > kHostText) {
    kvm_raise(call, midpnatives::kIllegalArgument, nullptr);
  } else {
    // The zero fill supplies the terminator, because at most 255 bytes are copied in. The copy is
    // made before collection is allowed, so the connect works on native memory alone.
    char text[kHostText] = {};
    kvm_getByteRegion(call, host, 0, hostLength, text);
    const char *exception = nullptr;
    kvm_allowCollection(call);
    socket = midp_socketProtocol_open(text, port, &exception);
    kvm_forbidCollection(call);
    if (exception != nullptr) kvm_raise(call, exception, nullptr);
  }
  const int32_t token = socket != nullptr ? midp_socket_token(socket) : MIDP_SOCKET_NONE;
  kvm_setIntField(call, kvm_this(call), "handle", token);
  KVM_LOG("[kvm][Protocol][Key ] open0 out socketid = %d, time=%lld\n", token, nowMs());
}

// Receives into native memory and copies to the Java array afterwards, once collection is
// forbidden again. A short read is normal, and the count returned is what arrived.
void socketRead0(KvmCall *call) {
  Range range{};
  KVM_LOG("[kvm][Protocol][Key ] read0 in length=%d, time=%lld\n", kvm_argInt(call, 3), nowMs());
  if (!takeRange(call, 1, &range)) {
    kvm_returnInt(call, 0);
    return;
  }
  const int32_t length = range.length;
  MidpSocket *socket = socketOf(call);
  Transfer transfer(length);
  kvm_allowCollection(call);
  int result = midp_socket_recv(socket, transfer.data, transfer.length, 0);
  // The exchange succeeds only from 1, and it overwrites this local when it fails, hence a
  // variable. It runs after the receive and before collection is forbidden, so the sleep does not
  // hold the collector back. The latch is shared by all connections: a write on one can delay a
  // read on another.
  int armed = 1;
  if (gLatch.compare_exchange_strong(armed, 2)) pcsl_thread_sleep(300);
  kvm_forbidCollection(call);
  if (result > 0) kvm_setByteRegion(call, range.buffer, range.offset, result, transfer.data);
  // A timeout keeps its own code so that the caller can tell it from the end of the stream. A
  // receive result of 0 or another failure becomes -1.
  if (result <= 0 && result != MIDP_SOCKET_TIMEOUT) result = -1;
  KVM_LOG("[kvm][Protocol][Key ] read0 out socketid = %d, length=%d, time=%lld\n", midp_socket_token(socket), result,
          nowMs());
  kvm_returnInt(call, result);
}

void socketWrite0(KvmCall *call) {
  Range range{};
  KVM_LOG("[kvm][Protocol][Key ] write0 in time=%lld\n", nowMs());
  KVM_LOG("[socket] send 1 length=%d\n", kvm_argInt(call, 3));
  if (!takeRange(call, 1, &range)) {
    kvm_returnInt(call, 0);
    return;
  }
  const int32_t length = range.length;
  MidpSocket *socket = socketOf(call);
  Transfer transfer(length);
  // Copies transfer.length bytes, not length. With 4,000 bytes asked for and no heap block, the
  // first 1,500 are sent and the returned count tells Java how far it got.
  kvm_getByteRegion(call, range.buffer, range.offset, transfer.length, transfer.data);
  // The payload itself is never logged: it may carry a user's credentials.
  KVM_LOG("[socket] send 2 length=%d\n", transfer.length);
  kvm_allowCollection(call);
  const int result = midp_socket_send(socket, transfer.data, transfer.length, 0);
  kvm_forbidCollection(call);
  int never = 0;
  // Only the step from 0 to 1 is possible here, so later 75-byte writes cannot arm the latch again
  // once it is armed or spent. The test uses the length Java asked for.
  if (length == 75) gLatch.compare_exchange_strong(never, 1);
  KVM_LOG("[socket] send res=%d\n", result);
  if (result < 0) kvm_raise(call, kIOException, nullptr);
  KVM_LOG("[kvm][Protocol][Key ] write0 out socketid = %d, length = %d, time=%lld\n", midp_socket_token(socket),
          transfer.length, nowMs());
  kvm_returnInt(call, result);
}

void socketAvailable0(KvmCall *call) {
  KVM_LOG("available0 in\n");
  if (kvm_getIntField(call, kvm_this(call), "handle") == MIDP_SOCKET_NONE) {
    kvm_raise(call, kNotFound, nullptr);
    kvm_returnInt(call, -1);
    return;
  }
  int count = 0;
  const int result = midp_socket_available(socketOf(call), &count);
  KVM_LOG("available0 out\n");
  // A failed query gives -1, which keeps it apart from 0, meaning no bytes are waiting.
  kvm_returnInt(call, result == 0 ? count : -1);
}

void socketShutdownOutput0(KvmCall *call) {
  KVM_LOG("shutdownOutput0 in\n");
  // On a closed connection this does nothing and raises nothing.
  if (kvm_getIntField(call, kvm_this(call), "handle") != MIDP_SOCKET_NONE) midp_socket_shutdown(socketOf(call), 2);
  KVM_LOG("shutdownOutput0 out\n");
}

// Closing twice is quiet here: closeConnection returns 0 for an empty handle, while the server
// socket's close0 raises an exception in that case.
void socketClose0(KvmCall *call) {
  KVM_LOG("[socket] close0 socket = %d\n", kvm_getIntField(call, kvm_this(call), "handle"));
  if (closeConnection(call, kvm_this(call)) < 0) kvm_raise(call, kIOException, nullptr);
}

void socketRegisterCleanup(KvmCall *call) {
  (void)call;
  KVM_LOG("registerCleanup in\n");
  KVM_LOG("registerCleanup out\n");
}

void socketFinalize(KvmCall *call) {
  KVM_LOG("[j2me] socket_Protocol finalize in\n");
  KVM_LOG("[socket] socketCleanup socket=%d\n", kvm_getIntField(call, kvm_this(call), "handle"));
  // The result is dropped, so a failing close raises nothing during finalization. After an
  // explicit close0 this call has no effect.
  closeConnection(call, kvm_this(call));
  KVM_LOG("[j2me] socket_Protocol finalize out\n");
}

void socketGetHost0(KvmCall *call) {
  McSocketAddress address;
  // A true argument asks for the local end and false for the remote one; getPort0 reads its flag
  // the same way.
  if (endpointOf(call, kvm_argBoolean(call, 1) != 0, &address)) returnAddressText(call, address);
  else kvm_returnObject(call, nullptr);
}

void socketGetPort0(KvmCall *call) {
  McSocketAddress address;
  kvm_returnInt(call, endpointOf(call, kvm_argBoolean(call, 1) != 0, &address) ? address.port : 0);
}

void socketSetSockOpt0(KvmCall *call) {
  const int32_t option = kvm_argInt(call, 1);
  const int32_t value = kvm_argInt(call, 2);
  MidpSocket *socket = socketOf(call);
  if (socket == nullptr) {
    kvm_raise(call, kNotFound, nullptr);
    return;
  }
  if (socket_setOption(socket, option, value) == -1) kvm_raise(call, kIOException, nullptr);
}

void socketGetSockOpt0(KvmCall *call) {
  const int32_t option = kvm_argInt(call, 1);
  MidpSocket *socket = socketOf(call);
  if (socket == nullptr) {
    kvm_raise(call, kNotFound, nullptr);
    kvm_returnInt(call, 0);
    return;
  }
  // Zero is also what goes back when the query fails, alongside the exception.
  int32_t value = 0;
  if (socket_getOption(socket, option, &value) == -1) kvm_raise(call, kIOException, nullptr);
  kvm_returnInt(call, value);
}

#define SP "com/sun/midp/io/j2me/socket/Protocol"
#define A KVM_NATIVE_ASYNC
#define D KVM_NATIVE_DIRECT

const KvmNativeRow kSocketRows[] = {
    KVM_NATIVE_ROW("com/sun/midp/io/NetworkConnectionBase", "initializeInternal", "()V", D, initializeInternal,
                   void()),
    KVM_NATIVE_ROW(SP, "init0", "()V", D, socketInit0, void()),
    KVM_NATIVE_ROW(SP, "open0", "([BI)V", A, socketOpen0, void(jbyteArray, jint)),
    KVM_NATIVE_ROW(SP, "read0", "([BII)I", A, socketRead0, jint(jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(SP, "write0", "([BII)I", A, socketWrite0, jint(jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(SP, "available0", "()I", D, socketAvailable0, jint()),
    KVM_NATIVE_ROW(SP, "shutdownOutput0", "()V", D, socketShutdownOutput0, void()),
    KVM_NATIVE_ROW(SP, "close0", "()V", D, socketClose0, void()),
    KVM_NATIVE_ROW(SP, "registerCleanup", "()V", D, socketRegisterCleanup, void()),
    KVM_NATIVE_ROW(SP, "finalize", "()V", D, socketFinalize, void()),
    KVM_NATIVE_ROW(SP, "getHost0", "(Z)Ljava/lang/String;", D, socketGetHost0, jstring(jboolean)),
    KVM_NATIVE_ROW(SP, "getPort0", "(Z)I", D, socketGetPort0, jint(jboolean)),
    KVM_NATIVE_ROW(SP, "setSockOpt0", "(II)V", D, socketSetSockOpt0, void(jint, jint)),
    KVM_NATIVE_ROW(SP, "getSockOpt0", "(I)I", D, socketGetSockOpt0, jint(jint)),
};

// SocketConnection's options as socket-level options of the OS layer.
struct OptionRow {
  int javaOption;
  int osOption;
};
constexpr OptionRow kOptions[] = {
    {1, MC_SO_LINGER}, {2, MC_SO_KEEPALIVE}, {3, MC_SO_RCVBUF}, {4, MC_SO_SNDBUF},
};

// Returns null for a number that is not in the table. Option 0 is not there either, so both
// callers deal with it before they look it up.
const OptionRow *optionRow(int option) {
  for (const auto &row : kOptions)
    if (row.javaOption == option) return &row;
  return nullptr;
}

}  // namespace

extern "C" MidpSocket *midp_socketProtocol_open(const char *host, int port, const char **exception) {
  *exception = nullptr;
  const uint32_t address = midp_ip_parse(host);
  if (address == 0xFFFFFFFFu) {
    KVM_LOG("[j2me][midp_socketProtocol_open] ipn == -1\n");
    *exception = kNotFound;
    return nullptr;
  }
  MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_STREAM, 0);
  if (socket == nullptr) {
    KVM_LOG("[j2me][midp_socketProtocol_open] socket == NULL\n");
    *exception = kIOException;
    return nullptr;
  }
  // Registered before the connect, so the failure path below has to unregister as well as close.
  cldc_resourceManager_register(resourceOf(socket));
  KVM_LOG("[j2me][midp_socketProtocol_open] midp_socket_setOpt\n");
  const int32_t timeout = kReceiveTimeoutMs;
  // Set before connecting, so that it already holds for the first read, which can then end with a
  // timeout after two seconds.
  midp_socket_setOpt(socket, MC_SOL_SOCKET, MC_SO_RCVTIMEO, &timeout, 4);
  KVM_LOG("[j2me][midp_socketProtocol_open] midp_socket_connect\n");
  McSocketAddress peer;
  McSocketAddress_setIPv4(&peer, address, static_cast<uint16_t>(port));
  if (midp_socket_connect(socket, &peer) == 0) {
    KVM_LOG("[j2me][midp_socketProtocol_open] midp_socket_connect return ok\n");
    midp_socket_setRemote(socket, &peer);
    return socket;
  }
  cldc_resourceManager_unregister(resourceOf(socket));
  midp_socket_close(socket);
  KVM_LOG("[j2me][midp_socketProtocol_open] midp_socket_close\n");
  *exception = kNotFound;
  return nullptr;
}

extern "C" int socket_setOption(MidpSocket *socket, int option, int value) {
  KVM_LOG("[socket] setSockOpt flag=%d,optval=%d\n", option, value);
  // Option 0 is accepted without reaching the OS layer, and socket_getOption reports it as 0.
  if (option == 0) return 0;
  const OptionRow *row = optionRow(option);
  if (row == nullptr) return -1;
  if (row->osOption == MC_SO_LINGER) {
    // Linger travels as two 16-bit values, a switch and a time, which make up the 4 bytes passed.
    // A value of 10 becomes {1, 10}, and 0 becomes {0, 0}, which switches it off.
    const uint16_t linger[2] = {static_cast<uint16_t>(value != 0 ? 1 : 0), static_cast<uint16_t>(value)};
    return midp_socket_setOpt(socket, MC_SOL_SOCKET, row->osOption, linger, 4) == 0 ? 0 : -1;
  }
  return midp_socket_setOpt(socket, MC_SOL_SOCKET, row->osOption, &value, 4) == 0 ? 0 : -1;
}

extern "C" int socket_getOption(MidpSocket *socket, int option, int32_t *value) {
  *value = 0;
  if (option == 0) return 0;
  const OptionRow *row = optionRow(option);
  if (row == nullptr) return -1;
  int length = 4;
  // The reverse of the setter: {1, 10} reads back as 10, and a switch of 0 gives 0 whatever time
  // is stored.
  if (row->osOption == MC_SO_LINGER) {
    uint16_t linger[2] = {0, 0};
    if (midp_socket_getOpt(socket, MC_SOL_SOCKET, row->osOption, linger, &length) != 0) return -1;
    *value = linger[0] != 0 ? linger[1] : 0;
    return 0;
  }
  return midp_socket_getOpt(socket, MC_SOL_SOCKET, row->osOption, value, &length) == 0 ? 0 : -1;
}

// Adds the tables of the other connection types first and returns the result for the client socket
// rows.
extern "C" int midp_addSocketNatives(void) {
  midpnet::addDatagramNatives();
  midpnet::addServerSocketNatives();
  midpnet::addCommNatives();
  midpnet::addPushNatives();
  return kvm_addNatives(kSocketRows, static_cast<int>(sizeof kSocketRows / sizeof kSocketRows[0]));
}
