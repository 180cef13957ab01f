/*
 * Turns millisecond pauses into microsecond spans, divided by one process-wide divisor that tests
 * may set, and sleeps for them.
 */
#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {

std::atomic<uint32_t> g_divisor{1};

}  // namespace

std::chrono::microseconds Clock::Span(uint32_t ms) {
  const uint32_t divisor = g_divisor.load(std::memory_order_relaxed);
  // Widened to 64 bits before multiplying so large ms values cannot overflow; for example, 1500 ms
  // with divisor 10 gives 150000 microseconds.
  return std::chrono::microseconds(uint64_t{ms} * 1000 / (divisor == 0 ? 1 : divisor));
}

void Clock::Sleep(uint32_t ms) {
  std::this_thread::sleep_for(Span(ms));
}

void Clock::SetDivisorForTesting(uint32_t divisor) {
  g_divisor.store(divisor == 0 ? 1 : divisor, std::memory_order_relaxed);
}

}  // namespace platform
