/*
 * Connects to and serves Unix stream sockets whose files live in the per-user directory that
 * named_object provides. Clients get a connected descriptor whose sends and receives are bounded
 * by the given timeout. A LocalListener first claims the endpoint's name as a named object and
 * only then binds, so one live listener owns each name. Its Wait blocks on both the listening
 * socket and an eventfd, which lets another thread's Wake end the wait. The listening socket is
 * non-blocking, so Accept returns -1 at once unless Wait has just reported a connection.
 */
#include "platform/local_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/posix/named_object.h"

namespace platform {
namespace {

// Room in sun_path for a path: less its terminating NUL.
constexpr size_t kPathRoom = sizeof(sockaddr_un::sun_path) - 1;

// The address of `file_name` in the private directory; 0 when there is no
// directory or the path does not fit.
socklen_t MakeAddress(const std::string& file_name, sockaddr_un* address) {
  const std::string directory = named_object::DirectoryPath();
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The directory, a slash and the name must all fit in kPathRoom; a 20-character directory leaves
  // kPathRoom - 21 bytes for the name.
  if (directory.empty() || file_name.empty() || directory.size() + 1 + file_name.size() > kPathRoom)
    return 0;
  const std::string path = directory + "/" + file_name;
  std::memcpy(address->sun_path, path.data(), path.size());
  // The length counts the terminating NUL, which the memset already left in place.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

}  // namespace

size_t LocalSocketNameRoom() {
  const std::string directory = named_object::DirectoryPath();
  // The directory, a slash and the name.
  if (directory.empty() || directory.size() + 1 >= kPathRoom)
    return 0;
  // This is the same limit MakeAddress applies: with a 30-character directory, the room left is
  // kPathRoom - 31.
  return kPathRoom - directory.size() - 1;
}

int ConnectLocalSocket(const std::string& file_name, std::chrono::milliseconds timeout) {
  sockaddr_un address;
  const socklen_t size = MakeAddress(file_name, &address);
  if (size == 0) {
    // An address that cannot be formed is reported as an absent endpoint.
    errno = ENOENT;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  SetSocketTimeouts(fd, timeout, timeout);
  if (RetryOnEintr(
          [&] { return connect(fd, reinterpret_cast<const sockaddr*>(&address), size); }) != 0) {
    // Kept because close may overwrite errno before the caller reads it.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

uint32_t OwnUserId() {
  return geteuid();
}

bool PeerUserId(int fd, uint32_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The size check makes sure the kernel filled in the whole ucred before its uid is trusted.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof(credentials))
    return false;
  *uid = credentials.uid;
  return true;
}

void SetSocketTimeouts(int fd, std::chrono::milliseconds send, std::chrono::milliseconds receive) {
  const auto to_timeval = [](std::chrono::milliseconds ms) {
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
  };
  const timeval s = to_timeval(send);
  const timeval r = to_timeval(receive);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof(s));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof(r));
}

void SendWithoutWaiting(int fd, const void* data, size_t size) {
  // MSG_NOSIGNAL avoids SIGPIPE from a closed peer, and MSG_DONTWAIT never blocks; the result is
  // ignored, so a short or failed send drops data silently.
  [[maybe_unused]] const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void ShutdownSocket(int fd) {
  shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  close(fd);
}

struct LocalListener::State {
  int listen_fd = -1;
  // Made on the first Listen and kept across Close; only the destructor closes it.
  int wake_fd = -1;
  named_object::Handle hold;  // the socket file's name, while listening
  std::string path;
  // The identity of the bound socket file, so Close removes only that file.
  struct stat file {};
};

LocalListener::LocalListener() : state_(std::make_unique<State>()) {}

LocalListener::~LocalListener() {
  Close();
  if (state_->wake_fd >= 0)
    close(state_->wake_fd);
}

LocalListener::ListenResult LocalListener::Listen(const std::string& file_name) {
  State& s = *state_;
  if (s.listen_fd >= 0)
    return ListenResult::kTaken;
  if (s.wake_fd < 0) {
    s.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake_fd < 0)
      return ListenResult::kFailed;
  }
  sockaddr_un address;
  const socklen_t size = MakeAddress(file_name, &address);
  if (size == 0)
    return ListenResult::kFailed;
  named_object::Handle hold;
  switch (named_object::CreateOrOpen(named_object::Kind::kEndpoint, file_name, 1, nullptr, &hold)) {
    case named_object::Result::kCreated:
      break;
    case named_object::Result::kOpened:
      // Another live listener holds the name.
      named_object::Close(&hold);
      return ListenResult::kTaken;
    default:
      return ListenResult::kFailed;
  }
  const auto fail = [&](ListenResult result, int fd) {
    if (fd >= 0)
      close(fd);
    named_object::Close(&hold);
    return result;
  };
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return fail(ListenResult::kFailed, -1);
  // Holding the name means no live listener uses a leftover file, so any stale one is removed
  // before bind.
  if (unlink(address.sun_path) != 0 && errno != ENOENT)
    return fail(ListenResult::kFailed, fd);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
    return fail(errno == EADDRINUSE ? ListenResult::kTaken : ListenResult::kFailed, fd);
  // The file's device and inode are recorded right after bind.
  if (lstat(address.sun_path, &s.file) != 0 || listen(fd, SOMAXCONN) != 0) {
    unlink(address.sun_path);
    return fail(ListenResult::kFailed, fd);
  }
  s.path = address.sun_path;
  s.hold = std::move(hold);
  s.listen_fd = fd;
  return ListenResult::kOk;
}

LocalListener::WaitResult LocalListener::Wait() {
  State& s = *state_;
  for (;;) {
    pollfd fds[2] = {{s.listen_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) {
        // Short of memory: retrying at once would only spin.
        pollfd wake{s.wake_fd, POLLIN, 0};
        // Pauses up to 100 ms, but a Wake ends the pause early.
        poll(&wake, 1, 100);
      }
      continue;
    }
    // Wake is checked first, so it wins when both descriptors are ready; the read resets the
    // eventfd counter, folding several Wakes into one.
    if (fds[1].revents) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(s.wake_fd, &count, sizeof(count));
      return WaitResult::kWoken;
    }
    if (fds[0].revents)
      return WaitResult::kConnection;
  }
}

void LocalListener::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(state_->wake_fd, &one, sizeof(one));
}

int LocalListener::Accept() {
  State& s = *state_;
  const int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0)
    return fd;
  // A client that gave up meanwhile is no reason to wait; anything else (no
  // descriptors or memory left) would only repeat at once.
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
    pollfd wake{s.wake_fd, POLLIN, 0};
    poll(&wake, 1, 100);
  }
  return -1;
}

void LocalListener::Close() {
  State& s = *state_;
  if (s.listen_fd < 0)
    return;
  close(s.listen_fd);
  s.listen_fd = -1;
  // Ours as long as we hold the name: nobody else of ours replaces it.
  struct stat now {};
  // A file replaced by a new listener has another inode and is left alone.
  if (lstat(s.path.c_str(), &now) == 0 && now.st_dev == s.file.st_dev &&
      now.st_ino == s.file.st_ino)
    unlink(s.path.c_str());
  // The name is released only after the file is gone, so the next claimant never finds it still
  // present.
  named_object::Close(&s.hold);
}

}  // namespace platform
