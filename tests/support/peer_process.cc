/*
 * Runs a helper program as a child process and talks to it by lines: its stdin is one end of a
 * Unix socket pair, its stdout a pipe. Send writes a line, and ReadLine buffers reads until a
 * newline, a deadline or end of input. Kill, Finish and Wait each end the child in their own way,
 * and the destructor kills it. Two gtest global environments serve whole test binaries: one gives
 * named shared memory its own root directory for the run and removes it afterwards, and the other
 * fails the run if names carrying a mark are left over.
 */
#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "platform/named_shared_memory.h"

namespace ql_test {
namespace {

class SweepEnvironment : public ::testing::Environment {
 public:
  explicit SweepEnvironment(std::string mark) : mark_(std::move(mark)) {}
  // Runs once, after all tests. If the name directory cannot be opened, the error code is set, the
  // loop sees no entries and no failure is added.
  void TearDown() override {
    platform::NamedSharedMemory::RemoveAbandonedNames();
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::NamedSharedMemory::NameDirectory(), error)) {
      const std::string file = entry.path().filename().string();
      if (file.find(mark_) != std::string::npos)
        ADD_FAILURE() << "left behind: " << file;
    }
  }

 private:
  std::string mark_;
};

// A function-local static shared by NameRootEnvironment and OwnNameRoot; it is empty whenever no
// own root is in use.
std::string& NameRoot() {
  static std::string root;
  return root;
}

class NameRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // On tmpfs, as the real places are; open to others on its top level,
    // as the other-user tests need.
    char name[] = "/dev/shm/ql_test_root_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    ASSERT_EQ(chmod(name, 0755), 0);
    const std::string root = name;
    // Mirrors /run/user/<euid> and /dev/shm under the root, with the same modes as the real
    // places: 0700 for the runtime directory, sticky and world-writable for shm.
    const std::string runtime = root + "/run/user/" + std::to_string(geteuid());
    const std::string shm = root + "/dev/shm";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(shm);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shm.c_str(), 01777), 0);
    NameRoot() = root;
    platform::NamedSharedMemory::SetNameRootForTesting(root);
    // Set in the environment as well as in process, so children started later inherit the same
    // root.
    setenv(kNameRootVariable, root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kNameRootVariable);
    platform::NamedSharedMemory::SetNameRootForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(NameRoot(), ignored);
    NameRoot().clear();
  }
};

}  // namespace

PeerProcess::PeerProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  int in[2];
  int out[2];
  // Close-on-exec keeps all four ends out of the exec'd program except the two that dup2 copies
  // onto 0 and 1.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Built before fork because the pointers point into argv_text, which must outlive execv.
  std::vector<char*> argv;
  for (std::string& a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[1], 0);
    dup2(out[1], 1);
    for (const auto& [key, value] : env)
      setenv(key.c_str(), value.c_str(), 1);
    execv(program.c_str(), argv.data());
    // Exit code 127 is what Finish or Wait reports when execv failed.
    _exit(127);
  }
  // Without closing the child's ends here, reads from out[0] would never see end of file after the
  // child exits.
  close(in[1]);
  close(out[1]);
  to_child_ = in[0];
  from_child_ = out[0];
}

PeerProcess::~PeerProcess() {
  Kill();
}

void PeerProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  // A line to a process that died is lost.
  if (to_child_ >= 0)
    static_cast<void>(platform::SendAll(to_child_, text.data(), text.size()));
}

// Deadline is fixed once, so it bounds the whole call. With "a\nb" buffered, this returns "a" and
// keeps "b". A partial line left at end of file is never returned; later calls give "<eof>".
std::string PeerProcess::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (from_child_ < 0)
      return "<eof>";
    // Polled even when the time is up, so that what was written already is
    // still read.
    if (platform::PollUntil(from_child_, POLLIN, deadline) <= 0)
      return "<timeout>";
    char chunk[4096];
    const ssize_t n =
        platform::RetryOnEintr([&] { return read(from_child_, chunk, sizeof(chunk)); });
    if (n <= 0) {
      close(from_child_);
      from_child_ = -1;
      return "<eof>";
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// Fields reset to -1 make a second call do nothing; waitpid reaps the killed child.
void PeerProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    platform::RetryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
    pid_ = -1;
  }
  if (to_child_ >= 0)
    close(to_child_);
  if (from_child_ >= 0)
    close(from_child_);
  to_child_ = from_child_ = -1;
}

// Closing stdin lets the child see end of input and exit on its own; waitpid has no timeout, and
// the raw status is returned.
int PeerProcess::Finish() {
  if (to_child_ >= 0)
    close(to_child_);
  to_child_ = -1;
  int status = -1;
  if (pid_ > 0) {
    platform::RetryOnEintr([&] { return waitpid(pid_, &status, 0); });
    pid_ = -1;
  }
  Kill();
  return status;
}

// Polls every 5 ms. On timeout the child is killed and reaped, and -1 is returned. The descriptors
// stay open.
int PeerProcess::Wait(int timeout_ms) {
  if (pid_ <= 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = -1;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR))
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      platform::RetryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return status;
}

void ExpectNoNamesLeftAfterTest(const std::string& mark) {
  ::testing::AddGlobalTestEnvironment(new SweepEnvironment(mark));
}

void UseOwnNameRoot() {
  ::testing::AddGlobalTestEnvironment(new NameRootEnvironment);
}

const std::string& OwnNameRoot() {
  return NameRoot();
}

// A child that exited but was not reaped still has its /proc entry.
bool ProcessExists(pid_t pid) {
  return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

}  // namespace ql_test
