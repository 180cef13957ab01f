// The server link of a host (link_host) copied into a directory of its own
// with a fake decoding server beside it. Names derive from that directory,
// so no two tests meet. Every started server is killed by its id and
// reaped, and no name of the directory is left behind.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "peer_process.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"
#include "platform/user_name.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedMutex;
using platform::NamedSharedMemory;
using ql_test::PeerProcess;

constexpr char kServer64[] = "QelLumo2RPCServer_64.exe";
constexpr char kServer[] = "QelLumo2RPCServer.exe";
// Pauses and time-outs of the link run this many times faster; the 150
// polls still leave a loaded machine 750 ms to start the fake server.
constexpr int kDivisor = 20;

// One log line of the fake server, as key=value fields.
using ServerStart = std::map<std::string, std::string>;

class ServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Servers whose host ended become ours to reap.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string pattern = (fs::temp_directory_path() / "ql_link_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::copy_file(QL_LINK_HOST, dir_ / "host");
    parts_ = rpc::MakeObjectNameParts(platform::UserName(), dir_.string() + "/", nullptr);
  }

  void TearDown() override {
    host_.reset();
    for (const ServerStart& start : Starts()) {
      const pid_t pid = std::stoi(start.at("pid"));
      kill(pid, SIGKILL);
      // Ours when its host has ended; otherwise the host reaped it.
      waitpid(pid, nullptr, 0);
      for (int i = 0; i < 500 && ql_test::ProcessExists(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(ql_test::ProcessExists(pid)) << "server " << pid << " not reaped";
    }
    registry_.Close();
    NamedSharedMemory::RemoveAbandonedNames();
    EXPECT_TRUE(NamesLeft().empty()) << NamesLeft();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void AddServer(const char* file_name) { fs::copy_file(QL_FAKE_SERVER, dir_ / file_name); }

  void StartHost(const std::string& server_mode) {
    host_ = std::make_unique<PeerProcess>(
        (dir_ / "host").string(), std::vector<std::string>{std::to_string(kDivisor)},
        std::vector<std::pair<std::string, std::string>>{{"QL_FAKE_SERVER", server_mode}});
  }

  std::vector<ServerStart> Starts() const {
    std::vector<ServerStart> starts;
    std::ifstream log(dir_ / "server_log.txt");
    for (std::string line; std::getline(log, line);) {
      ServerStart fields;
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        fields[word.substr(0, eq)] = word.substr(eq + 1);
      }
      starts.push_back(fields);
    }
    return starts;
  }

  // Holds the registry of the host's directory, so that it outlives the host.
  uint8_t* HoldRegistry() {
    EXPECT_TRUE(registry_.CreateOrOpen(rpc::ClientRegistryName(parts_), rpc::kClientRegistrySize));
    return static_cast<uint8_t*>(registry_.Map(NamedSharedMemory::Access::kReadWrite));
  }

  std::string NamesLeft() const {
    std::string left;
    const std::string mark = "_" + std::to_string(parts_.directory_hash) + "_";
    for (const auto& entry : fs::directory_iterator(NamedSharedMemory::NameDirectory())) {
      const std::string file = entry.path().filename().string();
      if (file.find(mark) != std::string::npos)
        left += file + " ";
    }
    return left;
  }

  bool Exists(const std::string& name) const {
    NamedSharedMemory probe;
    return probe.Open(name);
  }

  fs::path dir_;
  rpc::ObjectNameParts parts_;
  std::unique_ptr<PeerProcess> host_;
  NamedSharedMemory registry_;
};

uint32_t RegistryCount(const uint8_t* view) {
  uint32_t count;
  std::memcpy(&count, view + rpc::kClientCountOffset, 4);
  return count;
}

TEST_F(ServerLinkTest, ConnectRegistersStartsAndWaitsForTheServer) {
  AddServer(kServer64);
  AddServer(kServer);
  uint8_t* registry = HoldRegistry();
  ASSERT_NE(registry, nullptr);
  StartHost("ready");
  const std::string leaked = host_->Ask("leak");
  const std::string answer = host_->Ask("connect 1");
  ASSERT_EQ(answer.substr(0, 12), "connected 1 ") << answer;
  const std::string client_name = answer.substr(12);
  EXPECT_EQ(client_name.rfind("lumo2_client_sm_" + std::to_string(parts_.user_name_hash) + "_" +
                                  std::to_string(parts_.directory_hash) + "_",
                              0),
            0u);

  EXPECT_EQ(RegistryCount(registry), 1u);
  std::string entry;
  ASSERT_TRUE(rpc::RegisteredClientName(registry, registry_.size(), 0, &entry));
  EXPECT_EQ(entry, client_name);
  EXPECT_TRUE(Exists(client_name));
  EXPECT_TRUE(Exists(rpc::ServerBlockName(parts_)));

  // The server: the 64-bit file, no arguments, its own session, nothing
  // inherited from the careless host, and it reads the host's entry.
  const std::vector<ServerStart> starts = Starts();
  ASSERT_EQ(starts.size(), 1u) << leaked;
  EXPECT_EQ(starts[0].at("name"), kServer64);
  EXPECT_EQ(starts[0].at("args"), "0");
  EXPECT_EQ(starts[0].at("own_session"), "1");
  EXPECT_EQ(starts[0].at("null_io"), "1");
  EXPECT_EQ(starts[0].at("fds"), "none") << leaked;
  EXPECT_EQ(starts[0].at("clients"), "1");
  EXPECT_EQ(starts[0].at("last"), client_name);

  // Dropping the link ends the sign of life; the entry stays.
  EXPECT_EQ(host_->Ask("drop"), "dropped");
  EXPECT_FALSE(Exists(client_name));
  EXPECT_EQ(RegistryCount(registry), 1u);
}

TEST_F(ServerLinkTest, ServerFileChoice) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // files beside the host
    bool directory_64;                 // the 64-bit name is a directory
    std::string launched;              // "0" or the file that ran
  };
  const Case cases[] = {
      {"both", {kServer64, kServer}, false, kServer64},
      {"only plain", {kServer}, false, kServer},
      {"only 64-bit", {kServer64}, false, kServer64},
      {"none", {}, false, "0"},
      {"64-bit name is a directory", {kServer}, true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* file : {kServer64, kServer})
      fs::remove_all(dir_ / file);
    for (const std::string& file : c.present)
      AddServer(file.c_str());
    if (c.directory_64)
      fs::create_directory(dir_ / kServer64);
    const size_t before = Starts().size();
    StartHost("exit");
    EXPECT_EQ(host_->Ask("launch"), c.launched == "0" ? "launch 0" : "launch 1");
    host_->Finish();
    if (c.launched == "0")
      continue;
    for (int i = 0; i < 500 && Starts().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Starts().size(), before + 1);
    EXPECT_EQ(Starts().back().at("name"), c.launched);
  }
}

