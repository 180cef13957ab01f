// The client side of the runtime: bindings, their connection and the three
// synchronous calls.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "local_rpc/local_rpc.h"
#include "local_rpc/wire.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"

namespace local_rpc {
namespace {

using std::chrono::milliseconds;

// How long a client waits for the server to take its connection and answer
// the bind. A healthy server answers at once; its handler is not involved.
constexpr milliseconds kClientBindTimeout{10000};

// Statuses a server may answer a request with.
bool IsReplyStatus(uint32_t code) {
  switch (static_cast<RpcStatus>(code)) {
    case RpcStatus::kOk:
    case RpcStatus::kNullContext:
    case RpcStatus::kContextMismatch:
    case RpcStatus::kServerFault:
    case RpcStatus::kProtocolError:
    case RpcStatus::kBadStubData:
    case RpcStatus::kUnknownProcedure:
      return true;
    default:
      return false;
  }
}

// Runs a client call; memory shortage becomes a status, nothing escapes.
template <class F>
RpcStatus Guard(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return RpcStatus::kOutOfResources;
  }
}

// Blocking read of exactly `size` bytes; false at end of stream, on an error
// or when a receive time-out of the socket passed.
bool ReceiveAll(int fd, void* data, size_t size) {
  return platform::ReceiveExactly(fd, data, size) == platform::IoResult::kOk;
}

// One connection to a server, shared by a binding and the contexts opened
// on it. A stream carries one call at a time.
class ClientConnection {
 public:
  explicit ClientConnection(int fd) : fd_(fd) {}
  ~ClientConnection() { platform::CloseSocket(fd_); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends one request and reads its reply.
  RpcStatus Call(uint32_t procedure,
                 uint64_t context,
                 std::string_view payload,
                 uint64_t* reply_context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_)
      return RpcStatus::kCallFailed;
    RpcFrameHeader reply{};
    if (!SendFrame(fd_, procedure, context, payload) || !ReceiveAll(fd_, &reply, sizeof(reply))) {
      Break();
      return RpcStatus::kCallFailed;
    }
    if (reply.length != 0 || !IsReplyStatus(reply.code)) {
      Break();
      return RpcStatus::kProtocolError;
    }
    const auto status = static_cast<RpcStatus>(reply.code);
    // The server ends the connection after it reports a protocol error.
    if (status == RpcStatus::kProtocolError)
      Break();
    *reply_context = reply.context;
    return status;
  }

 private:
  // Later calls fail at once. The descriptor stays open until the last user
  // lets go, so its number is never reused under a call in another thread;
  // the shutdown tells the server now.
  void Break() {
    broken_ = true;
    platform::ShutdownSocket(fd_);
  }

  const int fd_;
  // Serialises calls on the stream; guards broken_.
  std::mutex mutex_;
  bool broken_ = false;
};

}  // namespace

class RpcClientBinding {
 public:
  explicit RpcClientBinding(std::string endpoint) : endpoint_(std::move(endpoint)) {}

  const std::string& endpoint() const { return endpoint_; }
  const std::shared_ptr<ClientConnection>& connection() const { return connection_; }
  void set_connection(std::shared_ptr<ClientConnection> c) { connection_ = std::move(c); }

 private:
  const std::string endpoint_;
  std::shared_ptr<ClientConnection> connection_;  // null until resolved
};

class RpcClientContext {
 public:
  RpcClientContext(std::shared_ptr<ClientConnection> connection, uint64_t id)
      : connection_(std::move(connection)), id_(id) {}

  ClientConnection& connection() const { return *connection_; }
  uint64_t id() const { return id_; }

 private:
  const std::shared_ptr<ClientConnection> connection_;
  const uint64_t id_;
};

void RpcBindingDeleter::operator()(RpcClientBinding* binding) const noexcept {
  delete binding;
}

void RpcContextDeleter::operator()(RpcClientContext* context) const noexcept {
  delete context;
}

RpcStatus RpcStringBindingCompose(std::string_view protocol_sequence,
                                  std::string_view endpoint,
                                  std::string* string_binding) {
  return Guard([&] {
    if (protocol_sequence != kRpcLocalProtocolSequence)
      return RpcStatus::kProtocolSequenceNotSupported;
    if (!ValidEndpoint(endpoint) || endpoint.find_first_of("[],\\") != std::string_view::npos ||
        !string_binding)
      return RpcStatus::kInvalidStringBinding;
    std::string text(protocol_sequence);
    text += ":[";
    text += endpoint;
    text += ']';
    *string_binding = std::move(text);
    return RpcStatus::kOk;
  });
}

