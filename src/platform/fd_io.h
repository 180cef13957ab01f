// The loops every reader and writer of a descriptor needs: retry after a
// signal, write or send everything, read exactly a count of bytes, and wait
// for a descriptor until a deadline. One copy serves files, devices and
// sockets alike.
#ifndef PLATFORM_FD_IO_H_
#define PLATFORM_FD_IO_H_

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace platform {

// Calls `call` again while it fails with EINTR; returns its last result.
template <class Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Writes `size` bytes with write(2); returns how many were written, fewer
// when the descriptor failed (errno tells why) or took none.
size_t WriteAll(int fd, const void* data, size_t size);

// Reads with read(2) until `size` bytes, the end of the data or a failure;
// returns how many were read.
size_t ReadAll(int fd, void* data, size_t size);

// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] IoResult {
  kOk,
  // The wait passed: a deadline here, or a socket time-out.
  kTimedOut,
  // The peer closed, or the descriptor failed.
  kClosed,
};
// clang-format on

// Sends `size` bytes on a socket, never raising SIGPIPE. A socket that has
// no room is waited for until `deadline` (a blocking socket's own send
// time-out ends the wait the same way).
IoResult SendAll(
    int fd,
    const void* data,
    size_t size,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Receives exactly `size` bytes from a socket. Waits up to `first_wait` for
// the first of them, then up to `rest_wait` for the others, counted from the
// first byte; a negative wait has no limit (a plain blocking read, which a
// socket's own receive time-out may end).
IoResult ReceiveExactly(int fd,
                        void* data,
                        size_t size,
                        std::chrono::milliseconds first_wait = std::chrono::milliseconds(-1),
                        std::chrono::milliseconds rest_wait = std::chrono::milliseconds(-1));

// Polls one descriptor for `events` until `deadline`, restarting after
// signals with the time that is left: the events seen, 0 when the deadline
// passed, -1 when poll failed (errno tells why).
int PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace platform

#endif  // PLATFORM_FD_IO_H_
