// The listening TCP socket's natives (com/sun/midp/io/j2me/serversocket/Socket). open0 and
// accept block, so they run on the kit's asynchronous threads.

#include "connection_natives.h"

namespace {

using namespace midpnet;

// Opens, accepts on and closes listening TCP sockets for Java, with the Java object's handle field
// holding the socket's token. serverOpen0 stores the token, serverAccept looks the listener up
// through it and returns a new token for the accepted connection, and the close and finalize paths
// clear it through the shared closeConnection. Blocking work is done between kvm_allowCollection
// and kvm_forbidCollection, with Java access kept outside that span.
void serverInit0(KvmCall *call) { (void)call; }

// The handle is written on failure too, as MIDP_SOCKET_NONE, so later calls on the object find it
// closed.
void serverOpen0(KvmCall *call) {
  const int32_t port = kvm_argInt(call, 1);
  KVM_LOG("[kvm][Socket][Key ] open0 in time=%lld\n", nowMs());
  const char *exception = nullptr;
  kvm_allowCollection(call);
  MidpSocket *socket = serversocket_open(port, &exception);
  kvm_forbidCollection(call);
  if (exception != nullptr) kvm_raise(call, exception, nullptr);
  kvm_setIntField(call, kvm_this(call), "handle", socket != nullptr ? midp_socket_token(socket) : MIDP_SOCKET_NONE);
  KVM_LOG("[kvm][Socket][Key ] open0 out time=%lld\n", nowMs());
}

void serverAccept(KvmCall *call) {
  KVM_LOG("[kvm][Socket][Key ] accept in time=%lld\n", nowMs());
  MidpSocket *listening = socketOf(call);
  if (listening == nullptr) {
    kvm_raise(call, kNotFound, nullptr);
    kvm_returnInt(call, MIDP_SOCKET_NONE);
    return;
  }
  McSocketAddress peer;
  // Gives peer a defined value before the accept call fills it in.
  McSocketAddress_setIPv4(&peer, 0, 0);
  kvm_allowCollection(call);
  MidpSocket *accepted = midp_socket_accept(listening, &peer);
  kvm_forbidCollection(call);
  int32_t token = MIDP_SOCKET_NONE;
  if (accepted != nullptr) {
    // The accepted socket is registered here because closeConnection will unregister it later.
    cldc_resourceManager_register(resourceOf(accepted));
    midp_socket_setRemote(accepted, &peer);
    token = midp_socket_token(accepted);
  } else {
    kvm_raise(call, kIOException, nullptr);
  }
  KVM_LOG("[kvm][Socket][Key ] accept out time=%lld\n", nowMs());
  kvm_returnInt(call, token);
}

void serverClose0(KvmCall *call) {
  const int32_t token = kvm_getIntField(call, kvm_this(call), "handle");
  KVM_LOG("[socket] close0 serversocket Socket =%d\n", token);
  // closeConnection answers 0 for an empty handle, so without this test closing an unopened or
  // already closed socket would raise nothing.
  if (token == MIDP_SOCKET_NONE) {
    kvm_raise(call, kNotFound, nullptr);
    return;
  }
  if (closeConnection(call, kvm_this(call)) < 0) kvm_raise(call, kIOException, nullptr);
}

void serverRegisterCleanup(KvmCall *call) { (void)call; }

void serverFinalize(KvmCall *call) {
  // When finalizesOwnRun says no, the handle and its socket are left untouched.
  if (!midpnatives::finalizesOwnRun(call, "a server connection")) return;
  KVM_LOG("[socket] serversocket_socketCleanup socket=%d\n", kvm_getIntField(call, kvm_this(call), "handle"));
  closeConnection(call, kvm_this(call));
}

#define SS "com/sun/midp/io/j2me/serversocket/Socket"
#define A KVM_NATIVE_ASYNC
#define D KVM_NATIVE_DIRECT

const KvmNativeRow kServerRows[] = {
    KVM_NATIVE_ROW(SS, "init0", "()V", D, serverInit0, void()),
    KVM_NATIVE_ROW(SS, "open0", "(I[B)V", A, serverOpen0, void(jint, jbyteArray)),
    KVM_NATIVE_ROW(SS, "accept", "()I", A, serverAccept, jint()),
    KVM_NATIVE_ROW(SS, "close0", "()V", D, serverClose0, void()),
    KVM_NATIVE_ROW(SS, "registerCleanup", "()V", D, serverRegisterCleanup, void()),
    KVM_NATIVE_ROW(SS, "finalize", "()V", D, serverFinalize, void()),
    KVM_NATIVE_ROW(SS, "getLocalAddress0", "()Ljava/lang/String;", D, localHostText, jstring()),
    KVM_NATIVE_ROW(SS, "getLocalPort0", "()I", D, localPort, jint()),
};

}  // namespace

extern "C" MidpSocket *serversocket_open(int port, const char **exception) {
  *exception = nullptr;
  MidpSocket *socket = midp_socket_open(MC_SOCKET_FAMILY_IPV4, MC_SOCKET_STREAM, 0);
  if (socket == nullptr) {
    *exception = kIOException;
    return nullptr;
  }
  const int32_t reuse = 1;
  // Address reuse has to be set before the bind, since it decides whether the bind may succeed.
  midp_socket_setOpt(socket, MC_SOL_SOCKET, MC_SO_REUSEADDR, &reuse, 4);
  McSocketAddress any;
  McSocketAddress_setIPv4(&any, 0, static_cast<uint16_t>(port));
  if (midp_socket_bind(socket, &any) == -1) {
    *exception = kNotFound;
  } else if (midp_socket_listen(socket, 5) == -1) {
    *exception = kIOException;
  }
  // The socket is not registered yet at this point, so a plain close is enough to undo the open.
  if (*exception != nullptr) {
    midp_socket_close(socket);
    return nullptr;
  }
  cldc_resourceManager_register(resourceOf(socket));
  return socket;
}

namespace midpnet {
int addServerSocketNatives() {
  return kvm_addNatives(kServerRows, static_cast<int>(sizeof kServerRows / sizeof kServerRows[0]));
}
}  // namespace midpnet
