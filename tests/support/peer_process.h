// A helper program run as a child process and driven one line at a time:
// each request line gets one answer line. The test that starts it ends it by
// its id and reaps it.
#ifndef TESTS_SUPPORT_PEER_PROCESS_H_
#define TESTS_SUPPORT_PEER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ql_test {

class PeerProcess {
 public:
  // Starts `program` with `args` and, added to the environment, `env`.
  PeerProcess(const std::string& program,
              const std::vector<std::string>& args = {},
              const std::vector<std::pair<std::string, std::string>>& env = {});
  // Kills the process if it still runs, and reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Its input is a socket sent to with MSG_NOSIGNAL: a line to a process
  // that died is lost instead of raising SIGPIPE here.
  void Send(const std::string& line);
  // The next answer line; "<timeout>" after `timeout_ms`, "<eof>" when the
  // process closed its output. With 0, a line already written is returned.
  std::string ReadLine(int timeout_ms = 30000);
  std::string Ask(const std::string& line) {
    Send(line);
    return ReadLine();
  }

  // SIGKILL, then reap.
  void Kill();
  // Closes its input, waits for it to end and returns its wait status.
  int Finish();
  // Waits up to `timeout_ms` for it to end on its own and returns its wait
  // status; -1 after killing it at the time-out. Its output stays readable.
  int Wait(int timeout_ms);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

// Whether process `pid` exists, as a zombie included.
bool ProcessExists(pid_t pid);

// After the test, once every peer is gone: removes the names that killed
// holders left and fails when a name containing `mark` is still there.
void ExpectNoNamesLeftAfterTest(const std::string& mark);

// Gives this test program a tree of its own standing in for / for named
// objects (the user's runtime directory and the shared tmpfs under it), so
// that other runs on the machine never meet its names. Peers started after
// the program's set-up use it too (ipc_peer reads kNameRootVariable). Made
// at set-up and removed at the end; call it before ExpectNoNamesLeftAfterTest
// so that the sweep looks there.
inline constexpr char kNameRootVariable[] = "QL_TEST_NAME_ROOT";
void UseOwnNameRoot();
// That tree; "" before set-up or without UseOwnNameRoot.
const std::string& OwnNameRoot();

}  // namespace ql_test

#endif  // TESTS_SUPPORT_PEER_PROCESS_H_
