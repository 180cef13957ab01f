/*
 * Runs a small line server on its own thread: Serve accepts one client at a time, Converse reads
 * its lines, and Answer picks each reply from scripted queues first and the module's protocol
 * second. The test thread's setters and accessors share that state with the server thread under
 * mutex_. Each new connection, ended connection and received line calls Notify, which wakes
 * WaitUntil so a test can recheck its condition.
 */
#include "fakes/fake_net_module.h"

#include <utility>

namespace fakes {
namespace {

using std::chrono::milliseconds;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

FakeNetModule::FakeNetModule(std::string address, uint16_t port)
    : address_(std::move(address)), listener_(address_, port), thread_([this]() { Serve(); }) {}

// Serve and Converse look at stop_ on every turn, and their reads time out after 20 ms and 10 ms,
// so join returns soon even while a client is still connected.
FakeNetModule::~FakeNetModule() {
  stop_ = true;
  thread_.join();
}

void FakeNetModule::SetPasswords(std::set<std::string> accepted) {
  std::lock_guard<std::mutex> lock(mutex_);
  passwords_ = std::move(accepted);
}

void FakeNetModule::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void FakeNetModule::SetInputs(const std::string& digits) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_ = digits;
}

void FakeNetModule::SetRelays(const std::string& digits) {
  std::lock_guard<std::mutex> lock(mutex_);
  relays_ = digits;
}

std::string FakeNetModule::Relays() {
  std::lock_guard<std::mutex> lock(mutex_);
  return relays_;
}

void FakeNetModule::Script(const std::string& command, std::vector<std::string> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = scripts_[command];
  for (auto& reply : replies)
    queue.push_back(std::move(reply));
}

// Converse sees the flag before its next read; Serve clears it on each new connection, so a Drop
// made while nobody is connected does not close the next client.
void FakeNetModule::Drop(bool reset) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_ = true;
  drop_reset_ = reset;
}

std::vector<std::string> FakeNetModule::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> FakeNetModule::LinesStartingWith(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (StartsWith(line, prefix))
      out.push_back(line);
  }
  return out;
}

int FakeNetModule::Connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int FakeNetModule::Disconnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnections_;
}

// Each wait lasts at most 5 ms, so a change that lands between `done` and the wait delays the
// check by no more than that; false means the deadline passed with `done` still false.
bool FakeNetModule::WaitUntil(const std::function<bool(FakeNetModule&)>& done,
                              milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // `done` reads through the accessors, which take the lock themselves, so
  // it runs between waits rather than under the lock.
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, milliseconds(5));
  }
  return true;
}

void FakeNetModule::Notify() {
  changed_.notify_all();
}

void FakeNetModule::Serve() {
  while (!stop_) {
    std::unique_ptr<platform::TcpStream> stream;
    try {
      // A null stream means the 20 ms ran out; either way the loop goes back to check stop_.
      stream = listener_.Accept(milliseconds(20));
    } catch (const platform::TcpError&) {
      continue;
    }
    if (!stream)
      continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      drop_ = false;
    }
    Notify();
    try {
      Converse(*stream);
    } catch (const platform::TcpError&) {
      // The client went away.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++disconnections_;
    }
    Notify();
  }
}

void FakeNetModule::Converse(platform::TcpStream& stream) {
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (drop_) {
        drop_ = false;
        stream.Close(drop_reset_);
        return;
      }
    }
    std::string line;
    // A false result is a read time-out; looping rechecks stop_ and drop_ between lines.
    if (!stream.ReadLine(&line, milliseconds(10)))
      continue;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      // Answer runs under the lock because it pops scripts_ and can change relays_.
      reply = Answer(line);
    }
    Notify();
    if (reply == kDrop) {
      stream.Close();
      return;
    }
    if (reply != kSilent)
      stream.WriteLn(reply);
  }
}

std::string FakeNetModule::Answer(const std::string& line) {
  // The map is walked in key order and the first matching non-empty queue wins, so scripts also
  // apply while silent; for "$KE,REL,1,0", a "$KE,REL" queue is used before "$KE,REL,1".
  for (auto& [command, queue] : scripts_) {
    if (!queue.empty() && StartsWith(line, command)) {
      std::string reply = std::move(queue.front());
      queue.pop_front();
      return reply;
    }
  }
  if (silent_)
    return kSilent;
  static const std::string kPassword = "$KE,PSW,SET,";
  static const std::string kRelay = "$KE,REL,";
  if (StartsWith(line, kPassword))
    return passwords_.count(line.substr(kPassword.size())) ? "#PSW,SET,OK" : "#PSW,SET,ERR";
  if (line == "$KE,RD,ALL")
    return "#RD," + inputs_;
  if (line == "$KE,RDR,ALL")
    return "#RDR," + relays_;
  if (StartsWith(line, kRelay)) {
    // "$KE,REL,n,d": relay n (1..4) shows digit d.
    const std::string args = line.substr(kRelay.size());
    // For "$KE,REL,3,0", args is "3,0", so relays_[2] becomes '0'.
    if (args.size() == 3 && args[0] >= '1' && args[0] <= '4' && args[1] == ',' &&
        (args[2] == '0' || args[2] == '1')) {
      relays_[static_cast<size_t>(args[0] - '1')] = args[2];
      return "#REL,OK";
    }
    return "#REL,ERR";
  }
  return "#ERR";
}

}  // namespace fakes
