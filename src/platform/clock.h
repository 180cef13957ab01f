// Pauses and time-outs (the Sleep and TThread.Sleep services).
//
// Code states its pauses and time-outs in milliseconds, as its tables give
// them, and turns them into real durations through Clock::Span. Test programs
// may divide every span by a common divisor so that paths with pauses of
// seconds run in a fraction of the time; the libraries never set it.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static TimePoint Now() { return std::chrono::steady_clock::now(); }

  // The real duration of a pause or time-out of `ms` milliseconds.
  static std::chrono::microseconds Span(uint32_t ms);

  // Blocks the calling thread for Span(ms).
  static void Sleep(uint32_t ms);

  // Test seam: every later Span is ms / divisor (divisor 1 = real time).
  // Called by test programs only, before they start what they time.
  static void SetDivisorForTesting(uint32_t divisor);
};

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
