// Hosts that work out of process and fork, with the real front library,
// software back end and server: a child that ends (having used the
// library or not) and a parent that daemonises. Neither process's end may
// take the other's registration; the server stays while either lives; the
// survivor's decoders keep working and its next decoder finds the same
// server; decoders made before the fork fail in the child without touching
// the parent's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "oop_support.h"
#include "peer_process.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"
#include "qellumo2/decoder_api.h"

namespace ql_test {
namespace {

using platform::NamedMutex;
using platform::NamedSharedMemory;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kH264 = std::string(QL_TEST_DATA_DIR) + "/video/baseline_320x240_10f.h264";

struct Decoded {
  int status = 1;
  int pictures = -1;
  std::string hash;
};

// "decode <i> <status> <pictures> <hash>", with or without "child " before.
Decoded ParseDecode(const std::string& line) {
  std::istringstream in(line.rfind("child ", 0) == 0 ? line.substr(6) : line);
  std::string word;
  size_t index = 0;
  Decoded decoded;
  in >> word >> index >> decoded.status >> decoded.pictures >> decoded.hash;
  return decoded;
}

// Runs `body` on the registry of `dir` while owning its mutex.
template <class F>
bool WithRegistry(const fs::path& dir, F&& body) {
  NamedMutex mutex;
  NamedSharedMemory registry;
  if (!mutex.CreateOrOpen(rpc::MutexName(PartsOf(dir))) ||
      !NamedMutex::Owns(mutex.Wait(std::chrono::seconds(10))))
    return false;
  const bool mapped = registry.Open(rpc::ClientRegistryName(PartsOf(dir))) &&
                      registry.Map(NamedSharedMemory::Access::kReadWrite);
  if (mapped)
    body(static_cast<uint8_t*>(registry.view()), registry.size());
  mutex.Release();
  return mapped;
}

// Registry entries of `dir` whose client block exists: the clients the
// server counts as alive.
int LiveClients(const fs::path& dir) {
  int live = 0;
  WithRegistry(dir, [&](uint8_t* view, uint64_t size) {
    const uint32_t count = rpc::RegisteredClientCount(view, size);
    std::string name;
    for (uint32_t i = 0; i < count; ++i) {
      if (rpc::RegisteredClientName(view, size, i, &name) && NamedSharedMemory::Exists(name))
        ++live;
    }
  });
  return live;
}

// Waits until the server of `dir` has looked at its clients `sweeps` times:
// each time it drops an entry planted here for a client that is gone. An
// idle server without a live client ends after its second look, so it
// cannot take a third. False when an entry stays (no server looks).
bool WaitForClientSweeps(const fs::path& dir, int sweeps) {
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    const std::string gone = "lumo2_client_sm_qltest_gone_" + std::to_string(sweep);
    bool appended = false;
    WithRegistry(dir, [&](uint8_t* view, uint64_t size) {
      appended = rpc::AppendClient(view, size, gone) == rpc::RegisterResult::kRegistered;
    });
    if (!appended)
      return false;
    bool dropped = false;
    for (int i = 0; i < 500 && !dropped; ++i) {
      std::this_thread::sleep_for(milliseconds(20));
      WithRegistry(dir, [&](uint8_t* view, uint64_t size) {
        dropped = true;
        std::string name;
        for (uint32_t e = 0; e < rpc::RegisteredClientCount(view, size); ++e) {
          if (rpc::RegisteredClientName(view, size, e, &name) && name == gone)
            dropped = false;
        }
      });
    }
    if (!dropped)
      return false;
  }
  return true;
}

// A process of a host that this process became the parent of: waited for,
// or killed and reaped on the way out of a failed test.
class Orphan {
 public:
  explicit Orphan(pid_t pid) : pid_(pid) {}
  ~Orphan() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Orphan(const Orphan&) = delete;
  Orphan& operator=(const Orphan&) = delete;

