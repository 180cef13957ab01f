#include "server/decoding_server.h"

#include <memory>
#include <optional>
#include <utility>

#include "oop/client_registry.h"
#include "oop/decoder_rpc.h"
#include "oop/object_names.h"
#include "oop/served_channel.h"
#include "platform/block_guard.h"
#include "platform/clock.h"
#include "platform/named_shared_memory.h"
#include "server/request_handler.h"

namespace rpc {
namespace {

using local_rpc::RpcStatus;
using platform::BlockAccessGuard;
using platform::Clock;
using platform::NamedMutex;
using platform::NamedSharedMemory;

// The server block says "serving"; its content is not used.
constexpr uint64_t kServerBlockSize = 64;
// Clients are looked at once a second; two looks in a row without a client
// end the server.
constexpr uint32_t kSweepMs = 1000;
constexpr int kIdleSweeps = 2;
constexpr uint32_t kRegistryWaitMs = 1000;
// A registry mutex that cannot be taken (a process of the user that holds
// it for ever, or garbage written into it) must not keep the server for
// ever: after this many sweeps in a row without it, the server looks at its
// clients without it, and without changing the registry.
constexpr int kUnlockedSweeps = 5;
// An endpoint held by an instance that has no server block (one starting,
// one that has just died, or one that has decided to end and is letting go
// of its connections) is tried again for up to five seconds.
constexpr int kListenTries = 100;
constexpr uint32_t kListenRetryMs = 50;

// Only a block that is certainly gone makes a client count as gone: a client
// never registers again, so dropping a live one would lose it for good.
ClientState LookUpClient(const std::string& name) {
  NamedSharedMemory block;
  switch (block.TryOpen(name)) {
    case NamedSharedMemory::OpenResult::kOpened:
      return ClientState::kAlive;
    case NamedSharedMemory::OpenResult::kNotFound:
      return ClientState::kGone;
    case NamedSharedMemory::OpenResult::kFailed:
      break;
  }
  return ClientState::kUnknown;
}

// One channel context: its blocks and its decoder. The decoder goes first.
//
// The client can shrink any block of the channel while a call runs. Every
// access to them happens on the thread that handles the call: the request
// handler's own, and the back end's, which copies its input and converts the
// picture into the reply block on the calling thread (its worker threads
// only see its own buffers). So each call runs under a guard that covers the
// blocks as they are found; a call that meets a shrunk block fails, and the
// channel is dropped: its decoder released, its blocks let go, every later
// call failed.
class ServedContext : public RequestBlocks {
 public:
  ServedContext(std::string name, const decoders_base::DecoderExports& exports)
      : channel_(std::in_place, std::move(name)), session_(std::in_place, exports) {}

  bool usable() const { return channel_->usable(); }

  bool Handle() {
    if (!session_)
      return false;
    {
      BlockAccessGuard guard;
      const bool handled = session_->Handle(*this);
      if (!guard.faulted())
        return handled;
    }
    session_.reset();
    channel_.reset();
    return false;
  }

  uint8_t* FindRequest(uint64_t* size) override {
    request_ = channel_->FindRequest(size);
    BlockAccessGuard::Cover(request_, *size);
    return request_;
  }

  uint8_t* GetReplyBuffer(uint32_t size) override {
    uint8_t* reply = channel_->GetReplyBuffer(size);
    if (reply && reply != request_) {
      // The request's block was let go for a new one.
      BlockAccessGuard::Uncover(request_);
      BlockAccessGuard::Cover(reply, size);
    }
    return reply;
  }

