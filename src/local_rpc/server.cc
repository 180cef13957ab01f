// The server side of the runtime: a listener thread that accepts clients of
// our own user, a thread per connection that binds and dispatches its calls,
// and the rundown of every context a connection leaves open.
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "local_rpc/local_rpc.h"
#include "local_rpc/wire.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"

namespace local_rpc {
namespace {

using std::chrono::milliseconds;

// Reads exactly `size` bytes: see platform::ReceiveExactly.
bool ReadExact(int fd, void* data, size_t size, milliseconds first_wait, milliseconds rest_wait) {
  return platform::ReceiveExactly(fd, data, size, first_wait, rest_wait) == platform::IoResult::kOk;
}

bool Reply(int fd, RpcStatus status, uint64_t context) {
  const RpcFrameHeader header{static_cast<uint32_t>(status), 0, context};
  return platform::SendAll(fd, &header, sizeof(header)) == platform::IoResult::kOk;
}

}  // namespace

class RpcServer::Impl {
 public:
  Impl(const RpcInterfaceId& interface_id, RpcServerHandler* handler, const Options& options)
      : interface_(interface_id), handler_(handler), options_(options) {}

  ~Impl() { Stop(); }

  RpcStatus Listen(std::string_view endpoint) {
    if (listening_)
      return RpcStatus::kAlreadyListening;
    if (!ValidEndpoint(endpoint))
      return RpcStatus::kInvalidStringBinding;
    own_uid_ = platform::OwnUserId();
    const std::string file = EndpointSocketFile(endpoint);
    if (file.empty())
      return RpcStatus::kOutOfResources;
    switch (listener_.Listen(file)) {
      case platform::LocalListener::ListenResult::kOk:
        break;
      case platform::LocalListener::ListenResult::kTaken:
        return RpcStatus::kDuplicateEndpoint;
      case platform::LocalListener::ListenResult::kFailed:
        return RpcStatus::kOutOfResources;
    }
    try {
      accept_thread_ = std::thread([this] { AcceptLoop(); });
    } catch (...) {
      listener_.Close();
      return RpcStatus::kOutOfResources;
    }
    listening_ = true;
    return RpcStatus::kOk;
  }

  void Stop() {
    if (!listening_ || stopped_)
      return;
    stopped_ = true;
    stopping_.store(true, std::memory_order_release);
    listener_.Wake();
    accept_thread_.join();
    listener_.Close();
    std::list<std::unique_ptr<Connection>> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Wakes each connection thread in its read or send; descriptors are
      // closed only after their thread is joined, so none can be reused
      // under it.
      for (const auto& c : connections_)
        platform::ShutdownSocket(c->fd);
      connections.swap(connections_);
    }
    for (const auto& c : connections) {
      c->thread.join();
      platform::CloseSocket(c->fd);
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

  void AcceptLoop() {
    for (;;) {
      if (listener_.Wait() == platform::LocalListener::WaitResult::kWoken) {
        if (stopping_.load(std::memory_order_acquire))
          return;
        Reap();
      } else {
        AcceptOne();
      }
    }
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
      platform::CloseSocket(c->fd);
    }
  }

  void AcceptOne() {
    const int fd = listener_.Accept();
    if (fd < 0)
      return;
    // Serve our own user only, and read nothing from anyone else, whatever
    // way they found to the socket.
    uint32_t peer = 0;
    if (!platform::PeerUserId(fd, &peer) || peer != own_uid_) {
      const RpcFrameHeader denied{static_cast<uint32_t>(RpcStatus::kAccessDenied), 0, 0};
      platform::SendWithoutWaiting(fd, &denied, sizeof(denied));
      platform::CloseSocket(fd);
      return;
    }
    // A client that stops reading its replies is dropped, not waited for.
    platform::SetSocketTimeouts(fd, options_.frame_timeout, milliseconds(0));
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
      platform::CloseSocket(fd);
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
    platform::ShutdownSocket(c->fd);
    for (const auto& entry : contexts) {
      try {
        handler_->Rundown(entry.second);
      } catch (...) {
      }
    }
    live_.fetch_sub(1, std::memory_order_acq_rel);
    c->done.store(true, std::memory_order_release);
    listener_.Wake();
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
  uint32_t own_uid_ = 0;
  platform::LocalListener listener_;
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

}  // namespace local_rpc
