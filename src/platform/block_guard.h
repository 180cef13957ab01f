// Accesses to shared blocks that another process can shrink.
//
// A block made or reachable by another process of the user can be truncated
// under our mapping at any time; the next access beyond its new end raises a
// bus error, which ends the whole process. While a BlockAccessGuard lives on
// a thread, a bus error of that thread inside a range the thread has covered
// replaces the whole range with zero-filled private memory, and the guard
// remembers it; the access is then retried there and succeeds. The code
// under the guard runs to its end as it would have, and its owner tells from
// faulted() that what it read or wrote in those ranges is lost.
//
// Any other bus error (another thread, an address outside every covered
// range, a signal sent by a process) goes on to the handler that was in place
// before the first guard, run as it asked to be run (its flags and mask), or
// takes the default action.
//
// Only the thread's own accesses are covered: code under the guard must not
// hand covered memory to other threads.
//
// Usage, on the thread that accesses the blocks:
//   BlockAccessGuard guard;
//   BlockAccessGuard::Cover(view, size);  // for each block, once mapped
//   ... read and write the blocks ...
//   if (guard.faulted()) ... the blocks were shrunk: give up on them
#ifndef PLATFORM_BLOCK_GUARD_H_
#define PLATFORM_BLOCK_GUARD_H_

#include <csignal>
#include <cstdint>

namespace platform {

class BlockAccessGuard {
 public:
  // Starts guarding the calling thread (the handler is installed for the
  // process on first use). Guards nest: the inner one covers its own ranges
  // only, until it ends.
  BlockAccessGuard();
  ~BlockAccessGuard();
  BlockAccessGuard(const BlockAccessGuard&) = delete;
  BlockAccessGuard& operator=(const BlockAccessGuard&) = delete;

  // Covers `size` bytes from `start`, which lie in one mapping of a shared
  // block, under the calling thread's innermost guard; nothing without a
  // guard, for null or an empty range, or beyond kMaxRanges ranges. The
  // mapping must stay in place until the guard ends or the range is
  // uncovered.
  static void Cover(const void* start, uint64_t size);
  // Uncovers the range that Cover was given `start` for, before its mapping
  // goes away.
  static void Uncover(const void* start);

  // Whether an access of this thread met a shrunk block in a covered range.
  bool faulted() const;

  static constexpr int kMaxRanges = 8;

 private:
  struct Range {
    const void* key;
    uintptr_t begin;  // page-aligned
    uintptr_t end;    // page-aligned
  };
  friend struct BlockGuardAccess;

  BlockAccessGuard* outer_;
  Range ranges_[kMaxRanges];
  int count_ = 0;
  // Set by the signal handler on this thread.
  volatile sig_atomic_t faulted_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_BLOCK_GUARD_H_
