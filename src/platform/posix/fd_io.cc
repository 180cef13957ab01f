/*
 * Byte-stream helpers over POSIX descriptors: plain loops that read or write until a count is met,
 * and socket loops that report whether a transfer finished, hit its deadline or found the
 * connection gone. SendAll and ReceiveExactly poll through PollUntil only when they have a finite
 * wait; otherwise they make blocking calls and read EAGAIN as the socket's own time-out passing.
 */
#include "platform/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

size_t WriteAll(int fd, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        RetryOnEintr([&] { return write(fd, static_cast<const char*>(data) + done, size - done); });
    // A zero return (end of file for reads) or an error stops the loop, so callers compare the
    // returned count with `size` to detect a short transfer.
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t ReadAll(int fd, void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        RetryOnEintr([&] { return read(fd, static_cast<char*>(data) + done, size - done); });
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

IoResult SendAll(int fd, const void* data, size_t size, Clock::time_point deadline) {
  const char* p = static_cast<const char*>(data);
  const bool bounded = deadline != Clock::time_point::max();
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error return instead of raising SIGPIPE.
    const ssize_t n = RetryOnEintr([&] { return send(fd, p, size, MSG_NOSIGNAL); });
    if (n >= 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (!WouldBlock(errno))
      return IoResult::kClosed;
    // A blocking socket says so only when its send time-out passed.
    if (!bounded)
      return IoResult::kTimedOut;
    const int events = PollUntil(fd, POLLOUT, deadline);
    if (events < 0)
      return IoResult::kClosed;
    if (events == 0)
      return IoResult::kTimedOut;
  }
  return IoResult::kOk;
}

IoResult ReceiveExactly(int fd,
                        void* data,
                        size_t size,
                        milliseconds first_wait,
                        milliseconds rest_wait) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  // A negative first_wait means no poll and a blocking recv until the first bytes come.
  bool bounded = first_wait.count() >= 0;
  Clock::time_point deadline = Clock::now() + (bounded ? first_wait : milliseconds(0));
  while (got < size) {
    if (bounded) {
      const int events = PollUntil(fd, POLLIN, deadline);
      if (events < 0)
        return IoResult::kClosed;
      if (events == 0)
        return IoResult::kTimedOut;
    }
    const ssize_t n =
        RetryOnEintr([&] { return recv(fd, p + got, size - got, bounded ? MSG_DONTWAIT : 0); });
    if (n > 0) {
      // The rest_wait deadline is set once, at the first bytes, so the whole remainder must arrive
      // within it. Example: first_wait -1 and rest_wait 5000 ms wait without limit for a byte,
      // then allow 5 s for the rest.
      if (got == 0) {
        bounded = rest_wait.count() >= 0;
        deadline = Clock::now() + rest_wait;
      }
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      return IoResult::kClosed;
    } else if (!WouldBlock(errno)) {
      return IoResult::kClosed;
    } else if (!bounded) {
      // A blocking socket's own receive time-out passed.
      return IoResult::kTimedOut;
    }
  }
  return IoResult::kOk;
}

// Returns the revents seen (error or hang-up bits included), 0 once the deadline passes, or -1 on
// a poll error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    pollfd p{fd, events, 0};
    // Round up so that a wait is never shorter than asked; a deadline that
    // does not fit an int of milliseconds waits without limit.
    int wait = 0;
    if (deadline == Clock::time_point::max())
      wait = -1;
    else if (left.count() > 0)
      wait = static_cast<int>(
          std::min<milliseconds::rep>(std::chrono::ceil<milliseconds>(left).count(), 0x7fffffff));
    const int n = poll(&p, 1, wait);
    if (n > 0)
      return p.revents;
    if (n == 0) {
      // A poll that times out a little early loops again rather than reporting the deadline.
      if (Clock::now() < deadline)
        continue;
      return 0;
    }
    if (errno != EINTR)
      return -1;
  }
}

}  // namespace platform
