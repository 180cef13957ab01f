// A fake network I/O module for tests: a TCP server on one loopback address,
// port 5025 unless told otherwise, that speaks the password handshake and the
// three commands ("$KE,RD,ALL", "$KE,RDR,ALL", "$KE,REL,n,d"). It serves one
// connection at a time and records every line it receives.
//
// Levels are kept as the module shows them: digit '0' means level or value 1.
// Tests can refuse passwords, script the replies to a command (a reply,
// silence, or dropping the connection) and drop the connection at will.
#ifndef TESTS_FAKES_FAKE_NET_MODULE_H_
#define TESTS_FAKES_FAKE_NET_MODULE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_client.h"

namespace fakes {

class FakeNetModule {
 public:
  // Scripted replies: any other text is sent as the reply line.
  static constexpr const char* kSilent = "<silent>";  // send nothing
  static constexpr const char* kDrop = "<drop>";      // close the connection instead

  static constexpr uint16_t kPort = 5025;

  explicit FakeNetModule(std::string address, uint16_t port = kPort);
  ~FakeNetModule();
  FakeNetModule(const FakeNetModule&) = delete;
  FakeNetModule& operator=(const FakeNetModule&) = delete;

  const std::string& address() const { return address_; }

  // Passwords that the module accepts; empty accepts none.
  void SetPasswords(std::set<std::string> accepted);
  // Never answer any line (the handshake included).
  void SetSilent(bool silent);
  // Module digits of inputs 0..5 and relays 1..4 (6 and 4 characters).
  void SetInputs(const std::string& digits);
  void SetRelays(const std::string& digits);
  std::string Relays();
  // Replies for the next lines that begin with `command` ("$KE,RD,ALL",
  // "$KE,RDR,ALL", "$KE,REL", "$KE,PSW"), used before the default reply.
  void Script(const std::string& command, std::vector<std::string> replies);
  // Closes the current connection, with a reset when asked.
  void Drop(bool reset = false);

  // Every line received so far, in order, across connections.
  std::vector<std::string> Lines();
  // Lines received that begin with `prefix`.
  std::vector<std::string> LinesStartingWith(const std::string& prefix);
  int Connections();

  // Waits until `done` holds (checked after every event) or `timeout` passes.
  bool WaitUntil(const std::function<bool(FakeNetModule&)>& done,
                 std::chrono::milliseconds timeout);
  // Number of connections that ended.
  int Disconnections();

 private:
  void Serve();
  void Converse(platform::TcpStream& stream);
  // The reply to `line`, kSilent or kDrop; called with mutex_ held.
  std::string Answer(const std::string& line);
  void Notify();

  const std::string address_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};

  std::mutex mutex_;  // guards every field below
  std::condition_variable changed_;
  std::set<std::string> passwords_;
  bool silent_ = false;
  std::string inputs_ = "111111";
  std::string relays_ = "1111";
  std::map<std::string, std::deque<std::string>> scripts_;
  std::vector<std::string> lines_;
  int connections_ = 0;
  int disconnections_ = 0;
  bool drop_ = false;
  bool drop_reset_ = false;

  std::thread thread_;  // last: starts once every field above exists
};

}  // namespace fakes

#endif  // TESTS_FAKES_FAKE_NET_MODULE_H_
