#include "front/rpc/server_link.h"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include "decoder_interface/process_directory.h"
#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_launch.h"

namespace rpc {
namespace {

using platform::Clock;
using platform::NamedMutex;

constexpr int kRegistryWaits = 15;
constexpr uint32_t kRegistryWaitMs = 1000;
constexpr int kServerPolls = 150;
constexpr uint32_t kPollMs = 100;
constexpr uint32_t kEnsureWaitMs = 5000;
// Longest server path, in characters with its terminator.
constexpr size_t kMaxServerPath = 1024;

// Whether an entry of that name exists, as a status query reports it: an
// entry of any kind counts; not found, and a status that cannot be read,
// count as absent.
bool EntryExists(const std::string& path) {
  boost::system::error_code error;
  const boost::filesystem::file_status status = boost::filesystem::status(path, error);
  return boost::filesystem::exists(status);
}

}  // namespace

ServerLink::ServerLink(bool hidden, Start start)
    : hidden_(hidden), start_(start), fork_generation_(platform::ForkGeneration()) {
  connected_ = ConnectServer();
}

bool ServerLink::MadeInThisProcess() const {
  return fork_generation_ == platform::ForkGeneration();
}

ServerLink::~ServerLink() {
  registry_view_ = nullptr;
  registry_mapping_.Close();
  client_block_.Close();
  registry_mutex_.Close();
  connected_ = false;
  client_name_.clear();
}

bool ServerLink::ConnectServer() {
  if (client_name_.empty())
    client_name_ = ClientBlockName();
  if (!client_block_.is_open() && !client_block_.CreateOrOpen(client_name_, kClientBlockSize))
    return false;
  if (!registry_mapping_.is_open() &&
      !registry_mapping_.CreateOrOpen(ClientRegistryName(), kClientRegistrySize))
    return false;
  if (!registry_view_) {
    registry_view_ = static_cast<uint8_t*>(
        registry_mapping_.Map(platform::NamedSharedMemory::Access::kReadWrite));
    if (!registry_view_)
      return false;
  }
  if (!registry_mutex_.is_open() && !registry_mutex_.CreateOrOpen(MutexName()))
    return false;

  // An abandoned mutex is ours all the same: the registry holds nothing a
  // half-finished append could break beyond one entry.
  bool owned = false;
  for (int wait = 0; wait < kRegistryWaits && !owned; ++wait)
    owned = NamedMutex::Owns(registry_mutex_.Wait(Clock::Span(kRegistryWaitMs)));
  if (!owned)
    return false;
  const RegisterResult registered =
      AppendClient(registry_view_, registry_mapping_.size(), client_name_);
  registry_mutex_.Release();
  if (registered != RegisterResult::kRegistered)
    return false;

  if (start_ == Start::kIfMissing)
    return EnsureServer();
  // A server is started on every connect, also while one runs.
  if (!LaunchServer(hidden_))
    return false;
  return WaitForServer();
}

bool ServerLink::EnsureServer() {
  if (!registry_mutex_.is_open())
    return false;
  if (NamedMutex::Owns(registry_mutex_.Wait(Clock::Span(kEnsureWaitMs)))) {
    const bool present = platform::NamedSharedMemory::Exists(ServerBlockName());
    registry_mutex_.Release();
    if (present)
      return true;
  }
  if (!LaunchServer(hidden_))
    return false;
  return WaitForServer();
}

bool ServerLink::LaunchServer(bool /*hidden*/) {
  // A window and its state have no counterpart here: `hidden` changes nothing.
  std::string directory;
  std::string file_name;
  if (!decoders_base::ProcessPathParts(platform::CurrentProcessId(), &directory, &file_name) ||
      directory.empty())
    return false;
  const std::string path =
      directory +
      (EntryExists(directory + kServerFileName64) ? kServerFileName64 : kServerFileName);
  if (platform::Utf8ToWide(path).size() + 1 > kMaxServerPath)
    return false;
  return platform::StartProcess(path) != 0;
}

bool ServerLink::WaitForServer() {
  for (int poll = 0; poll < kServerPolls; ++poll) {
    if (!NamedMutex::Owns(registry_mutex_.Wait(Clock::Span(kPollMs))))
      continue;
    const bool present = platform::NamedSharedMemory::Exists(ServerBlockName());
    registry_mutex_.Release();
    if (present)
      return true;
    Clock::Sleep(kPollMs);
  }
  return false;
}

}  // namespace rpc
