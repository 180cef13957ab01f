// The guard of accesses to shrinkable blocks, on real mappings of files that
// the test truncates: a guarded thread's access to its covered range goes on
// in zero pages, and every other bus error reaches the handler that was in
// place before.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/block_guard.h"

namespace {

using platform::BlockAccessGuard;

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// The handler in place before the first guard: it counts the faults passed
// on to it and leaves the faulting access.
thread_local sigjmp_buf* escape = nullptr;
std::atomic<int> passed_on{0};

void PreviousHandler(int, siginfo_t*, void*) {
  passed_on.fetch_add(1);
  if (escape)
    siglongjmp(*escape, 1);
  _exit(3);
}

const bool kPreviousInstalled = [] {
  struct sigaction action {};
  action.sa_sigaction = &PreviousHandler;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}();

// Whether reading `address` went to the previous handler.
bool PassedOn(const volatile uint8_t* address) {
  sigjmp_buf here;
  escape = &here;
  const int before = passed_on.load();
  if (sigsetjmp(here, 1) == 0)
    static_cast<void>(*address);
  escape = nullptr;
  return passed_on.load() != before;
}

// A shared mapping of a file of `pages` pages full of 0x5A.
class Block {
 public:
  explicit Block(size_t pages) : size_(pages * kPage) {
    fd_ = memfd_create("block_guard_test", MFD_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(size_)), 0);
    void* view = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    EXPECT_NE(view, MAP_FAILED);
    view_ = static_cast<uint8_t*>(view);
    std::fill(view_, view_ + size_, 0x5A);
  }
  ~Block() {
    munmap(view_, size_);
    close(fd_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  void Shrink(size_t pages) { EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(pages * kPage)), 0); }
  uint8_t FileByte(size_t offset) const {
    uint8_t byte = 0;
    EXPECT_EQ(pread(fd_, &byte, 1, static_cast<off_t>(offset)), 1);
    return byte;
  }
  volatile uint8_t* at(size_t offset) { return view_ + offset; }
  uint8_t* view() { return view_; }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  size_t size_;
  uint8_t* view_ = nullptr;
};

TEST(BlockAccessGuard_Shrunk, AccessesGoOnInZeroPagesAndTheGuardTells) {
  ASSERT_TRUE(kPreviousInstalled);
  Block block(3);
  BlockAccessGuard guard;
  BlockAccessGuard::Cover(block.view(), block.size());
  EXPECT_EQ(*block.at(2 * kPage), 0x5A);
  EXPECT_FALSE(guard.faulted());

  block.Shrink(1);
  const int before = passed_on.load();
  EXPECT_EQ(*block.at(2 * kPage), 0);
  EXPECT_TRUE(guard.faulted());
  // The whole range is private now: writes stay out of the file, even
  // where it still exists.
  *block.at(2 * kPage) = 1;
  *block.at(0) = 2;
  EXPECT_EQ(*block.at(2 * kPage), 1);
  EXPECT_EQ(block.FileByte(0), 0x5A);
  EXPECT_EQ(passed_on.load(), before);
}

TEST(BlockAccessGuard_Shrunk, EveryOtherFaultGoesToTheHandlerInPlace) {
  ASSERT_TRUE(kPreviousInstalled);
  Block covered(2), other(2);
  covered.Shrink(0);
  other.Shrink(0);

  // Before any guard and after the last one.
  EXPECT_TRUE(PassedOn(covered.at(0)));
  {
    BlockAccessGuard guard;
    BlockAccessGuard::Cover(covered.view(), kPage);
    // Beyond the covered range, and in a block not covered.
    EXPECT_TRUE(PassedOn(covered.at(kPage)));
    EXPECT_TRUE(PassedOn(other.at(0)));
    // Another thread's access to the range this thread covers.
    bool passed = false;
    std::thread([&] { passed = PassedOn(covered.at(0)); }).join();
    EXPECT_TRUE(passed);
    // An inner guard covers its own ranges only.
    {
      BlockAccessGuard inner;
      EXPECT_TRUE(PassedOn(covered.at(0)));
      EXPECT_FALSE(inner.faulted());
    }
    BlockAccessGuard::Uncover(covered.view());
    EXPECT_TRUE(PassedOn(covered.at(0)));
    EXPECT_FALSE(guard.faulted());
  }
  EXPECT_TRUE(PassedOn(covered.at(0)));
}