  // Its wait status once it has ended; -1 when it has not within a minute
  // (it is killed then).
  int Wait() {
    int status = -1;
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_;
};

// ---------------------------------------------------------------------------

struct ChildCase {
  const char* name;
  std::string script;  // what the child does before exit(0)
};

// The parent keeps its decoder over the fork; the child ends. The parent
// stays registered and served by the same server, also once it has no
// decoder open (an unregistered host's server ends then), and its next
// decoder starts no server.
TEST(OopFork_Child, AChildThatEndsLeavesItsParentRegisteredAndServed) {
  const std::vector<ChildCase> cases = {
      {"ends_at_once", ""},
      {"uses_the_parents_decoder_then_its_own",
       "decode 0 " + kH264 + ",release 0,get 100,decode 1 " + kH264 + ",release 1"},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostScenario scenario("fork_host", QL_FORK_HOST);
    EndServersOnExit end_servers(scenario.dir());
    AddOutOfProcess(scenario);
    PeerProcess host((scenario.dir() / "fork_host").string());
    ASSERT_EQ(host.Ask("get 100"), "get 0");
    const pid_t server = WaitForOneServer(scenario.dir());
    ASSERT_GT(server, 0);
    const Decoded first = ParseDecode(host.Ask("decode 0 " + kH264));
    ASSERT_EQ(first.status, DEC_OK);
    ASSERT_GT(first.pictures, 0);

    host.Send("child " + c.script);
    Lines child;
    for (std::string line = host.ReadLine(60000); line.rfind("child-exit", 0) != 0;
         line = host.ReadLine(60000)) {
      ASSERT_TRUE(line != "<eof>" && line != "<timeout>") << line;
      child.push_back(line);
    }
    if (!c.script.empty()) {
      ASSERT_EQ(child.size(), 5u) << testing::PrintToString(child);
      // The parent's decoder fails in the child, sending nothing.
      EXPECT_EQ(ParseDecode(child[0]).status, DEC_ERR_FAILED) << child[0];
      EXPECT_EQ(ParseDecode(child[0]).pictures, 0) << child[0];
      EXPECT_EQ(child[1], "child release 0");
      // Its own decodes the same pictures.
      EXPECT_EQ(child[2], "child get 1");
      const Decoded own = ParseDecode(child[3]);
      EXPECT_EQ(own.status, DEC_OK) << child[3];
      EXPECT_EQ(own.pictures, first.pictures);
      EXPECT_EQ(own.hash, first.hash);
    }
    EXPECT_EQ(LiveClients(scenario.dir()), 1) << "the parent lost its registration";

    // The parent's decoder is untouched.
    const Decoded again = ParseDecode(host.Ask("decode 0 " + kH264));
    EXPECT_EQ(again.status, DEC_OK);
    EXPECT_EQ(again.pictures, first.pictures);
    EXPECT_EQ(again.hash, first.hash);
    EXPECT_EQ(host.Ask("release 0"), "release 0");

    // No decoder open: the registered parent alone keeps the server.
    EXPECT_TRUE(WaitForClientSweeps(scenario.dir(), 3)) << "the server ended";
    EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});
    EXPECT_EQ(host.Ask("get 100"), "get 1");
    EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});
    const Decoded next = ParseDecode(host.Ask("decode 1 " + kH264));
    EXPECT_EQ(next.status, DEC_OK);
    EXPECT_EQ(next.hash, first.hash);
    EXPECT_EQ(host.Ask("release 1"), "release 1");

    const int status = host.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectCleanEnd(scenario.dir());
  }
}

