#include "platform/local_rpc.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/fd_io.h"
#include "platform/local_rpc_wire.h"
#include "platform/posix/named_object.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a client waits for the server to take its connection and answer
// the bind. A healthy server answers at once; its handler is not involved.
constexpr milliseconds kClientBindTimeout{10000};

constexpr char kFilePrefix[] = "r-";

bool ValidEndpoint(std::string_view endpoint) {
  return !endpoint.empty() && endpoint.find('\0') == std::string_view::npos;
}

// The endpoint's socket file in the user's private object directory, where
// nobody else can bind or replace it. 0 when there is no such directory or
// the path cannot be made to fit.
socklen_t MakeAddress(std::string_view endpoint, sockaddr_un* address) {
  const std::string directory = named_object::DirectoryPath();
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // Room for the file name: sun_path less the directory, a slash and the
  // terminating NUL.
  const size_t room = sizeof(address->sun_path) - 2;
  if (directory.empty() || directory.size() + kRpcMinFileNameRoom > room)
    return 0;
  const std::string path = directory + "/" + RpcEndpointFileName(endpoint, room - directory.size());
  std::memcpy(address->sun_path, path.data(), path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

bool PeerUid(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof(credentials))
    return false;
  *uid = credentials.uid;
  return true;
}

void SetTimeouts(int fd, milliseconds send, milliseconds receive) {
  const auto to_timeval = [](milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
  };
  const timeval s = to_timeval(send);
  const timeval r = to_timeval(receive);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof(s));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof(r));
}

// Sends everything; false when the connection is closed or broken, or a send
// time-out of the socket passed.
bool Send(int fd, const void* data, size_t size) {
  return SendAll(fd, data, size) == IoResult::kOk;
}

// Blocking read of exactly `size` bytes; false at end of stream, on an error
// or when a receive time-out of the socket passed.
bool ReceiveAll(int fd, void* data, size_t size) {
  return ReceiveExactly(fd, data, size) == IoResult::kOk;
}

bool SendFrame(int fd, uint32_t code, uint64_t context, std::string_view payload) {
  const RpcFrameHeader header{code, static_cast<uint32_t>(payload.size()), context};
  if (payload.empty())
    return Send(fd, &header, sizeof(header));
  // One send, so that the server never sees a header without its payload
  // for longer than the kernel takes.
  std::string frame(sizeof(header) + payload.size(), '\0');
  std::memcpy(frame.data(), &header, sizeof(header));
  std::memcpy(frame.data() + sizeof(header), payload.data(), payload.size());
  return Send(fd, frame.data(), frame.size());
}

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

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0)
      close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Names

const char* RpcStatusName(RpcStatus status) {
  switch (status) {
    case RpcStatus::kOk:
      return "kOk";
    case RpcStatus::kInvalidStringBinding:
      return "kInvalidStringBinding";
    case RpcStatus::kProtocolSequenceNotSupported:
      return "kProtocolSequenceNotSupported";
    case RpcStatus::kInvalidBinding:
      return "kInvalidBinding";
    case RpcStatus::kServerUnavailable:
      return "kServerUnavailable";
    case RpcStatus::kAccessDenied:
      return "kAccessDenied";
    case RpcStatus::kUnknownInterface:
      return "kUnknownInterface";
    case RpcStatus::kNullContext:
      return "kNullContext";
    case RpcStatus::kContextMismatch:
      return "kContextMismatch";
    case RpcStatus::kCallFailed:
      return "kCallFailed";
    case RpcStatus::kServerFault:
      return "kServerFault";
    case RpcStatus::kProtocolError:
      return "kProtocolError";
    case RpcStatus::kBadStubData:
      return "kBadStubData";
    case RpcStatus::kUnknownProcedure:
      return "kUnknownProcedure";
    case RpcStatus::kDuplicateEndpoint:
      return "kDuplicateEndpoint";
    case RpcStatus::kAlreadyListening:
      return "kAlreadyListening";
    case RpcStatus::kOutOfResources:
      return "kOutOfResources";
  }
  return "unknown";
}

