#include "front/rpc/rpc_mode.h"

#include <atomic>
#include <memory>

#include "decoder_interface/process_directory.h"
#include "front/rpc/rpc_dec_proxy.h"
#include "front/rpc/server_link.h"
#include "platform/named_shared_memory.h"
#include "platform/process.h"

namespace rpc {
namespace {

// Written once at attach, before any export runs.
std::atomic<bool> rpc_mode{false};
std::atomic<bool> inside_server{false};
// Set at most once, by OwnLink.
std::atomic<bool> given_up{false};

// The process's link while RpcMode is on; taken out at detach. Read and
// written only through std::atomic_load / std::atomic_store: a call in
// progress (which may wait for a server for seconds) holds a reference, so
// the link goes with the last of them, not under them. Never destroyed
// itself, as calls may still come in at process exit.
std::shared_ptr<ServerLink>& LinkSlot() {
  static auto* slot = new std::shared_ptr<ServerLink>();
  return *slot;
}

// The calling process's link, made anew where the one kept does not stand
// for the process's registration:
// - A child made by fork inherits its parent's, whose handles it holds as its
//   own (so the parent stays registered whatever the child does).
// - The object directory may be removed under a running process (logind
//   removes the user's runtime directory after the last logout, with
//   everything in it). The link's registry, mutex and client block then lost
//   their names: no server counts the process, and no server it could start
//   is found through them.
// The new link registers the process with a client block and a registry
// entry of its own, in the directory as it is now to be had (made again, or
// the next place), and uses the server that serves there or starts one.
// Several threads may do so at once: one link is kept, the others let go of
// theirs. When no place for the objects can be had, out-of-process decoding
// is given up, as it is at load; the link that no longer stands is let go.
std::shared_ptr<ServerLink> OwnLink() {
  std::shared_ptr<ServerLink> link = std::atomic_load(&LinkSlot());
  if (!link || (link->MadeInThisProcess() && link->Registered()))
    return link;
  auto own = std::make_shared<ServerLink>(link->hidden(), ServerLink::Start::kIfMissing);
  if (!own->connected()) {
    if (platform::NamedSharedMemory::NameDirectory().empty()) {
      given_up.store(true);
      std::atomic_compare_exchange_strong(&LinkSlot(), &link, std::shared_ptr<ServerLink>());
    }
    return nullptr;
  }
  if (!std::atomic_compare_exchange_strong(&LinkSlot(), &link, own))
    return link;
  return own;
}

}  // namespace

bool RpcMode() {
  return rpc_mode.load(std::memory_order_relaxed);
}

bool InsideDecodingServer() {
  return inside_server.load(std::memory_order_relaxed);
}

bool IsDecodingServerFile(const std::string& file_name) {
  std::string lower = file_name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("qellumo2rpcserver") != std::string::npos;
}

void AttachProcessMode(int32_t rpc_process) {
  if (rpc_process != 1 && rpc_process != 2)
    return;
  std::string directory;
  std::string file_name;
  if (!decoders_base::ProcessPathParts(platform::CurrentProcessId(), &directory, &file_name))
    return;
  if (IsDecodingServerFile(file_name)) {
    inside_server.store(true);
    return;
  }
  auto link = std::make_shared<ServerLink>(rpc_process == 1);
  if (!link->connected())
    return;
  std::atomic_store(&LinkSlot(), std::move(link));
  rpc_mode.store(true);
}

void DetachProcessMode() {
  std::atomic_store(&LinkSlot(), std::shared_ptr<ServerLink>());
}

bool OutOfProcessGivenUp() {
  return given_up.load(std::memory_order_relaxed);
}

void* GetRemoteDecoder(int32_t type) {
  if (OutOfProcessGivenUp())
    return nullptr;
  const std::shared_ptr<ServerLink> link = OwnLink();
  if (!link || !link->EnsureServer())
    return nullptr;
  auto proxy = std::make_unique<RPCDecProxy>();
  if (!proxy->CreateRemoteDecoder(type))
    return nullptr;
  return static_cast<decoders_base::DecoderBase*>(proxy.release());
}

void ReleaseRemoteDecoder(void* handle) noexcept {
  std::unique_ptr<decoders_base::DecoderBase> decoder(
      static_cast<decoders_base::DecoderBase*>(handle));
  auto* proxy = dynamic_cast<RPCDecProxy*>(decoder.get());
  if (!proxy)
    return;
  try {
    proxy->ReleaseRemoteDecoder();
  } catch (...) {
    // The proxy is freed all the same.
  }
}

}  // namespace rpc
