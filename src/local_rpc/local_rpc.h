// Local remote procedure calls between processes of one user (the local RPC
// runtime), for an interface of three procedures on channel contexts:
// OpenChannel, ProcessRequest and CloseChannel.
//
// Client side, in the order a client uses it:
//   RpcStringBindingCompose   the text of a binding for a local endpoint
//   RpcBindingFromStringBinding   a binding handle from that text (no
//                             connection yet)
//   RpcEpResolveBinding       connects to the endpoint and binds the
//                             interface: the server must run as our own user
//                             and serve exactly that interface id and version
//   OpenChannel / ProcessRequest / CloseChannel   the synchronous calls
//   RpcBindingFree            ends the binding
// Every call returns an RpcStatus; nothing throws.
//
// Server side: RpcServer listens at an endpoint, accepts clients of its own
// user that bind its interface, and hands each call to an RpcServerHandler.
// Contexts belong to the connection that opened them: when a client goes
// away (closes, crashes, breaks the protocol), or the server stops, every
// context still open on that connection is run down through the handler.
//
// One endpoint text names one server of one user: both sides pass the same
// text, which names a socket file in the user's private object directory
// (wire.h). Endpoints of different users never meet, and both
// sides still check that the peer runs as their own user.
//
// Calls are synchronous and have no time-out of their own: a call waits as
// long as the server works on it. A server that goes away makes the call in
// progress fail at once with kCallFailed, and every later call on that
// connection (its binding and its contexts) fails the same way; nothing
// reconnects by itself. SIGPIPE is never raised.
#ifndef LOCAL_RPC_LOCAL_RPC_H_
#define LOCAL_RPC_LOCAL_RPC_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace local_rpc {

// Results of every call. The numbers travel in replies; do not renumber.
// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] RpcStatus : uint32_t {
  kOk = 0,
  // The string binding or endpoint text is malformed.
  kInvalidStringBinding = 1,
  // A protocol sequence other than the local one was asked for.
  kProtocolSequenceNotSupported = 2,
  // A null binding, or one that RpcEpResolveBinding has not bound.
  kInvalidBinding = 3,
  // Nobody listens at the endpoint (or it did not answer the bind in time).
  kServerUnavailable = 4,
  // The peer runs as another user.
  kAccessDenied = 5,
  // The server does not serve this interface id and version.
  kUnknownInterface = 6,
  // A call on a null context handle; nothing was sent.
  kNullContext = 7,
  // The server knows no such context on this connection.
  kContextMismatch = 8,
  // The connection broke or closed (server gone); the call may or may not
  // have run. Every later call on the connection fails the same way.
  kCallFailed = 9,
  // The server's handler failed this call; the connection stays usable.
  kServerFault = 10,
  // The peer sent something this protocol does not allow.
  kProtocolError = 11,
  // A channel name too long for the server, or one with a NUL byte in it.
  kBadStubData = 12,
  // The server has no procedure of that number.
  kUnknownProcedure = 13,
  // RpcServer::Listen: the endpoint is taken by another listener.
  kDuplicateEndpoint = 14,
  // RpcServer::Listen was called before on this server.
  kAlreadyListening = 15,
  // A socket, thread or memory could not be had.
  kOutOfResources = 16,
};
// clang-format on

// The status's name, e.g. "kCallFailed"; "unknown" for other values.
const char* RpcStatusName(RpcStatus status);

// The identity of an interface: its UUID as the 16 bytes of its text form
// (b1d88244-... is 0xb1, 0xd8, 0x82, 0x44, ...) and its version. A server
// serves one interface; a client binds only to a server of the same UUID,
// major and minor version.
struct RpcInterfaceId {
  uint8_t uuid[16];
  uint16_t major;
  uint16_t minor;
};
bool operator==(const RpcInterfaceId& a, const RpcInterfaceId& b);
inline bool operator!=(const RpcInterfaceId& a, const RpcInterfaceId& b) {
  return !(a == b);
}

// The only protocol sequence: calls between processes of this machine.
inline constexpr char kRpcLocalProtocolSequence[] = "ncalrpc";

// Longest channel name OpenChannel carries, in bytes.
inline constexpr size_t kRpcMaxChannelNameLength = 8192;

// ---------------------------------------------------------------------------
// Client side

class RpcClientBinding;
class RpcClientContext;
struct RpcBindingDeleter {
  void operator()(RpcClientBinding* binding) const noexcept;
};
struct RpcContextDeleter {
  void operator()(RpcClientContext* context) const noexcept;
};

// A binding handle; null until RpcBindingFromStringBinding made it. Dropping
// it frees it as RpcBindingFree does.
using RpcBindingHandle = std::unique_ptr<RpcClientBinding, RpcBindingDeleter>;

// A channel context handle as OpenChannel returns it; null when the server
// opened no channel. It keeps its connection open even after its binding is
// freed. Dropping it forgets the context without telling the server (which
// runs it down when the connection ends); CloseChannel is the orderly end.
using RpcContextHandle = std::unique_ptr<RpcClientContext, RpcContextDeleter>;