bool operator==(const RpcInterfaceId& a, const RpcInterfaceId& b) {
  return std::memcmp(a.uuid, b.uuid, sizeof(a.uuid)) == 0 && a.major == b.major &&
         a.minor == b.minor;
}

std::string RpcEndpointFileName(std::string_view endpoint, size_t max_length) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = kFilePrefix;
  for (const char ch : endpoint) {
    const auto c = static_cast<unsigned char>(ch);
    // '/' cannot be part of a file name; the others are escaped to keep
    // listings readable.
    if (c <= 0x20 || c == 0x7F || c == '%' || c == '/') {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    } else {
      name += ch;
    }
  }
  max_length = std::max(max_length, kRpcMinFileNameRoom);
  if (name.size() <= max_length)
    return name;
  // FNV-1a: the endpoints of one user only need to stay apart, and nobody
  // else can place a file in the directory.
  uint64_t hash = 14695981039346656037ull;
  for (const char ch : name) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 1099511628211ull;
  }
  std::string suffix = "#";
  for (int shift = 60; shift >= 0; shift -= 4)
    suffix += kHex[(hash >> shift) & 15];
  size_t keep = max_length - suffix.size();
  // Do not end the kept part inside an escape.
  for (size_t back = 1; back <= 2 && back <= keep; ++back) {
    if (name[keep - back] == '%') {
      keep -= back;
      break;
    }
  }
  return name.substr(0, keep) + suffix;
}

// ---------------------------------------------------------------------------
// Client

namespace {

// One connection to a server, shared by a binding and the contexts opened
// on it. A stream carries one call at a time.
class ClientConnection {
 public:
  explicit ClientConnection(int fd) : fd_(fd) {}
  ~ClientConnection() { close(fd_); }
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
    shutdown(fd_, SHUT_RDWR);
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
    ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
      return RpcStatus::kOutOfResources;
    // Bounds the wait in connect (a full backlog) and for the bind's answer.
    SetTimeouts(fd.get(), kClientBindTimeout, kClientBindTimeout);
    const uid_t own_uid = geteuid();
    sockaddr_un address;
    const socklen_t size = MakeAddress(binding->endpoint(), &address);
    if (size == 0)
      return RpcStatus::kServerUnavailable;
    if (RetryOnEintr([&] {
          return connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size);
        }) != 0)
      return errno == ENOMEM || errno == ENOBUFS ? RpcStatus::kOutOfResources
                                                 : RpcStatus::kServerUnavailable;
    // The directory is ours alone, yet talk to nobody but our own user.
    uid_t peer = 0;
    if (!PeerUid(fd.get(), &peer) || peer != own_uid)
      return RpcStatus::kAccessDenied;

    RpcBindPayload bind{};
    bind.wire_version = kRpcWireVersion;
    std::memcpy(bind.uuid, interface_id.uuid, sizeof(bind.uuid));
    bind.major = interface_id.major;
    bind.minor = interface_id.minor;
    // A server that refuses us may have answered and closed before our bind
    // arrived, so read the answer even when the send failed.
    SendFrame(fd.get(), kRpcBindCode, 0,
              std::string_view(reinterpret_cast<const char*>(&bind), sizeof(bind)));
    RpcFrameHeader reply{};
    if (!ReceiveAll(fd.get(), &reply, sizeof(reply)))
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
    SetTimeouts(fd.get(), milliseconds(0), milliseconds(0));
    binding->set_connection(std::make_shared<ClientConnection>(fd.get()));
    fd.release();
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

// ---------------------------------------------------------------------------
// Server

namespace {

// Reads exactly `size` bytes: see ReceiveExactly.
bool ReadExact(int fd, void* data, size_t size, milliseconds first_wait, milliseconds rest_wait) {
  return ReceiveExactly(fd, data, size, first_wait, rest_wait) == IoResult::kOk;
}

bool Reply(int fd, RpcStatus status, uint64_t context) {
  const RpcFrameHeader header{static_cast<uint32_t>(status), 0, context};
  return Send(fd, &header, sizeof(header));
}

}  // namespace

class RpcServer::Impl {
 public:
  Impl(const RpcInterfaceId& interface_id, RpcServerHandler* handler, const Options& options)
      : interface_(interface_id), handler_(handler), options_(options) {}

