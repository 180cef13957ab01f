// Stands in for the decoding server in the server-link tests. Copied beside
// a test host under the server's file names, it logs how it was started to
// server_log.txt in its own directory and then does what QL_FAKE_SERVER asks:
// "ready" makes the server block (after reading the client registry), "exit"
// ends at once, anything else never becomes ready. It ends on its own after
// a minute at most; the tests kill it sooner.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "decoder_interface/process_directory.h"
#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "platform/named_shared_memory.h"
#include "platform/process.h"

namespace {

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Descriptors above 2, besides the one the listing itself uses.
std::string ExtraDescriptors() {
  std::string list;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds)
    return "?";
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != own)
      list += (list.empty() ? "" : ",") + std::to_string(fd);
  }
  closedir(fds);
  return list.empty() ? "none" : list;
}

}  // namespace

int main(int argc, char** /*argv*/) {
  rpc::InitObjectNames();
  const uint32_t pid = platform::CurrentProcessId();
  std::string directory;
  std::string file_name;
  decoders_base::ProcessPathParts(pid, &directory, &file_name);
  const bool null_io = LinkTarget("/proc/self/fd/0") == "/dev/null" &&
                       LinkTarget("/proc/self/fd/1") == "/dev/null" &&
                       LinkTarget("/proc/self/fd/2") == "/dev/null";
  const char* mode_text = std::getenv("QL_FAKE_SERVER");
  const std::string mode = mode_text ? mode_text : "";

  std::ostringstream log;
  log << "pid=" << pid << " name=" << file_name << " args=" << argc - 1
      << " own_session=" << (getsid(0) == getpid()) << " null_io=" << null_io
      << " fds=" << ExtraDescriptors();
  platform::NamedSharedMemory server_block;
  if (mode == "ready") {
    platform::NamedSharedMemory registry;
    if (registry.Open(rpc::ClientRegistryName()) &&
        registry.Map(platform::NamedSharedMemory::Access::kReadOnly)) {
      const auto* view = static_cast<const uint8_t*>(registry.view());
      const uint32_t count = rpc::RegisteredClientCount(view, registry.size());
      std::string last;
      if (count > 0)
        rpc::RegisteredClientName(view, registry.size(), count - 1, &last);
      log << " clients=" << count << " last=" << last;
    }
  }
  // Logged before it becomes ready, so that a host that saw it ready finds
  // the line.
  std::ofstream(directory + "server_log.txt", std::ios::app) << log.str() << std::endl;
  if (mode == "ready")
    server_block.CreateOrOpen(rpc::ServerBlockName(), 64);
  if (mode == "exit")
    return 0;
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