// Composes the text of a binding: "<protocol_sequence>:[<endpoint>]". The
// endpoint is any non-empty text without NUL, '[', ']', ',' or '\'.
// kProtocolSequenceNotSupported unless protocol_sequence is
// kRpcLocalProtocolSequence; kInvalidStringBinding for a bad endpoint.
RpcStatus RpcStringBindingCompose(std::string_view protocol_sequence,
                                  std::string_view endpoint,
                                  std::string* string_binding);

// Makes a binding handle from a text that RpcStringBindingCompose made.
// Nothing is connected yet. *binding is set on kOk only.
RpcStatus RpcBindingFromStringBinding(std::string_view string_binding, RpcBindingHandle* binding);

// Connects the binding to its endpoint and binds `interface_id`: kOk, or
// kInvalidBinding (null handle), kServerUnavailable (nobody listens, or the
// server did not take the connection or answer the bind within 10 s),
// kAccessDenied (the server runs as another user, or refused us as one),
// kUnknownInterface (the server serves another interface or version),
// kProtocolError, kOutOfResources. After a failure the handle stays unbound
// and may be resolved again. On a bound handle: kOk at once.
RpcStatus RpcEpResolveBinding(const RpcBindingHandle& binding, const RpcInterfaceId& interface_id);

// Frees the binding and sets *binding to null: kOk, or kInvalidBinding for a
// null pointer or handle. The connection itself ends once no context made on
// it remains.
RpcStatus RpcBindingFree(RpcBindingHandle* binding);

// Procedure 0: asks the server to open the channel `channel_name`. On kOk
// *context is the server's context, which is null when the server opened
// none; on any other result *context is left unchanged. kNullContext for a
// null `context` pointer, kInvalidBinding, kBadStubData (a name with a NUL byte or longer than
// kRpcMaxChannelNameLength; nothing sent), kCallFailed, kServerFault,
// kProtocolError, kOutOfResources.
RpcStatus OpenChannel(const RpcBindingHandle& binding,
                      std::string_view channel_name,
                      RpcContextHandle* context);

// Procedure 1: asks the server to process the channel's request and returns
// when it has. kNullContext at once for a null context; kCallFailed,
// kServerFault, kContextMismatch, kProtocolError.
RpcStatus ProcessRequest(const RpcContextHandle& context);

// Procedure 2: asks the server to close the channel. Whatever the result,
// the context is freed here and *context becomes null. kNullContext (nothing
// sent) for a null pointer or context; kCallFailed, kServerFault,
// kContextMismatch, kProtocolError.
RpcStatus CloseChannel(RpcContextHandle* context);

// ---------------------------------------------------------------------------
// Server side

// What the server program does with the calls. Each connection's calls come
// one at a time on that connection's own thread; calls of different
// connections run at the same time. A context is the handler's own pointer;
// the transport never looks behind it.
class RpcServerHandler {
 public:
  virtual ~RpcServerHandler() = default;
  // Opens the channel `name` (at most kRpcMaxChannelNameLength bytes, no
  // NUL). Null opens none: the client gets a null context.
  virtual void* OpenChannel(const std::string& name) = 0;
  // Processes one request of the channel; returns when it is done. False (or
  // an exception) fails the client's call with kServerFault.
  virtual bool ProcessRequest(void* context) = 0;
  // The client closed the channel; the context is not used again.
  virtual void CloseChannel(void* context) = 0;
  // The connection that opened the context ended without closing it (the
  // client went away, broke the protocol, or the server stops); the context
  // is not used again. The default closes it like CloseChannel.
  virtual void Rundown(void* context) { CloseChannel(context); }
};

class RpcServer {
 public:
  // Both positive.
  struct Options {
    // How long a new connection may take to send its bind.
    std::chrono::milliseconds bind_timeout{10000};
    // How long the rest of a started frame may take to arrive, and how long
    // a reply may wait for the client to read; a client slower than that is
    // dropped (and its contexts run down).
    std::chrono::milliseconds frame_timeout{10000};
  };

  // `handler` must outlive the server.
  RpcServer(const RpcInterfaceId& interface_id, RpcServerHandler* handler);
  RpcServer(const RpcInterfaceId& interface_id, RpcServerHandler* handler, const Options& options);
  // Stops.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens at `endpoint` for clients of the calling process's user and
  // serves them on threads of its own: kOk; kInvalidStringBinding (empty
  // endpoint or one with a NUL byte), kDuplicateEndpoint (another server of
  // ours listens there), kAlreadyListening (called before), kOutOfResources
  // (no private object directory among them). A socket file that a server
  // which died left at the endpoint is replaced.
  RpcStatus Listen(std::string_view endpoint);

  // Stops listening (the endpoint is free once this returns), ends every
  // connection, runs down every context still open through the handler, and
  // joins every thread. A handler call in progress is waited for. Safe to
  // call more than once; never from a handler call.
  void Stop();

  // Connections accepted and not yet ended (clients being bound included).
  // A connection counts until the rundown of its contexts is over. May be
  // called from any thread; Listen and Stop belong to the owner's thread.
  size_t LiveConnections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace local_rpc

#endif  // LOCAL_RPC_LOCAL_RPC_H_