  ~Impl() {
    Stop();
    if (wake_fd_ >= 0)
      close(wake_fd_);
  }

  RpcStatus Listen(std::string_view endpoint) {
    if (listening_)
      return RpcStatus::kAlreadyListening;
    if (!ValidEndpoint(endpoint))
      return RpcStatus::kInvalidStringBinding;
    if (wake_fd_ < 0) {
      wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0)
        return RpcStatus::kOutOfResources;
    }
    own_uid_ = geteuid();
    sockaddr_un address;
    const socklen_t size = MakeAddress(endpoint, &address);
    if (size == 0)
      return RpcStatus::kOutOfResources;
    // Whoever holds the endpoint's object listens there. Holding it makes a
    // socket file found at the path one that a server of ours left when it
    // died, which is replaced; a live one is never taken over.
    named_object::Handle hold;
    const std::string socket_file = std::strrchr(address.sun_path, '/') + 1;
    switch (
        named_object::CreateOrOpen(named_object::Kind::kEndpoint, socket_file, 1, nullptr, &hold)) {
      case named_object::Result::kCreated:
        break;
      case named_object::Result::kOpened:
        named_object::Close(&hold);
        return RpcStatus::kDuplicateEndpoint;
      default:
        return RpcStatus::kOutOfResources;
    }
    const RpcStatus status = BindAndListen(address, size);
    if (status != RpcStatus::kOk) {
      named_object::Close(&hold);
      return status;
    }
    hold_ = std::move(hold);
    listening_ = true;
    return RpcStatus::kOk;
  }

