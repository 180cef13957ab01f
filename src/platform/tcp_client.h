// TCP stream with line-oriented text I/O (the network-client service).
//
// TcpClient follows the client the DIO code was written against: settings
// first (Host, Port, ConnectTimeout, ReadTimeout), then Connect, WriteLn and
// ReadLn. Lines are ASCII: WriteLn appends CR LF, ReadLn reads up to LF and
// drops one CR before it. A broken or closed connection raises TcpError;
// a read time-out does not (ReadLn then returns an empty line).
#ifndef PLATFORM_TCP_CLIENT_H_
#define PLATFORM_TCP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class TcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connected socket with a receive buffer. Not thread-safe: one thread
// uses a stream at a time.
class TcpStream {
 public:
  // Longest line ReadLine accepts; a longer one raises TcpError, so a peer
  // cannot make us buffer without bound.
  static constexpr size_t kMaxLineLength = 16384;

  // Takes ownership of a connected socket descriptor.
  explicit TcpStream(int fd);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Sends all of `bytes`. Raises TcpError when the connection is closed or
  // broken. Never raises SIGPIPE.
  void Write(std::string_view bytes);
  // Sends `text` followed by CR LF.
  void WriteLn(std::string_view text);

  // Reads one line (without LF and a CR before it) into *line. Returns false
  // when no whole line came within `timeout`; received bytes of an unfinished
  // line stay buffered for the next call. Raises TcpError when the peer has
  // closed the connection (and no whole line is buffered) or it broke.
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);

  // Probe: false once the peer has closed (and nothing is left to read) or the
  // stream was closed here; raises TcpError when the socket reports an error.
  bool Connected();

  // Closes the socket; with `reset` the peer sees a reset instead of an
  // orderly end. Later calls raise TcpError (Connected answers false).
  void Close(bool reset = false);

 private:
  // Reads what the socket holds, waiting until `deadline`; returns false on
  // time-out. Sets peer_closed_ at end of stream.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_;
  bool peer_closed_ = false;
  std::string buffer_;
};

// The client of one remote endpoint. Connect may be called again after
// Disconnect; every call on a client that is not connected raises TcpError,
// except Connected and Disconnect.
class TcpClient {
 public:
  TcpClient();
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void SetHost(std::string host) { host_ = std::move(host); }
  void SetPort(uint16_t port) { port_ = port; }
  void SetConnectTimeout(std::chrono::milliseconds t) { connect_timeout_ = t; }
  void SetReadTimeout(std::chrono::milliseconds t) { read_timeout_ = t; }

  // Connects to Host:Port (Host is a dotted IPv4 address). Raises TcpError when
  // no connection comes about within ConnectTimeout (refused, unreachable,
  // timed out, bad host text).
  void Connect();
  // True while connected; raises TcpError when the connection broke.
  bool Connected();
  void WriteLn(std::string_view text);
  // One line, or an empty line when none arrives within ReadTimeout.
  std::string ReadLn();
  // Closes the connection, if any. Never raises.
  void Disconnect() noexcept;

 private:
  TcpStream& Stream();

  std::string host_;
  uint16_t port_ = 0;
  std::chrono::milliseconds connect_timeout_{0};
  std::chrono::milliseconds read_timeout_{0};
  std::unique_ptr<TcpStream> stream_;
};

// A listening socket; test programs use it for fake network devices.
class TcpListener {
 public:
  // Binds `host` (dotted IPv4) and `port` with address reuse and listens.
  // Raises TcpError when that fails.
  TcpListener(const std::string& host, uint16_t port, int backlog = 8);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // The next connection, or null when none came within `timeout`.
  std::unique_ptr<TcpStream> Accept(std::chrono::milliseconds timeout);

 private:
  int fd_;
};

}  // namespace platform

#endif  // PLATFORM_TCP_CLIENT_H_
