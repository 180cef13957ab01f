/*
 * Gives each scenario its own temporary root, holding a "host" directory (a copy of the host
 * program plus any libraries and ini added) and an empty "cwd" directory. Run starts the host
 * through the shell with "cwd" as its working directory, merges stderr into stdout and splits the
 * output into lines. FakeLog and FilesIn read back what was left in the host directory. The
 * destructor deletes the whole root.
 */
#include "host_scenario.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace ql_test {
namespace {

// Wraps text in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A trailing newline adds no empty last line, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace

HostScenario::HostScenario(const std::string& host_name, const fs::path& host_program) {
  std::string pattern = (fs::temp_directory_path() / "ql_front_XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, so pattern then names the created directory.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  dir_ = root_ / "host";
  fs::create_directories(dir_);
  fs::create_directories(root_ / "cwd");
  host_ = dir_ / host_name;
  fs::copy_file(host_program, host_);
}

HostScenario::~HostScenario() {
  std::error_code ignored;
  // Uses the error_code overload so cleanup in a destructor never throws.
  fs::remove_all(root_, ignored);
}

void HostScenario::Add(const fs::path& file, const fs::path& subdir) {
  const fs::path target = dir_ / subdir;
  fs::create_directories(target);
  fs::copy_file(file, target / file.filename(), fs::copy_options::overwrite_existing);
}

fs::path HostScenario::FakeFile(const std::string& variant) {
  // Returns the first .so that directory iteration yields, and that order is unspecified.
  for (const auto& entry : fs::directory_iterator(fs::path(QL_FAKE_DIR) / variant)) {
    if (entry.path().extension() == ".so")
      return entry.path();
  }
  throw std::runtime_error("no fake back end " + variant);
}

void HostScenario::AddFake(const std::string& variant, const fs::path& subdir) {
  Add(FakeFile(variant), subdir);
}

void HostScenario::WriteIni(const std::string& text) const {
  std::ofstream(dir_ / "QelLumo2.ini", std::ios::binary) << text;
}

HostScenario::Result HostScenario::Run(const std::vector<std::string>& args) const {
  std::string command = "cd " + Quote((root_ / "cwd").string()) + " && " + Quote(host_.string());
  for (const std::string& arg : args)
    command += " " + Quote(arg);
  command += " 2>&1";
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  // If popen fails, the result keeps exit_code -1 and has no lines.
  if (!pipe)
    return result;
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
    out.append(buffer, n);
  const int status = pclose(pipe);
  // A host ended by a signal reports -1, the same as a failed launch.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.lines = Lines(out);
  return result;
}

std::vector<std::string> HostScenario::FakeLog() const {
  return Lines(ReadAll(dir_ / "fake_backend.log"));
}

std::vector<std::string> HostScenario::FilesIn(const fs::path& subdir) const {
  std::vector<std::string> names;
  std::error_code error;
  // A missing subdir sets error, which ends the loop with an empty list.
  for (fs::directory_iterator it(dir_ / subdir, error), end; !error && it != end; ++it) {
    if (it->is_regular_file())
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ql_test
