/*
 * Supports tests that run the decoding server out of process. A global test environment makes the
 * test process a child subreaper and points sanitizer logs of every later child at a
 * world-writable temporary directory, which CheckSanitizerReports scans and empties. Server
 * processes are found by scanning /proc, either by their exe link matching the server file of a
 * host directory or by stat name and parent once they have become this process's children.
 * Waiting, killing and reaping build on those scans, and ExpectCleanEnd adds checks that no named
 * objects, zombies or reports remain.
 */
#include "oop_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/named_shared_memory.h"
#include "platform/user_name.h"

namespace ql_test {
namespace {

// A function-local static, so the path exists before SetUp runs; it stays empty when SetUp could
// not make the directory, and an empty path turns report checks off.
fs::path& ReportDirectory() {
  static fs::path dir;
  return dir;
}

void AppendOption(const char* variable, const std::string& option) {
  const char* old = std::getenv(variable);
  // Sanitizer options are colon-separated: "detect_leaks=1" plus "log_path=/tmp/d/report" becomes
  // "detect_leaks=1:log_path=/tmp/d/report", while an unset or empty variable yields the option
  // alone.
  const std::string value = old && *old ? std::string(old) + ":" + option : option;
  setenv(variable, value.c_str(), 1);
}

// Fields of /proc/<pid>/stat: the name in brackets, the state, the parent.
bool ReadStat(pid_t pid, std::string* name, char* state, pid_t* parent) {
  // The process may end while this reads.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  close(fd);
  if (n <= 0)
    return false;
  const std::string text(buffer, static_cast<size_t>(n));
  // The name may itself contain parentheses or spaces, so it runs from the first '(' to the last
  // ')', and state and parent are read after the last one.
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos)
    return false;
  *name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  long ppid = 0;
  rest >> *state >> ppid;
  *parent = static_cast<pid_t>(ppid);
  return true;
}

std::vector<pid_t> AllPids() {
  std::vector<pid_t> pids;
  std::error_code error;
  // The error_code overload makes an unreadable /proc give an empty list instead of throwing.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries are processes; entries such as "self" are skipped.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

}  // namespace

rpc::ObjectNameParts PartsOf(const fs::path& dir) {
  return rpc::MakeObjectNameParts(platform::UserName(), dir.string() + "/", nullptr);
}

namespace {

class OutOfProcessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Servers orphaned by their host's end are re-parented here, which ServerChildren and
    // ReapEndedServers rely on.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string pattern = (fs::temp_directory_path() / "ql_oop_reports_XXXXXX").string();
    // On failure no sanitizer options are set and report checks stay off.
    if (!mkdtemp(pattern.data()))
      return;
    // Processes of another user write their reports here too.
    chmod(pattern.c_str(), 01777);
    ReportDirectory() = pattern;
    const std::string log = "log_path=" + pattern + "/report";
    AppendOption("ASAN_OPTIONS", log);
    AppendOption("UBSAN_OPTIONS", log);
  }
  void TearDown() override {
    // A last scan catches reports of processes that ended after the last test's own check.
    CheckSanitizerReports();
    std::error_code ignored;
    if (!ReportDirectory().empty())
      fs::remove_all(ReportDirectory(), ignored);
  }
};

}  // namespace

void PrepareOutOfProcessTests() {
  ::testing::AddGlobalTestEnvironment(new OutOfProcessEnvironment);
}

void CheckSanitizerReports() {
  if (ReportDirectory().empty())
    return;
  std::error_code error;
  // A child that a threaded host made by fork is told, at its leak check,
  // about the threads it did not inherit; that alone is no finding.
  const std::regex fork_notice(
      "==[0-9]+==Running thread [0-9]+ was not suspended\\. False leaks are possible\\.\\s*");
  for (const auto& entry : fs::directory_iterator(ReportDirectory(), error)) {
    const std::string report = ReadAll(entry.path());
    if (!std::regex_match(report, fork_notice))
      ADD_FAILURE() << "sanitizer report " << entry.path() << ":\n" << report;
    // Removed whether or not it failed, so each report fails only one check.
    fs::remove(entry.path(), error);
  }
}

void AddOutOfProcess(HostScenario& scenario, const std::string& extra_ini) {
  scenario.WriteIni("rpc_process=1\n" + extra_ini);
  scenario.AddFront();
  scenario.Add(QL_REAL_DEFAULT_LIB);
  scenario.Add(QL_SERVER);
}