TEST(BlockAccessGuard_Threads, EachThreadRecoversItsOwnBlocks) {
  ASSERT_TRUE(kPreviousInstalled);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  const int before = passed_on.load();
  std::atomic<int> recovered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        Block request(2), reply(4);
        BlockAccessGuard guard;
        BlockAccessGuard::Cover(request.view(), request.size());
        BlockAccessGuard::Cover(reply.view(), reply.size());
        reply.Shrink(1);
        for (size_t offset = 0; offset < reply.size(); offset += 64)
          *reply.at(offset) = 7;
        // The request block was not shrunk and is still the file's.
        *request.at(kPage) = 9;
        if (guard.faulted() && request.FileByte(kPage) == 9)
          recovered.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(recovered.load(), kThreads * kRounds);
  EXPECT_EQ(passed_on.load(), before);
}

// Makes `action` the handler in place and faults outside every covered
// range, under a guard.
[[noreturn]] void FaultWithPrevious(const struct sigaction& action) {
  sigaction(SIGBUS, &action, nullptr);
  Block block(1);
  block.Shrink(0);
  BlockAccessGuard guard;
  static_cast<void>(*block.at(0));
  _exit(1);
}

// Previous actions, plain or with siginfo and `flags`, that mask SIGUSR1.
// (Every case masks it: ThreadSanitizer runs handlers with every signal
// blocked.)
struct sigaction Plain(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  return action;
}

struct sigaction WithInfo(void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action = Plain(nullptr);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | flags;
  return action;
}

// Where no guard takes a bus error, it does what it did before the first
// guard: the default ends the process, an ignored signal sent by a process
// stays ignored, an ignored fault ends the process as well. Each runs in a
// fresh process whose first guard finds that disposition.
TEST(BlockAccessGuard_DeathTest, FaultsNoGuardTakesDoWhatTheyDidBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultWithPrevious(Plain(SIG_DFL)), testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_IGN);
        {
          BlockAccessGuard guard;
          raise(SIGBUS);
        }
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(FaultWithPrevious(Plain(SIG_IGN)), testing::KilledBySignal(SIGBUS), "");
}

// What a previous handler finds while it runs, as bits of the exit code it
// ends the process with.
enum Seen {
  kBusBlocked = 1,
  kUsr1Blocked = 2,
  kResetToDefault = 4,
  kFaultInfo = 8,
};

int WhatTheHandlerSees() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  return (sigismember(&mask, SIGBUS) ? kBusBlocked : 0) |
         (sigismember(&mask, SIGUSR1) ? kUsr1Blocked : 0) |
         (now.sa_handler == SIG_DFL ? kResetToDefault : 0);
}

void PlainHandler(int) {
  _exit(64 + WhatTheHandlerSees());
}

void InfoHandler(int signal, siginfo_t* info, void*) {
  const bool fault = signal == SIGBUS && info && info->si_signo == SIGBUS && info->si_code > 0;
  _exit(64 + WhatTheHandlerSees() + (fault ? kFaultInfo : 0));
}

// A crash reporter: it asks to be reset, writes its report and raises the
// signal again, so that the process ends of it.
void Reporter(int signal, siginfo_t*, void*) {
  static const char kReport[] = "reported\n";
  static_cast<void>(write(STDERR_FILENO, kReport, sizeof(kReport) - 1));
  raise(signal);
}

// The previous handler runs as it asked to be run: plain or with the
// fault's siginfo, with its mask, with the signal blocked unless it asked
// otherwise, and reset to the default first when it asked for that.
TEST(BlockAccessGuard_DeathTest, FaultsPassOnAsThePreviousHandlerAskedToRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    struct sigaction action;
    int seen;
  } cases[] = {
      {"plain", Plain(&PlainHandler), kBusBlocked | kUsr1Blocked},
      {"siginfo", WithInfo(&InfoHandler, 0), kBusBlocked | kUsr1Blocked | kFaultInfo},
      {"siginfo, no defer", WithInfo(&InfoHandler, SA_NODEFER), kUsr1Blocked | kFaultInfo},
      {"siginfo, reset", WithInfo(&InfoHandler, SA_RESETHAND),
       kBusBlocked | kUsr1Blocked | kResetToDefault | kFaultInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(FaultWithPrevious(c.action), testing::ExitedWithCode(64 + c.seen), "");
  }
  // A handler that resets itself and raises the signal again ends the
  // process with it, after one report.
  EXPECT_EXIT(FaultWithPrevious(WithInfo(&Reporter, SA_RESETHAND)), testing::KilledBySignal(SIGBUS),
              "^reported\n$");
}

}  // namespace
