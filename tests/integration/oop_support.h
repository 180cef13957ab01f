// Helpers of the out-of-process tests: host directories that work out of
// process, the decoding servers they start, zombies, names left behind and
// sanitizer reports of child processes.
#ifndef TESTS_INTEGRATION_OOP_SUPPORT_H_
#define TESTS_INTEGRATION_OOP_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host_scenario.h"
#include "oop/object_names.h"

namespace ql_test {

inline constexpr char kServerFile[] = "QelLumo2RPCServer_64.exe";

// The name parts of a host in `dir` run by this process's user.
rpc::ObjectNameParts PartsOf(const fs::path& dir);

// Once the tests start, makes the test process the reaper of servers whose
// host has ended, and sends the sanitizer reports of every process it starts
// into a directory of its own (CheckSanitizerReports looks at it; it is
// looked at again and removed at the end). Call once, before main.
void PrepareOutOfProcessTests();
// Fails the test for every sanitizer report written so far.
void CheckSanitizerReports();

// Sets up `scenario` to decode out of process with the real libraries and
// server: rpc_process=1 (and `extra_ini` lines), the front library, the
// software back end and the server beside the host.
void AddOutOfProcess(HostScenario& scenario, const std::string& extra_ini = "");

// Processes running the server file of `dir`.
std::vector<pid_t> ServerPids(const fs::path& dir);
// Reaps the servers that became this process's children and have ended.
void ReapEndedServers();
// Waits until no server of `dir` runs (reaping them); false on time-out.
bool WaitForServersToEnd(const fs::path& dir, std::chrono::milliseconds timeout);
// Kills every server of `dir` and reaps those that are ours.
void KillServers(const fs::path& dir);
// Kills, on every way out of a test (a failed assertion included), the
// servers of `dir` still running, reaps them and removes the names they
// left, so that one failed test does not fail the next.
class EndServersOnExit {
 public:
  explicit EndServersOnExit(fs::path dir) : dir_(std::move(dir)) {}
  ~EndServersOnExit();
  EndServersOnExit(const EndServersOnExit&) = delete;
  EndServersOnExit& operator=(const EndServersOnExit&) = delete;

 private:
  fs::path dir_;
};

// The pid of a server of `dir` that serves (its server block is there),
// waiting up to 10 s for one; -1 when none does.
pid_t WaitForOneServer(const fs::path& dir);

// Children of `parent` that are zombies.
std::vector<pid_t> Zombies(pid_t parent);

// The named objects that belong to a host in `dir` (its registry, mutex,
// server block, client blocks and channel blocks), without any clean-up: in
// this user's object directory, or in `object_directory`.
std::vector<std::string> NamesOf(const fs::path& dir, const fs::path& object_directory = {});

// What every test checks once its hosts are gone: the servers of `dir`
// end, no name of it is left, no zombie, no sanitizer report.
void ExpectCleanEnd(const fs::path& dir);

// Steady-clock time in nanoseconds, as the stress host reports it.
int64_t NowNs();

}  // namespace ql_test

#endif  // TESTS_INTEGRATION_OOP_SUPPORT_H_