std::vector<pid_t> ServerPids(const fs::path& dir) {
  const fs::path server = dir / kServerFile;
  std::vector<pid_t> pids;
  for (pid_t pid : AllPids()) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // Processes whose exe link cannot be read, such as those of other users or already exiting,
    // are skipped.
    if (!error && exe == server)
      pids.push_back(pid);
  }
  return pids;
}

namespace {

// Servers that are this process's children (their host ended first), in any
// state: one that is ending shows neither its file nor yet its zombie.
std::vector<pid_t> ServerChildren(bool zombies_only) {
  // A process's name is its file name cut to 15 characters.
  const std::string server_name = std::string(kServerFile).substr(0, 15);
  std::vector<pid_t> children;
  for (pid_t pid : AllPids()) {
    std::string name;
    char state = 0;
    pid_t parent = 0;
    if (ReadStat(pid, &name, &state, &parent) && parent == getpid() && name == server_name &&
        (!zombies_only || state == 'Z'))
      children.push_back(pid);
  }
  return children;
}

}  // namespace

void ReapEndedServers() {
  // WNOHANG keeps a child that is not yet a zombie from blocking the loop.
  for (pid_t pid : ServerChildren(true))
    waitpid(pid, nullptr, WNOHANG);
}

bool WaitForServersToEnd(const fs::path& dir, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ReapEndedServers();
    // Both scans are needed: an exiting server loses its exe link before it is a zombie, and the
    // children scan still sees it until it is reaped.
    if (ServerPids(dir).empty() && ServerChildren(false).empty())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void KillServers(const fs::path& dir) {
  for (pid_t pid : ServerPids(dir))
    kill(pid, SIGKILL);
  // kill only sends the signal; the wait reaps our children and lets the processes disappear, and
  // its time-out result is ignored.
  WaitForServersToEnd(dir, std::chrono::seconds(10));
}

EndServersOnExit::~EndServersOnExit() {
  KillServers(dir_);
  // Runs after the servers are gone, so names they held count as abandoned.
  platform::NamedSharedMemory::RemoveAbandonedNames();
}

std::vector<pid_t> Zombies(pid_t parent) {
  std::vector<pid_t> zombies;
  for (pid_t pid : AllPids()) {
    std::string name;
    char state = 0;
    pid_t ppid = 0;
    if (ReadStat(pid, &name, &state, &ppid) && ppid == parent && state == 'Z')
      zombies.push_back(pid);
  }
  return zombies;
}

std::vector<std::string> NamesOf(const fs::path& dir, const fs::path& object_directory) {
  const rpc::ObjectNameParts parts = PartsOf(dir);
  // With a directory hash of 42 the mark is "_42_".
  const std::string hash_mark = "_" + std::to_string(parts.directory_hash) + "_";
  // Channel names carry the host's sanitised path instead.
  const std::string channel_mark = rpc::Sanitized(dir.string() + "/");
  std::vector<std::string> names;
  std::error_code error;
  const fs::path objects = object_directory.empty()
                               ? fs::path(platform::NamedSharedMemory::NameDirectory())
                               : object_directory;
  for (const auto& entry : fs::directory_iterator(objects, error)) {
    const std::string file = entry.path().filename().string();
    if (file.find(hash_mark) != std::string::npos || file.find(channel_mark) != std::string::npos)
      names.push_back(file);
  }
  return names;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

pid_t WaitForOneServer(const fs::path& dir) {
  const std::string server_block = rpc::ServerBlockName(PartsOf(dir));
  // 500 polls of 20 ms give about 10 s.
  for (int i = 0; i < 500; ++i) {
    const std::vector<pid_t> pids = ServerPids(dir);
    platform::NamedSharedMemory probe;
    // Requires the server block too, so a server still starting up is not returned.
    if (!pids.empty() && probe.Open(server_block))
      return pids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

void ExpectCleanEnd(const fs::path& dir) {
  // Waits first, then kills any survivor so the name, zombie and report checks and later tests are
  // not disturbed.
  EXPECT_TRUE(WaitForServersToEnd(dir, std::chrono::seconds(10))) << "the server did not end";
  KillServers(dir);
  EXPECT_EQ(NamesOf(dir), std::vector<std::string>{});
  EXPECT_EQ(Zombies(getpid()), std::vector<pid_t>{});
  CheckSanitizerReports();
}

}  // namespace ql_test