TEST_F(ServerLinkTest, ServerThatExitsIsReapedByTheHost) {
  AddServer(kServer);
  StartHost("exit");
  EXPECT_EQ(host_->Ask("launch"), "launch 1");
  for (int i = 0; i < 500 && Starts().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Starts().size(), 1u);
  const pid_t pid = std::stoi(Starts()[0].at("pid"));
  // The host still runs: the child must not stay behind as a zombie.
  for (int i = 0; i < 500 && ql_test::ProcessExists(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ql_test::ProcessExists(pid));
  EXPECT_EQ(host_->Ask("leak").substr(0, 7), "leaked ");  // the host is alive
}

TEST_F(ServerLinkTest, ServerThatNeverComesGivesUpAfterItsPolls) {
  AddServer(kServer64);
  StartHost("never");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 0 ");
  // 150 polls, each with a pause of 100 ms / kDivisor after its probe.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(150 * 100 / kDivisor));
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(ServerLinkTest, RegistryRefusesThe257thClient) {
  AddServer(kServer64);
  uint8_t* registry = HoldRegistry();
  ASSERT_NE(registry, nullptr);
  for (uint32_t i = 0; i < 255; ++i)
    ASSERT_EQ(rpc::AppendClient(registry, registry_.size(), "other" + std::to_string(i)),
              rpc::RegisterResult::kRegistered);
  StartHost("ready");
  // The 256th fits.
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 1 ");
  EXPECT_EQ(RegistryCount(registry), 256u);
  host_->Finish();
  // The 257th is refused, changes nothing and starts no server.
  const std::vector<uint8_t> before(registry, registry + registry_.size());
  const size_t starts = Starts().size();
  StartHost("ready");
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 0 ");
  EXPECT_TRUE(std::equal(before.begin(), before.end(), registry));
  EXPECT_EQ(Starts().size(), starts);
}

TEST_F(ServerLinkTest, MutexHeldElsewhereOrAbandoned) {
  AddServer(kServer64);
  uint8_t* registry = HoldRegistry();
  ASSERT_NE(registry, nullptr);
  NamedMutex mutex;
  ASSERT_TRUE(mutex.CreateOrOpen(rpc::MutexName(parts_)));
  ASSERT_EQ(mutex.Wait(std::chrono::milliseconds(0)), NamedMutex::WaitResult::kAcquired);
  // Held throughout the 15 waits: nothing registered, no server started.
  StartHost("ready");
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 0 ");
  EXPECT_EQ(RegistryCount(registry), 0u);
  EXPECT_TRUE(Starts().empty());
  host_->Finish();
  mutex.Release();

  // An owner that died holding it does not stand in the way.
  {
    PeerProcess owner(QL_IPC_PEER);
    ASSERT_EQ(owner.Ask("mutex " + rpc::MutexName(parts_)), "opened");
    ASSERT_EQ(owner.Ask("mutex-wait 0"), "acquired");
  }
  StartHost("ready");
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 1 ");
  EXPECT_EQ(RegistryCount(registry), 1u);
}

TEST_F(ServerLinkTest, EnsureStartsAServerOnlyWhenNoneAnswers) {
  AddServer(kServer64);
  StartHost("ready");
  EXPECT_EQ(host_->Ask("connect 0").substr(0, 12), "connected 1 ");
  EXPECT_EQ(host_->Ask("ensure"), "ensure 1");
  EXPECT_EQ(Starts().size(), 1u);
  // The server goes away: the next ensure starts another and waits for it.
  const pid_t first = std::stoi(Starts()[0].at("pid"));
  kill(first, SIGKILL);
  for (int i = 0; i < 500 && ql_test::ProcessExists(first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(host_->Ask("ensure"), "ensure 1");
  EXPECT_EQ(Starts().size(), 2u);
  // Without a link there is nothing to ensure.
  EXPECT_EQ(host_->Ask("drop"), "dropped");
  EXPECT_EQ(host_->Ask("ensure"), "ensure 0");
}

}  // namespace
