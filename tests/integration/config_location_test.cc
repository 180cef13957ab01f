// The reader takes QelLumo2.ini from the directory of the host executable,
// not from the current directory.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs the program through a shell after changing into cwd, gathers all its standard output in
// 512-byte chunks, and expects the shell to exit with status 0. Both paths go inside single
// quotes, so they must not contain a single quote themselves.
std::string RunProbe(const fs::path& program, const fs::path& cwd) {
  const std::string command = "cd '" + cwd.string() + "' && '" + program.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
    out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

TEST(ConfigLocation_HostDirectory, ReadFromExecutableDirectoryNotCwd) {
  // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable array
  // and not a string literal.
  char name[] = "/tmp/ql_cfg_XXXXXX";
  const fs::path root = mkdtemp(name);
  const fs::path host_dir = root / "host";
  const fs::path other_dir = root / "elsewhere";
  fs::create_directories(host_dir);
  fs::create_directories(other_dir);
  fs::copy_file(CONFIG_PROBE_PATH, host_dir / "probe");
  // The host copy uses CRLF line ends and spaces around the second equals sign, and the other
  // directory holds a different init_type, so reading the wrong file shows up as 5 instead of 3.
  std::ofstream(host_dir / "QelLumo2.ini") << "init_type=3\r\nMAX_DECODERS_INTEL = 9\r\n";
  std::ofstream(other_dir / "QelLumo2.ini") << "init_type=5\n";

  EXPECT_EQ(RunProbe(host_dir / "probe", other_dir),
            (host_dir / "QelLumo2.ini").string() + "\n3 0 0 1 0 0 0 0 9\n");

  // With the host file gone, the probe still reports the host path and falls back to defaults (1
  // first, 0 last) rather than using the other directory's file.
  fs::remove(host_dir / "QelLumo2.ini");
  EXPECT_EQ(RunProbe(host_dir / "probe", other_dir),
            (host_dir / "QelLumo2.ini").string() + "\n1 0 0 1 0 0 0 0 0\n");
  fs::remove_all(root);
}

}  // namespace