  void Stop() {
    if (!listening_ || stopped_)
      return;
    stopped_ = true;
    stopping_.store(true, std::memory_order_release);
    Wake();
    accept_thread_.join();
    close(listen_fd_);
    listen_fd_ = -1;
    // Ours as long as we hold the endpoint: nobody else of ours replaces it.
    struct stat now {};
    if (lstat(socket_path_.c_str(), &now) == 0 && now.st_dev == socket_file_.st_dev &&
        now.st_ino == socket_file_.st_ino)
      unlink(socket_path_.c_str());
    named_object::Close(&hold_);
    std::list<std::unique_ptr<Connection>> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Wakes each connection thread in its read or send; descriptors are
      // closed only after their thread is joined, so none can be reused
      // under it.
      for (const auto& c : connections_)
        shutdown(c->fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (const auto& c : connections) {
      c->thread.join();
      close(c->fd);
    }
  }

  size_t LiveConnections() const { return live_.load(std::memory_order_acquire); }

 private:
  struct Connection {
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };
  // Contexts of one connection by id; ordered, so that a rundown goes in the
  // order the channels were opened.
  using Contexts = std::map<uint64_t, void*>;

  RpcStatus BindAndListen(const sockaddr_un& address, socklen_t size) {
    ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
      return RpcStatus::kOutOfResources;
    if (unlink(address.sun_path) != 0 && errno != ENOENT)
      return RpcStatus::kOutOfResources;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
      return errno == EADDRINUSE ? RpcStatus::kDuplicateEndpoint : RpcStatus::kOutOfResources;
    socket_path_ = address.sun_path;
    if (lstat(socket_path_.c_str(), &socket_file_) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
      unlink(socket_path_.c_str());
      return RpcStatus::kOutOfResources;
    }
    listen_fd_ = fd.get();
    try {
      accept_thread_ = std::thread([this] { AcceptLoop(); });
    } catch (...) {
      listen_fd_ = -1;
      unlink(socket_path_.c_str());
      return RpcStatus::kOutOfResources;
    }
    fd.release();
    return RpcStatus::kOk;
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof(one));
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno != EINTR)
          Pause();
        continue;
      }
      if (fds[1].revents) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof(count));
        if (stopping_.load(std::memory_order_acquire))
          return;
        Reap();
      }
      if (fds[0].revents)
        AcceptOne();
    }
  }

  // Waits a little, or until woken, when the system is short of descriptors
  // or memory; retrying at once would only spin.
  void Pause() {
    pollfd wake{wake_fd_, POLLIN, 0};
    poll(&wake, 1, 100);
  }

  // Joins the threads of connections that have ended.
  void Reap() {
    std::list<std::unique_ptr<Connection>> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if ((*it)->done.load(std::memory_order_acquire))
          ended.splice(ended.end(), connections_, it);
        it = next;
      }
    }
    for (const auto& c : ended) {
      c->thread.join();
      close(c->fd);
    }
  }

  void AcceptOne() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up meanwhile is no reason to wait; anything else
      // (no descriptors or memory left) would only repeat at once.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        Pause();
      return;
    }
    // Serve our own user only, and read nothing from anyone else, whatever
    // way they found to the socket.
    uid_t peer = 0;
    if (!PeerUid(fd, &peer) || peer != own_uid_) {
      const RpcFrameHeader denied{static_cast<uint32_t>(RpcStatus::kAccessDenied), 0, 0};
      [[maybe_unused]] const ssize_t n =
          send(fd, &denied, sizeof(denied), MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      return;
    }
    // A client that stops reading its replies is dropped, not waited for.
    SetTimeouts(fd, options_.frame_timeout, milliseconds(0));
    live_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      connections_.push_back(std::make_unique<Connection>());
      Connection* c = connections_.back().get();
      c->fd = fd;
      c->thread = std::thread([this, c] { Serve(c); });
    } catch (...) {
      if (!connections_.empty() && !connections_.back()->thread.joinable())
        connections_.pop_back();
      close(fd);
      live_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  void Serve(Connection* c) {
    Contexts contexts;
    uint64_t next_id = 1;
    // Memory running out ends this connection only.
    try {
      if (Bind(c->fd)) {
        for (;;) {
          RpcFrameHeader header{};
          if (!ReadExact(c->fd, &header, sizeof(header), milliseconds(-1), options_.frame_timeout))
            break;
          if (!Dispatch(c->fd, header, &contexts, &next_id))
            break;
        }
      }
    } catch (...) {
    }
    // The client learns at once that the connection is over.
    shutdown(c->fd, SHUT_RDWR);
    for (const auto& entry : contexts) {
      try {
        handler_->Rundown(entry.second);
      } catch (...) {
      }
    }
    live_.fetch_sub(1, std::memory_order_acq_rel);
    c->done.store(true, std::memory_order_release);
    Wake();
  }

  bool Bind(int fd) {
    RpcFrameHeader header{};
    if (!ReadExact(fd, &header, sizeof(header), options_.bind_timeout, options_.frame_timeout))
      return false;
    if (header.code != kRpcBindCode || header.length != sizeof(RpcBindPayload) ||
        header.context != 0) {
      Reply(fd, RpcStatus::kProtocolError, 0);
      return false;
    }
    RpcBindPayload bind{};
    if (!ReadExact(fd, &bind, sizeof(bind), options_.frame_timeout, options_.frame_timeout))
      return false;
    if (bind.wire_version != kRpcWireVersion) {
      Reply(fd, RpcStatus::kProtocolError, 0);
      return false;
    }
    RpcInterfaceId asked{};
    std::memcpy(asked.uuid, bind.uuid, sizeof(asked.uuid));
    asked.major = bind.major;
    asked.minor = bind.minor;
    if (asked != interface_) {
      Reply(fd, RpcStatus::kUnknownInterface, 0);
      return false;
    }
    return Reply(fd, RpcStatus::kOk, 0);
  }

  // Handles one request; false ends the connection.
  bool Dispatch(int fd, const RpcFrameHeader& header, Contexts* contexts, uint64_t* next_id) {
    switch (header.code) {
      case kRpcOpenChannel: {
        if (header.length > kRpcMaxChannelNameLength || header.context != 0) {
          Reply(fd, RpcStatus::kProtocolError, 0);
          return false;
        }
        std::string name(header.length, '\0');
        if (!ReadExact(fd, name.data(), name.size(), options_.frame_timeout,
                       options_.frame_timeout))
          return false;
        if (name.find('\0') != std::string::npos)
          return Reply(fd, RpcStatus::kBadStubData, 0);
        void* context = nullptr;
        RpcStatus status = RpcStatus::kOk;
        try {
          context = handler_->OpenChannel(name);
        } catch (...) {
          status = RpcStatus::kServerFault;
        }
        uint64_t id = 0;
        if (context) {
          // Entered before the reply, so that a client gone by then still
          // has it run down.
          id = (*next_id)++;
          try {
            contexts->emplace(id, context);
          } catch (...) {
            handler_->Rundown(context);
            throw;
          }
        }
        return Reply(fd, status, id);
      }
      case kRpcProcessRequest:
      case kRpcCloseChannel: {
        if (header.length != 0) {
          Reply(fd, RpcStatus::kProtocolError, 0);
          return false;
        }
        const auto it = contexts->find(header.context);
        if (it == contexts->end()) {
          return Reply(
              fd, header.context == 0 ? RpcStatus::kNullContext : RpcStatus::kContextMismatch, 0);
        }
        void* const context = it->second;
        bool ok = false;
        if (header.code == kRpcCloseChannel) {
          contexts->erase(it);
          try {
            handler_->CloseChannel(context);
            ok = true;
          } catch (...) {
          }
        } else {
          try {
            ok = handler_->ProcessRequest(context);
          } catch (...) {
          }
        }
        return Reply(fd, ok ? RpcStatus::kOk : RpcStatus::kServerFault, 0);
      }
      default:
        // A frame of unknown meaning: its length can only be trusted when
        // there is nothing to skip.
        if (header.length != 0 || header.code == kRpcBindCode) {
          Reply(fd, RpcStatus::kProtocolError, 0);
          return false;
        }
        return Reply(fd, RpcStatus::kUnknownProcedure, 0);
    }
  }

  const RpcInterfaceId interface_;
  RpcServerHandler* const handler_;
  const Options options_;
  uid_t own_uid_ = 0;
  int listen_fd_ = -1;
  named_object::Handle hold_;  // the endpoint's object, while listening
  std::string socket_path_;
  struct stat socket_file_ {};
  int wake_fd_ = -1;
  bool listening_ = false;  // Listen and Stop run on the owner's thread
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> live_{0};
  std::thread accept_thread_;
  // Guards connections_ (the accept thread adds and reaps, Stop takes all).
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
};

RpcServer::RpcServer(const RpcInterfaceId& interface_id, RpcServerHandler* handler)
    : RpcServer(interface_id, handler, Options()) {}

RpcServer::RpcServer(const RpcInterfaceId& interface_id,
                     RpcServerHandler* handler,
                     const Options& options)
    : impl_(std::make_unique<Impl>(interface_id, handler, options)) {}

RpcServer::~RpcServer() = default;

RpcStatus RpcServer::Listen(std::string_view endpoint) {
  return impl_->Listen(endpoint);
}

void RpcServer::Stop() {
  impl_->Stop();
}

size_t RpcServer::LiveConnections() const {
  return impl_->LiveConnections();
}

}  // namespace platform
