// One scenario of a host process: a private directory holding a copy of the
// test host, its own QelLumo2.ini and the libraries it should find.
#ifndef TESTS_INTEGRATION_HOST_SCENARIO_H_
#define TESTS_INTEGRATION_HOST_SCENARIO_H_

#include <filesystem>
#include <string>
#include <vector>

namespace ql_test {

namespace fs = std::filesystem;

class HostScenario {
 public:
  // `host_name`: file name of the host executable in the scenario.
  explicit HostScenario(const std::string& host_name = "host",
                        const fs::path& host_program = QL_TEST_HOST);
  ~HostScenario();
  HostScenario(const HostScenario&) = delete;
  HostScenario& operator=(const HostScenario&) = delete;

  // The directory of the host executable.
  const fs::path& dir() const { return dir_; }

  // Copies a file into the host directory (or `subdir` below it).
  void Add(const fs::path& file, const fs::path& subdir = {});
  void AddFront(const fs::path& subdir = {}) { Add(QL_FRONT_LIB, subdir); }
  // The fake back end `variant` (a directory under the fakes output).
  void AddFake(const std::string& variant, const fs::path& subdir = {});
  // Path of a fake variant's library, to place while a host runs.
  static fs::path FakeFile(const std::string& variant);

  void WriteIni(const std::string& text) const;

  struct Result {
    int exit_code = -1;
    std::vector<std::string> lines;
  };
  // Runs the host from another working directory and collects its output.
  Result Run(const std::vector<std::string>& args) const;

  // Lines the fake back ends appended, in call order.
  std::vector<std::string> FakeLog() const;
  // Names of the regular files in dir()/subdir, sorted; empty when absent.
  std::vector<std::string> FilesIn(const fs::path& subdir) const;

 private:
  fs::path root_;
  fs::path dir_;
  fs::path host_;
};

// Reads a whole file.
std::string ReadAll(const fs::path& path);

}  // namespace ql_test

#endif  // TESTS_INTEGRATION_HOST_SCENARIO_H_
