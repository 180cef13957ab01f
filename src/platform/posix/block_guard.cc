#include "platform/block_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {
namespace {

// Read by the handler: written before it is installed, never after. Under
// AddressSanitizer this is its own deadly-signal handler, which its default
// handle_sigbus=1 lets us replace (2 would keep ours out and every shrunk
// block would end the process); ThreadSanitizer hands bus errors, being
// synchronous, to our handler at once.
struct sigaction previous_action;
uintptr_t page_size = 4096;

// The thread's innermost guard. Initial-exec, so that the handler reads it
// without a call that could allocate.
thread_local BlockAccessGuard* current_guard [[gnu::tls_model("initial-exec")]] = nullptr;

void Publish() {
  // The handler runs on this thread in the middle of later code: what was
  // written here must be in memory before that code runs.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void RestoreDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

// Runs the handler that was in place before ours as the kernel would have
// run it: plain or with siginfo, reset first when it asked for that, with
// its mask added and the signal blocked unless it asked otherwise. Without
// one, the signal takes the default action, unless it was sent by a process
// and is ignored: a fault cannot be ignored.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_action;
  // The two dispositions are told by the handler's value, whatever the flags.
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    const bool sent = !info || info->si_code <= 0;  // by kill, raise, sigqueue
    if (previous.sa_handler == SIG_IGN && sent)
      return;
    RestoreDefault(signal);
    // Our handler blocks the signal: it is delivered as this handler
    // returns, in the context that took it (a core shows the access).
    raise(signal);
    return;
  }
  if (previous.sa_flags & SA_RESETHAND)
    RestoreDefault(signal);
  // The signal is blocked here already (our handler has no SA_NODEFER).
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &saved);
  if ((previous.sa_flags & SA_NODEFER) && !sigismember(&previous.sa_mask, signal)) {
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  }
  if (previous.sa_flags & SA_SIGINFO)
    previous.sa_sigaction(signal, info, context);
  else
    previous.sa_handler(signal);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

// The handler's view of a guard's private parts.
struct BlockGuardAccess {
  // Async-signal-safe: plain reads, mmap.
  static bool Replace(BlockAccessGuard* guard, uintptr_t address) {
    for (int i = 0; i < guard->count_; ++i) {
      const BlockAccessGuard::Range& range = guard->ranges_[i];
      if (address < range.begin || address >= range.end)
        continue;
      // Private zero pages in place of the block: the access is retried
      // there, and so is every later one of the range.
      void* replaced = mmap(reinterpret_cast<void*>(range.begin), range.end - range.begin,
                            PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (replaced == MAP_FAILED)
        return false;
      guard->faulted_ = 1;
      return true;
    }
    return false;
  }

  static void OnBusError(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    BlockAccessGuard* guard = current_guard;
    // Only a fault of the kernel's (si_code > 0) names the address accessed.
    const bool replaced = guard && info && info->si_code > 0 &&
                          Replace(guard, reinterpret_cast<uintptr_t>(info->si_addr));
    errno = saved_errno;
    if (!replaced)
      PassOn(signal, info, context);
  }

  static void Install() {
    const long size = sysconf(_SC_PAGESIZE);
    if (size > 0)
      page_size = static_cast<uintptr_t>(size);
    // Read first, so that the previous action is known before a fault can
    // reach the handler.
    sigaction(SIGBUS, nullptr, &previous_action);
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    // Without SA_NODEFER: the signal stays blocked while the handler runs,
    // as the previous handler expects by default, and PassOn's raise waits
    // for its return.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
  }
};

BlockAccessGuard::BlockAccessGuard() : outer_(current_guard) {
  static std::once_flag installed;
  std::call_once(installed, &BlockGuardAccess::Install);
  current_guard = this;
  Publish();
}

BlockAccessGuard::~BlockAccessGuard() {
  current_guard = outer_;
  Publish();
}

void BlockAccessGuard::Cover(const void* start, uint64_t size) {
  BlockAccessGuard* guard = current_guard;
  if (!guard || !start || size == 0 || guard->count_ == kMaxRanges)
    return;
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t mask = page_size - 1;
  // The mapping holds whole pages, so rounding out stays inside it.
  guard->ranges_[guard->count_] = {start, first & ~mask, (first + size + mask) & ~mask};
  Publish();
  ++guard->count_;
  Publish();
}

void BlockAccessGuard::Uncover(const void* start) {
  BlockAccessGuard* guard = current_guard;
  if (!guard || !start)
    return;
  for (int i = 0; i < guard->count_; ++i) {
    if (guard->ranges_[i].key != start)
      continue;
    // No fault can come in between: nothing here touches a block.
    guard->ranges_[i] = guard->ranges_[--guard->count_];
    Publish();
    return;
  }
}

bool BlockAccessGuard::faulted() const {
  return faulted_ != 0;
}

}  // namespace platform
