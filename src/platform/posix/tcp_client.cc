/*
 * Carries lines of text over IPv4 TCP on non-blocking sockets. TcpStream owns a connected
 * descriptor and an input buffer: ReadLine takes lines from buffer_ and refills it through Fill,
 * which waits with poll until a deadline, and Write sends whole strings under a fixed send
 * time-out. TcpClient makes a stream by a non-blocking connect with its own time-out and then
 * forwards lines through it, while TcpListener binds, listens and hands out accepted streams.
 * Failures throw TcpError carrying the system message; only read and accept time-outs come back as
 * return values.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/fd_io.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a send may wait for room in the socket buffer. Our lines are
// short, so only a peer that stopped reading altogether ever reaches it.
constexpr milliseconds kSendTimeout{10000};

// The error number is passed in because calls made after the failure may change errno.
[[noreturn]] void Fail(const char* what, int error) {
  throw TcpError(std::string(what) + ": " + std::strerror(error));
}

sockaddr_in MakeAddress(const std::string& host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Only dotted IPv4 text is accepted; host names are not resolved.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    throw TcpError("not an IPv4 address: " + host);
  return address;
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // A negative PollUntil result is a poll error and becomes a throw, while 0 means the deadline
  // passed.
  const int seen = PollUntil(fd, events, deadline);
  if (seen < 0)
    Fail("poll", errno);
  return seen != 0;
}

}  // namespace

TcpStream::TcpStream(int fd) : fd_(fd) {}

TcpStream::~TcpStream() {
  Close();
}

void TcpStream::Close(bool reset) {
  if (fd_ < 0)
    return;
  if (reset) {
    // A zero linger time makes close drop unsent data and send a reset instead of an orderly FIN.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }
  close(fd_);
  fd_ = -1;
}

void TcpStream::WriteLn(std::string_view text) {
  std::string data(text);
  data += "\r\n";
  Write(data);
}

void TcpStream::Write(std::string_view data) {
  if (fd_ < 0)
    throw TcpError("not connected");
  // Once recv has seen the peer's end of stream, writes are refused. A kClosed result passes errno
  // from the failed send to Fail, so that case always throws.
  if (peer_closed_)
    throw TcpError("connection closed by peer");
  switch (SendAll(fd_, data.data(), data.size(), Clock::now() + kSendTimeout)) {
    case IoResult::kOk:
      return;
    case IoResult::kTimedOut:
      throw TcpError("send timed out");
    case IoResult::kClosed:
      Fail("send", errno);
  }
}

// Adds one recv's worth of data (up to 4096 bytes) to buffer_, or marks peer_closed_ at end of
// stream, and returns true in both cases. It returns false only when the deadline passes with
// nothing to read. A deadline already past still gets one non-blocking recv, which Connected
// relies on.
bool TcpStream::Fill(Clock::time_point deadline) {
  for (;;) {
    char chunk[4096];
    const ssize_t n = RetryOnEintr([&] { return recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT); });
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      peer_closed_ = true;
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      Fail("recv", errno);
    if (!WaitFor(fd_, POLLIN, deadline))
      return false;
  }
}

bool TcpStream::ReadLine(std::string* line, milliseconds timeout) {
  if (fd_ < 0)
    throw TcpError("not connected");
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      // A line ends at LF, and one CR just before it is dropped. The line and its terminator leave
      // the buffer together; for example, a buffer holding "OK\r\nNEXT" yields "OK" and keeps
      // "NEXT".
      size_t length = end;
      if (length > 0 && buffer_[length - 1] == '\r')
        --length;
      // The length is checked after the CR is dropped, so a line of exactly kMaxLineLength passes.
      if (length > kMaxLineLength)
        throw TcpError("line too long");
      line->assign(buffer_, 0, length);
      buffer_.erase(0, end + 1);
      return true;
    }
    // Buffering stops once more than kMaxLineLength bytes are waiting with no LF among them.
    if (buffer_.size() > kMaxLineLength)
      throw TcpError("line too long");
    // Complete lines still buffered are handed out after the peer closes; reading fails only when
    // none is left.
    if (peer_closed_)
      throw TcpError("connection closed by peer");
    // On a time-out, any partial line stays in buffer_ for the next call.
    if (!Fill(deadline))
      return false;
  }
}

bool TcpStream::Connected() {
  if (fd_ < 0)
    return false;
  // Peeks without waiting to notice a close. The peek is skipped once the buffer is past the line
  // limit, so the buffer does not grow further.
  if (!peer_closed_ && buffer_.size() <= kMaxLineLength)
    Fill(Clock::now());
  // A peer that has closed still counts as connected while unread data remains.
  return !peer_closed_ || !buffer_.empty();
}

TcpClient::TcpClient() = default;
TcpClient::~TcpClient() = default;

void TcpClient::Connect() {
  Disconnect();
  const sockaddr_in address = MakeAddress(host_, port_);
  // Linux takes 0.0.0.0 as this host; a device address of 0 must not reach
  // a local service (and our password), so refuse it as other systems do.
  if (address.sin_addr.s_addr == htonl(INADDR_ANY))
    Fail("connect", EADDRNOTAVAIL);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    Fail("socket", errno);
  // The stream owns fd from here on, so every throw below closes the socket.
  auto stream = std::make_unique<TcpStream>(fd);
  const auto deadline = Clock::now() + connect_timeout_;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // EINPROGRESS is the normal start of a non-blocking connect, and after EINTR the connect goes
    // on in the background. Both cases wait for writability and then read the outcome from
    // SO_ERROR.
    if (errno != EINPROGRESS && errno != EINTR)
      Fail("connect", errno);
    if (!WaitFor(fd, POLLOUT, deadline))
      throw TcpError("connect timed out");
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      Fail("getsockopt", errno);
    if (error != 0)
      Fail("connect", error);
  }
  // Commands are single short lines that wait for an answer.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // stream_ is set only after success, so a failed Connect leaves the client without a stream.
  stream_ = std::move(stream);
}

bool TcpClient::Connected() {
  return stream_ && stream_->Connected();
}

TcpStream& TcpClient::Stream() {
  if (!stream_)
    throw TcpError("not connected");
  return *stream_;
}

void TcpClient::WriteLn(std::string_view text) {
  Stream().WriteLn(text);
}

std::string TcpClient::ReadLn() {
  std::string line;
  // A read time-out also yields an empty string, the same as an empty line received.
  if (!Stream().ReadLine(&line, read_timeout_))
    line.clear();
  return line;
}

void TcpClient::Disconnect() noexcept {
  stream_.reset();
}

TcpListener::TcpListener(const std::string& host, uint16_t port, int backlog) {
  const sockaddr_in address = MakeAddress(host, port);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0)
    Fail("socket", errno);
  const int one = 1;
  // SO_REUSEADDR lets the port be bound again while old connections on it sit in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd_, backlog) != 0) {
    // errno is saved before close can overwrite it.
    const int error = errno;
    close(fd_);
    Fail("bind/listen", error);
  }
}

TcpListener::~TcpListener() {
  close(fd_);
}

// Returns nullptr when no connection arrives before the time-out. Accepted sockets are
// non-blocking and close-on-exec, like the client's, and have TCP_NODELAY set.
std::unique_ptr<TcpStream> TcpListener::Accept(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int fd =
        RetryOnEintr([&] { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return std::make_unique<TcpStream>(fd);
    }
    // A connection that was reset before it could be taken is skipped, and the wait goes on under
    // the same deadline.
    if (errno == ECONNABORTED)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      Fail("accept", errno);
    if (!WaitFor(fd_, POLLIN, deadline))
      return nullptr;
  }
}

}  // namespace platform
