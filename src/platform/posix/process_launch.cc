#include "platform/process_launch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fd_io.h"

extern char** environ;

namespace platform {
namespace {

// A reaper thread runs this module's code until its child ends, which may be
// long after a host has unloaded the library that holds it. So, before the
// first one starts, the module is marked never to be unmapped (the reference
// taken here is never given back); its unload work then runs at process exit.
void PinThisModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) != 0 && info.dli_fname)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

// Waits for that one child only: waiting for any child, or ignoring SIGCHLD,
// would take the host's own children from it.
void ReapInBackground(pid_t pid) {
  PinThisModule();
  try {
    std::thread([pid] { RetryOnEintr([pid] { return waitpid(pid, nullptr, 0); }); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when this process ends.
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawnattr_init(&attr_) == 0;
    if (!ok_)
      return;
    attr_ready_ = true;
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_)
      return;
    actions_ready_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok_ = posix_spawnattr_setflags(
              &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
          posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0 &&
          // Descriptors the host opened without close-on-exec stay behind.
          posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  ~SpawnSetup() {
    if (actions_ready_)
      posix_spawn_file_actions_destroy(&actions_);
    if (attr_ready_)
      posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ready_ = false;
  bool actions_ready_ = false;
  bool ok_ = false;
};

}  // namespace

uint32_t StartProcess(const std::string& path) {
  if (path.empty())
    return 0;
  SpawnSetup setup;
  if (!setup.ok())
    return 0;
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // The path is the program itself, never a command line for a shell.
  if (posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv, environ) != 0)
    return 0;
  ReapInBackground(pid);
  return static_cast<uint32_t>(pid);
}

}  // namespace platform
