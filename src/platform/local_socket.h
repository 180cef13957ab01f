// Stream sockets between processes of one user on this machine, at socket
// files in the user's private object directory (the one named shared memory
// and named mutexes live in), where nobody else can bind or replace them.
// Descriptors are close-on-exec; nothing here raises SIGPIPE. The bytes on a
// connection go through fd_io.h.
#ifndef PLATFORM_LOCAL_SOCKET_H_
#define PLATFORM_LOCAL_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// How long a socket file's name in the private directory may be, in bytes;
// 0 when the user has no such directory.
size_t LocalSocketNameRoom();

// Connects a blocking socket to the socket file `file_name`; `timeout`
// bounds the connect (a full backlog) and stays as the socket's send and
// receive time-out. The descriptor, or -1 with errno set.
int ConnectLocalSocket(const std::string& file_name, std::chrono::milliseconds timeout);

// The effective user id of the calling process.
uint32_t OwnUserId();
// The user the peer of a connected local socket runs as; false when the
// kernel does not say.
bool PeerUserId(int fd, uint32_t* uid);

// Sets how long a blocking send and receive may wait (0: no limit).
void SetSocketTimeouts(int fd, std::chrono::milliseconds send, std::chrono::milliseconds receive);
// Sends what fits without waiting; for a last word before a close.
void SendWithoutWaiting(int fd, const void* data, size_t size);
// Ends both directions at once: the peer and any thread blocked on `fd` in
// this process see the end. The descriptor stays open.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

// A listening socket at a socket file of the private directory. While it
// listens it holds the file's name as a named object, so a socket file
// found at the path when Listen starts is one that a listener which died
// left, and is replaced; a live listener is never taken over. Wake and
// the accepted descriptors may be used from any thread; the rest belongs to
// one thread.
class LocalListener {
 public:
  // (clang-format 14 garbles an enum with an attribute.)
  // clang-format off
  enum class [[nodiscard]] ListenResult { kOk, kTaken, kFailed };
  enum class [[nodiscard]] WaitResult { kConnection, kWoken };
  // clang-format on

  LocalListener();
  ~LocalListener();  // Closes.
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // kTaken: another listener of ours holds `file_name`; kFailed: no
  // directory, socket, wake event or memory.
  ListenResult Listen(const std::string& file_name);

  // Waits until a connection is waiting or Wake was called (a wake-up is
  // used up by the wait that reports it).
  WaitResult Wait();
  // Ends a Wait in progress, or the next one.
  void Wake();

  // Takes one waiting connection as a blocking descriptor; -1 when there is
  // none. A failure that would only repeat at once (no descriptors or
  // memory left) waits a little first, or until woken.
  int Accept();

  // Stops listening and removes the socket file while it is still ours.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform

#endif  // PLATFORM_LOCAL_SOCKET_H_