 private:
  std::optional<ServedChannel> channel_;
  std::optional<ChannelSession> session_;
  uint8_t* request_ = nullptr;
};

}  // namespace

DecodingServer::DecodingServer(const decoders_base::DecoderExports& exports) : exports_(exports) {}

int DecodingServer::Run() {
  local_rpc::RpcServer server(rpc::kDecoderRpcInterface, this);
  for (int attempt = 1;; ++attempt) {
    const RpcStatus status = server.Listen(kEndpointPrefix + EndpointName());
    if (status == RpcStatus::kOk)
      break;
    if (status != RpcStatus::kDuplicateEndpoint)
      return 1;
    // Another instance has the endpoint; while it serves, this one leaves
    // without touching anything of it.
    if (NamedSharedMemory::Exists(ServerBlockName()))
      return 0;
    // Held all along by a process of ours that does not serve: give up
    // rather than wait for ever.
    if (attempt == kListenTries)
      return 1;
    Clock::Sleep(kListenRetryMs);
  }

  NamedSharedMemory server_block;
  if (!server_block.CreateOrOpen(ServerBlockName(), kServerBlockSize))
    return 1;
  for (int idle = 0, unlocked = 0; server_block.is_open();) {
    Clock::Sleep(kSweepMs);
    // A server block that lost its name went with the object directory:
    // no new client can find this server, and a registry found under that
    // name now (in the directory made again) belongs to the server there.
    // The connections it has are served on, until they end.
    const bool reachable = !server_block.NameRemoved();
    const bool locked = reachable && LockRegistry();
    unlocked = locked ? 0 : unlocked + 1;
    if (reachable && !locked && unlocked < kUnlockedSweeps) {
      idle = 0;
      continue;
    }
    const int clients = reachable ? SweepClients(locked) : 0;
    idle = clients == 0 && server.LiveConnections() == 0 ? idle + 1 : 0;
    // Decided and shown while no client can register (that takes the
    // registry mutex): a client that registers from now on finds no server
    // block and starts a new server, which takes the endpoint once this one
    // has let go of it. Without the mutex no client can register either.
    if (idle == kIdleSweeps)
      server_block.Close();
    if (locked)
      registry_mutex_.Release();
    if (server_block.is_open())
      NamedSharedMemory::RemoveAbandonedNames();
  }
  server.Stop();
  NamedSharedMemory::RemoveAbandonedNames();
  return 0;
}

bool DecodingServer::LockRegistry() {
  if (!registry_mutex_.is_open() && !registry_mutex_.CreateOrOpen(MutexName()))
    return false;
  return NamedMutex::Owns(registry_mutex_.Wait(Clock::Span(kRegistryWaitMs)));
}

int DecodingServer::SweepClients(bool locked) {
  // No registry: every client has gone. One that cannot be looked at is no
  // sign that they have.
  NamedSharedMemory registry;
  const NamedSharedMemory::OpenResult found = registry.TryOpen(ClientRegistryName());
  auto* view = found == NamedSharedMemory::OpenResult::kOpened
                   ? static_cast<uint8_t*>(registry.Map(NamedSharedMemory::Access::kReadWrite))
                   : nullptr;
  if (!view)
    return found == NamedSharedMemory::OpenResult::kNotFound ? 0 : -1;
  // Any client can shrink the registry under us.
  BlockAccessGuard guard;
  BlockAccessGuard::Cover(view, registry.size());
  int kept = 0;
  if (locked) {
    kept = static_cast<int>(RemoveDeadClients(view, registry.size(), LookUpClient));
  } else {
    const uint32_t count = RegisteredClientCount(view, registry.size());
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (RegisteredClientName(view, registry.size(), i, &name) && !name.empty() &&
          LookUpClient(name) != ClientState::kGone)
        ++kept;
    }
  }
  return guard.faulted() ? -1 : kept;
}

void* DecodingServer::OpenChannel(const std::string& name) {
  auto context = std::make_unique<ServedContext>(name, exports_);
  if (!context->usable())
    return nullptr;
  return context.release();
}

bool DecodingServer::ProcessRequest(void* context) {
  return static_cast<ServedContext*>(context)->Handle();
}

void DecodingServer::CloseChannel(void* context) {
  delete static_cast<ServedContext*>(context);
}

}  // namespace rpc
