/*
 * Tests ProcessDirectory, ProcessDirectoryW, ProcessPathParts and ProcessPathPartsW against the
 * test's own process and against children spawned from copies of /bin/sleep placed in scratch
 * directories. Expected values for the own process come from /proc/self/exe, and every directory
 * result ends in a slash. Each child test declares ScratchDir before Sleeper, so reverse
 * destruction kills and reaps the child before its directory is removed. The failure tests expect
 * empty text, false, and outputs left as they were.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "decoder_interface/process_directory.h"

extern char** environ;

namespace decoders_base {
namespace {

namespace fs = std::filesystem;

// A child process running a copy of /bin/sleep from a chosen place.
class Sleeper {
 public:
  // The argument 30 keeps the child alive well past any test; the destructor ends it sooner.
  explicit Sleeper(const fs::path& program) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // SIGKILL cannot be caught, and the waitpid reaps the child so no zombie is left behind.
  ~Sleeper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/ql_proc_XXXXXX";
    // mkdtemp fills in the XXXXXX of the local buffer in place, and path_ keeps its own copy.
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The absolute path of the running test binary, resolved through its /proc link.
fs::path OwnExecutable() {
  return fs::read_symlink("/proc/self/exe");
}

TEST(ProcessDirectory_OwnProcess, DirectoryOfTheExecutableWithSlash) {
  const std::string dir = ProcessDirectory(getpid());
  // For an executable at /opt/tests/unit_tests, the expected result is "/opt/tests/".
  EXPECT_EQ(dir, OwnExecutable().parent_path().string() + "/");

  std::string directory, file_name;
  ASSERT_TRUE(ProcessPathParts(getpid(), &directory, &file_name));
  EXPECT_EQ(directory, dir);
  EXPECT_EQ(file_name, OwnExecutable().filename().string());

  std::wstring wdirectory, wfile_name;
  ASSERT_TRUE(ProcessPathPartsW(getpid(), &wdirectory, &wfile_name));
  EXPECT_EQ(wdirectory, OwnExecutable().parent_path().wstring() + L"/");
  EXPECT_EQ(wfile_name, OwnExecutable().filename().wstring());
  EXPECT_EQ(ProcessDirectoryW(getpid()), wdirectory);
}

TEST(ProcessDirectory_ChildProcess, NameKeepsItsExtension) {
  ScratchDir scratch;
  // The ".bin" extension must come back as part of file_name and must not be cut off.
  const fs::path program = scratch.path() / "host.bin";
  fs::copy_file("/bin/sleep", program);
  Sleeper child(program);
  // posix_spawn returns once the child has been exec'd.
  EXPECT_EQ(ProcessDirectory(child.pid()), scratch.path().string() + "/");
  std::string directory, file_name;
  ASSERT_TRUE(ProcessPathParts(child.pid(), &directory, &file_name));
  EXPECT_EQ(directory, scratch.path().string() + "/");
  EXPECT_EQ(file_name, "host.bin");
}

TEST(ProcessDirectory_ChildProcess, NonAsciiPathInWideForm) {
  ScratchDir scratch;
  // Both the directory and the file name hold two-byte UTF-8 characters, so the wide forms must
  // decode them to single code points.
  const fs::path dir = scratch.path() /
                       "K\xC3\xBC"
                       "che";  // "Küche" in UTF-8
  fs::create_directory(dir);
  fs::copy_file("/bin/sleep", dir / "h\xC3\xB6st");
  Sleeper child(dir / "h\xC3\xB6st");
  std::wstring wdirectory, wfile_name;
  ASSERT_TRUE(ProcessPathPartsW(child.pid(), &wdirectory, &wfile_name));
  EXPECT_EQ(wfile_name, L"h\u00F6st");
  EXPECT_EQ(wdirectory.substr(wdirectory.size() - 7), L"/K\u00FCche/");
}

TEST(ProcessDirectory_Failures, MissingProcessLeavesOutputsUnchanged) {
  // This value lies above the largest pid Linux hands out, so no process has it.
  const uint32_t no_such_pid = 0x7FFFFFF0u;
  EXPECT_EQ(ProcessDirectory(no_such_pid), "");
  EXPECT_EQ(ProcessDirectoryW(no_such_pid), L"");
  std::string directory = "keep", file_name = "keep too";
  EXPECT_FALSE(ProcessPathParts(no_such_pid, &directory, &file_name));
  EXPECT_EQ(directory, "keep");
  EXPECT_EQ(file_name, "keep too");
  std::wstring wdirectory = L"keep";
  std::wstring wfile_name;
  // Only wdirectory starts with a value to keep, so only it is checked afterwards.
  EXPECT_FALSE(ProcessPathPartsW(no_such_pid, &wdirectory, &wfile_name));
  EXPECT_EQ(wdirectory, L"keep");
}

TEST(ProcessDirectory_Failures, DeletedImageGivesEmptyText) {
  ScratchDir scratch;
  const fs::path program = scratch.path() / "gone";
  fs::copy_file("/bin/sleep", program);
  Sleeper child(program);
  // With the image removed while the child runs, the child's executable link points at a deleted
  // file, and the result must be empty.
  fs::remove(program);
  EXPECT_EQ(ProcessDirectory(child.pid()), "");
}

TEST(ProcessDirectory_Failures, DirectoryLongerThanAPartGivesEmptyText) {
  ScratchDir scratch;
  fs::path dir = scratch.path();
  // Adding 50-character segments until the path passes 260 characters keeps each segment short
  // enough to create, while the whole directory is too long to be returned.
  while (dir.string().size() <= 260)
    dir /= std::string(50, 'd');
  fs::create_directories(dir);
  fs::copy_file("/bin/sleep", dir / "host");
  Sleeper child(dir / "host");
  EXPECT_EQ(ProcessDirectory(child.pid()), "");
  std::string directory, file_name;
  EXPECT_FALSE(ProcessPathParts(child.pid(), &directory, &file_name));
}

}  // namespace
}  // namespace decoders_base