RpcStatus RpcBindingFromStringBinding(std::string_view string_binding, RpcBindingHandle* binding) {
  return Guard([&] {
    if (!binding)
      return RpcStatus::kInvalidBinding;
    const size_t colon = string_binding.find(':');
    if (colon == std::string_view::npos)
      return RpcStatus::kInvalidStringBinding;
    if (string_binding.substr(0, colon) != kRpcLocalProtocolSequence)
      return RpcStatus::kProtocolSequenceNotSupported;
    // No network address: "[" follows the colon, and "]" ends the text.
    const std::string_view rest = string_binding.substr(colon + 1);
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']')
      return RpcStatus::kInvalidStringBinding;
    const std::string_view endpoint = rest.substr(1, rest.size() - 2);
    if (!ValidEndpoint(endpoint) || endpoint.find_first_of("[],\\") != std::string_view::npos)
      return RpcStatus::kInvalidStringBinding;
    binding->reset(new RpcClientBinding(std::string(endpoint)));
    return RpcStatus::kOk;
  });
}

RpcStatus RpcEpResolveBinding(const RpcBindingHandle& binding, const RpcInterfaceId& interface_id) {
  return Guard([&] {
    if (!binding)
      return RpcStatus::kInvalidBinding;
    if (binding->connection())
      return RpcStatus::kOk;
    const std::string file = EndpointSocketFile(binding->endpoint());
    if (file.empty())
      return RpcStatus::kServerUnavailable;
    // The time-out bounds the wait in connect (a full backlog) and for the
    // bind's answer.
    const int fd = platform::ConnectLocalSocket(file, kClientBindTimeout);
    if (fd < 0) {
      return errno == ENOMEM || errno == ENOBUFS || errno == EMFILE || errno == ENFILE
                 ? RpcStatus::kOutOfResources
                 : RpcStatus::kServerUnavailable;
    }
    std::shared_ptr<ClientConnection> connection;
    try {
      connection = std::make_shared<ClientConnection>(fd);
    } catch (...) {
      platform::CloseSocket(fd);
      throw;
    }
    // The directory is ours alone, yet talk to nobody but our own user.
    uint32_t peer = 0;
    if (!platform::PeerUserId(fd, &peer) || peer != platform::OwnUserId())
      return RpcStatus::kAccessDenied;

    RpcBindPayload bind{};
    bind.wire_version = kRpcWireVersion;
    std::memcpy(bind.uuid, interface_id.uuid, sizeof(bind.uuid));
    bind.major = interface_id.major;
    bind.minor = interface_id.minor;
    // A server that refuses us may have answered and closed before our bind
    // arrived, so read the answer even when the send failed.
    SendFrame(fd, kRpcBindCode, 0,
              std::string_view(reinterpret_cast<const char*>(&bind), sizeof(bind)));
    RpcFrameHeader reply{};
    if (!ReceiveAll(fd, &reply, sizeof(reply)))
      return RpcStatus::kServerUnavailable;
    if (reply.length != 0)
      return RpcStatus::kProtocolError;
    switch (static_cast<RpcStatus>(reply.code)) {
      case RpcStatus::kOk:
        break;
      case RpcStatus::kUnknownInterface:
      case RpcStatus::kAccessDenied:
        return static_cast<RpcStatus>(reply.code);
      default:
        return RpcStatus::kProtocolError;
    }
    // Calls have no time-out of their own.
    platform::SetSocketTimeouts(fd, milliseconds(0), milliseconds(0));
    binding->set_connection(std::move(connection));
    return RpcStatus::kOk;
  });
}

RpcStatus RpcBindingFree(RpcBindingHandle* binding) {
  if (!binding || !*binding)
    return RpcStatus::kInvalidBinding;
  binding->reset();
  return RpcStatus::kOk;
}

RpcStatus OpenChannel(const RpcBindingHandle& binding,
                      std::string_view channel_name,
                      RpcContextHandle* context) {
  return Guard([&] {
    if (!context)
      return RpcStatus::kNullContext;
    if (!binding || !binding->connection())
      return RpcStatus::kInvalidBinding;
    if (channel_name.size() > kRpcMaxChannelNameLength ||
        channel_name.find('\0') != std::string_view::npos)
      return RpcStatus::kBadStubData;
    uint64_t id = 0;
    const RpcStatus status = binding->connection()->Call(kRpcOpenChannel, 0, channel_name, &id);
    if (status != RpcStatus::kOk)
      return status;
    if (id == 0)
      context->reset();
    else
      context->reset(new RpcClientContext(binding->connection(), id));
    return RpcStatus::kOk;
  });
}

RpcStatus ProcessRequest(const RpcContextHandle& context) {
  return Guard([&] {
    if (!context)
      return RpcStatus::kNullContext;
    uint64_t ignored = 0;
    return context->connection().Call(kRpcProcessRequest, context->id(), {}, &ignored);
  });
}

RpcStatus CloseChannel(RpcContextHandle* context) {
  return Guard([&] {
    if (!context || !*context)
      return RpcStatus::kNullContext;
    const RpcContextHandle closing = std::move(*context);
    uint64_t ignored = 0;
    return closing->connection().Call(kRpcCloseChannel, closing->id(), {}, &ignored);
  });
}

}  // namespace local_rpc