// The parent forks and ends at once, holding a decoder; the child lives on
// as the host. The child stays registered and served by the same server,
// the inherited decoder fails in it, its own work, and its next decoder
// after an idle while starts no server.
TEST(OopFork_Daemon, AParentThatEndsLeavesItsChildRegisteredAndServed) {
  HostScenario scenario("fork_host", QL_FORK_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  PeerProcess host((scenario.dir() / "fork_host").string());
  ASSERT_EQ(host.Ask("get 100"), "get 0");
  const pid_t server = WaitForOneServer(scenario.dir());
  ASSERT_GT(server, 0);
  const Decoded first = ParseDecode(host.Ask("decode 0 " + kH264));
  ASSERT_EQ(first.status, DEC_OK);
  ASSERT_EQ(host.Ask("release 0"), "release 0");
  ASSERT_EQ(host.Ask("get 100"), "get 1");

  const std::string daemon_line = host.Ask("daemonise");
  ASSERT_EQ(daemon_line.rfind("daemon ", 0), 0u) << daemon_line;
  // The daemon, orphaned, is this process's child now: it is reaped here.
  Orphan daemon(static_cast<pid_t>(std::stol(daemon_line.substr(7))));
  const int parent_status = host.Wait(10000);
  EXPECT_TRUE(WIFEXITED(parent_status) && WEXITSTATUS(parent_status) == 0) << parent_status;
  EXPECT_EQ(LiveClients(scenario.dir()), 1) << "the child lost its registration";

  // The decoder made before the fork fails in the child; freeing it there
  // lets the server let go of it.
  EXPECT_EQ(ParseDecode(host.Ask("decode 1 " + kH264)).status, DEC_ERR_FAILED);
  EXPECT_EQ(host.Ask("release 1"), "release 1");
  EXPECT_EQ(host.Ask("get 100"), "get 2");
  const Decoded own = ParseDecode(host.Ask("decode 2 " + kH264));
  EXPECT_EQ(own.status, DEC_OK);
  EXPECT_EQ(own.hash, first.hash);
  EXPECT_EQ(host.Ask("release 2"), "release 2");
  EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});

  EXPECT_TRUE(WaitForClientSweeps(scenario.dir(), 3)) << "the server ended";
  EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});
  EXPECT_EQ(host.Ask("get 100"), "get 3");
  EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});
  const Decoded next = ParseDecode(host.Ask("decode 3 " + kH264));
  EXPECT_EQ(next.status, DEC_OK);
  EXPECT_EQ(next.hash, first.hash);
  EXPECT_EQ(host.Ask("release 3"), "release 3");

  host.Send("quit");
  const int status = daemon.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectCleanEnd(scenario.dir());
}

// In process too, the decoder made before the fork is the parent's: the
// child's calls on it fail and its release there frees nothing, while the
// parent's decoder goes on as before; the child's own decoder works.
TEST(Fork_InProcess, AChildCannotUseItsParentsDecoder) {
  HostScenario scenario("fork_host", QL_FORK_HOST);
  scenario.AddFront();
  scenario.Add(QL_REAL_DEFAULT_LIB);
  PeerProcess host((scenario.dir() / "fork_host").string());
  ASSERT_EQ(host.Ask("get 100"), "get 0");
  const Decoded first = ParseDecode(host.Ask("decode 0 " + kH264));
  ASSERT_EQ(first.status, DEC_OK);
  ASSERT_GT(first.pictures, 0);
  host.Send("child decode 0 " + kH264 + ",release 0,get 100,decode 1 " + kH264 + ",release 1");
  Lines child;
  for (int i = 0; i < 5; ++i)
    child.push_back(host.ReadLine(60000));
  EXPECT_EQ(ParseDecode(child[0]).status, DEC_ERR_FAILED) << child[0];
  EXPECT_EQ(ParseDecode(child[0]).pictures, 0) << child[0];
  EXPECT_EQ(child[1], "child release 0");
  EXPECT_EQ(child[2], "child get 1");
  EXPECT_EQ(ParseDecode(child[3]).status, DEC_OK) << child[3];
  EXPECT_EQ(ParseDecode(child[3]).hash, first.hash) << child[3];
  EXPECT_EQ(host.ReadLine(60000), "child-exit 0");
  const Decoded again = ParseDecode(host.Ask("decode 0 " + kH264));
  EXPECT_EQ(again.status, DEC_OK);
  EXPECT_EQ(again.hash, first.hash);
  EXPECT_EQ(host.Ask("release 0"), "release 0");
  const int status = host.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  CheckSanitizerReports();
}

const bool kPrepared = [] {
  PrepareOutOfProcessTests();
  return true;
}();

}  // namespace
}  // namespace ql_test
