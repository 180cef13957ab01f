#include "server/decoding_server.h"

#include <memory>
#include <utility>

#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "oop/served_channel.h"
#include "platform/clock.h"
#include "platform/decoder_rpc.h"
#include "platform/named_shared_memory.h"
#include "server/request_handler.h"

namespace rpc {
namespace {

using platform::Clock;
using platform::NamedMutex;
using platform::NamedSharedMemory;
using platform::RpcStatus;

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
class ServedContext : public RequestBlocks {
 public:
  ServedContext(std::string name, const decoders_base::DecoderExports& exports)
      : channel_(std::move(name)), session_(exports) {}

  bool usable() const { return channel_.usable(); }
  bool Handle() { return session_.Handle(*this); }

  uint8_t* FindRequest(uint64_t* size) override { return channel_.FindRequest(size); }
  uint8_t* GetReplyBuffer(uint32_t size) override { return channel_.GetReplyBuffer(size); }

 private:
  ServedChannel channel_;
  ChannelSession session_;
};

}  // namespace

DecodingServer::DecodingServer(const decoders_base::DecoderExports& exports) : exports_(exports) {}

int DecodingServer::Run() {
  platform::RpcServer server(platform::kDecoderRpcInterface, this);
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
    // Held all along by something that does not serve: any local user can
    // bind an abstract address first.
    if (attempt == kListenTries)
      return 1;
    Clock::Sleep(kListenRetryMs);
  }

  NamedSharedMemory server_block;
  if (!server_block.CreateOrOpen(ServerBlockName(), kServerBlockSize))
    return 1;
  for (int idle = 0, unlocked = 0; server_block.is_open();) {
    Clock::Sleep(kSweepMs);
    const bool locked = LockRegistry();
    unlocked = locked ? 0 : unlocked + 1;
    if (!locked && unlocked < kUnlockedSweeps) {
      idle = 0;
      continue;
    }
    const int clients = SweepClients(locked);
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
  if (locked)
    return static_cast<int>(RemoveDeadClients(view, registry.size(), LookUpClient));
  int kept = 0;
  const uint32_t count = RegisteredClientCount(view, registry.size());
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (RegisteredClientName(view, registry.size(), i, &name) && !name.empty() &&
        LookUpClient(name) != ClientState::kGone)
      ++kept;
  }
  return kept;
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
