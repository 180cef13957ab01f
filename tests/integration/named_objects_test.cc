// Named blocks and mutexes between real processes: names live exactly while
// someone holds them, killed holders included, and the mutex passes on when
// its owner dies. The other processes are ipc_peer instances.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peer_process.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedMutex;
using platform::NamedSharedMemory;
using ql_test::PeerProcess;

std::string UniqueName(const std::string& what) {
  static std::atomic<int> counter{0};
  std::random_device random;
  return "qltest_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(counter++) + "_" +
         std::to_string(random());
}

// Files of the name directory whose names contain `part`.
std::vector<std::string> FilesWith(const std::string& part) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(NamedSharedMemory::NameDirectory(), error)) {
    const std::string file = entry.path().filename().string();
    if (file.find(part) != std::string::npos)
      found.push_back(file);
  }
  return found;
}

const bool kSweep = [] {
  ql_test::UseOwnNameRoot();
  ql_test::ExpectNoNamesLeftAfterTest("qltest_" + std::to_string(getpid()) + "_");
  return true;
}();

// Waits until the main thread of `pid` sleeps in a futex wait, as a
// process blocked on a mutex does; false when it never did within 20 s.
bool WaitUntilBlockedOnMutex(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number && number == SYS_futex)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool BlockExists(const std::string& name) {
  NamedSharedMemory probe;
  return probe.Open(name);
}

TEST(NamedSharedMemory_Lifetime, NameLivesWhileSomeoneHoldsIt) {
  const std::string name = UniqueName("life");
  EXPECT_FALSE(BlockExists(name));

  PeerProcess a(QL_IPC_PEER);
  PeerProcess b(QL_IPC_PEER);
  EXPECT_EQ(a.Ask("shm-create " + name + " 4"), "created 4");
  EXPECT_EQ(a.Ask("shm-map rw"), "mapped");
  EXPECT_EQ(a.Ask("shm-fill 90"), "filled");
  // An existing block keeps the size it was made with.
  EXPECT_EQ(b.Ask("shm-create " + name + " 8192"), "opened 4");
  NamedSharedMemory mine;
  bool existed = false;
  ASSERT_TRUE(mine.CreateOrOpen(name, 100, &existed));
  EXPECT_TRUE(existed);
  ASSERT_NE(mine.Map(NamedSharedMemory::Access::kReadOnly), nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(mine.view())[3], 90);
  mine.Close();

  a.Kill();
  EXPECT_TRUE(BlockExists(name));  // b still holds it
  b.Kill();
  EXPECT_FALSE(BlockExists(name));
  EXPECT_TRUE(FilesWith(name).empty());
}

TEST(NamedSharedMemory_Lifetime, LastCloseRemovesTheNameAtOnce) {
  const std::string name = UniqueName("close");
  PeerProcess a(QL_IPC_PEER);
  EXPECT_EQ(a.Ask("shm-create " + name + " 4096"), "created 4096");
  EXPECT_EQ(FilesWith(name).size(), 1u);
  EXPECT_EQ(a.Ask("shm-map ro"), "mapped");
  EXPECT_EQ(a.Ask("shm-close"), "closed");
  EXPECT_TRUE(FilesWith(name).empty());
  EXPECT_EQ(a.Ask("shm-open " + name), "absent");
}

TEST(NamedSharedMemory_Lifetime, HolderKilledBetweenCreateAndMap) {
  const std::string name = UniqueName("unmapped");
  PeerProcess a(QL_IPC_PEER);
  EXPECT_EQ(a.Ask("shm-create " + name + " 65536"), "created 65536");
  a.Kill();
  EXPECT_FALSE(BlockExists(name));
  // A new block of that name is a fresh one, of its own size.
  NamedSharedMemory fresh;
  bool existed = true;
  ASSERT_TRUE(fresh.CreateOrOpen(name, 16, &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(fresh.size(), 16u);
}

TEST(NamedSharedMemory_Lifetime, AbandonedNamesAreSweptAway) {
  const std::string name = UniqueName("sweep");
  PeerProcess a(QL_IPC_PEER);
  EXPECT_EQ(a.Ask("shm-create " + name + " 1048576"), "created 1048576");
  EXPECT_EQ(FilesWith(name).size(), 1u);
  a.Kill();
  // The file of a dead holder stays until a look-up of its name or a sweep
  // (which another test process may run at any time) removes it.
  NamedSharedMemory::RemoveAbandonedNames();
  EXPECT_TRUE(FilesWith(name).empty());
}

// Runs `body` in a child made by fork and returns the child's exit status
// (body's result, 0 for true); the child ends with _exit, as a crash would,
// so only what `body` closes is closed explicitly.
template <class F>
int InChild(F&& body) {
  const pid_t child = fork();
  if (child == 0)
    _exit(body() ? 0 : 1);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child made by fork holds what it inherits as its own: its close, or its
// end, leaves the parent's names, and the parent's close leaves the
// child's; the name goes with the last of them.
TEST(NamedObjects_Fork, ParentAndChildEachHoldWhatTheyShare) {
  const std::string block_name = UniqueName("fork_block");
  const std::string mutex_name = UniqueName("fork_mutex");
  NamedSharedMemory block;
  NamedMutex mutex;
  ASSERT_TRUE(block.CreateOrOpen(block_name, 4096));
  ASSERT_NE(block.Map(NamedSharedMemory::Access::kReadWrite), nullptr);
  ASSERT_TRUE(mutex.CreateOrOpen(mutex_name));

  // The child closes both and ends.
  EXPECT_EQ(InChild([&] {
              block.Close();
              mutex.Close();
              return BlockExists(block_name) && FilesWith(mutex_name).size() == 1;
            }),
            0);
  EXPECT_TRUE(BlockExists(block_name));
  EXPECT_EQ(FilesWith(mutex_name).size(), 1u);
  EXPECT_TRUE(NamedMutex::Owns(mutex.Wait(std::chrono::seconds(5))));
  EXPECT_TRUE(mutex.Release());

  // The child ends without closing anything.
  EXPECT_EQ(InChild([] { return true; }), 0);
  EXPECT_TRUE(BlockExists(block_name));
  EXPECT_EQ(FilesWith(mutex_name).size(), 1u);

  // The parent closes while a child holds: the child keeps the name, and
  // the memory it shares with the parent's earlier view, until it lets go.
  static_cast<uint8_t*>(block.view())[7] = 77;
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    const bool ready = write(to_parent[1], "r", 1) == 1 && read(to_child[0], &go, 1) == 1;
    NamedSharedMemory again;
    const bool held = again.Open(block_name) && again.Map(NamedSharedMemory::Access::kReadOnly) &&
                      static_cast<const uint8_t*>(again.view())[7] == 77;
    again.Close();
    block.Close();
    // Closed by its last holder: gone at once.
    _exit(ready && held && !BlockExists(block_name) ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(read(to_parent[0], &ready, 1), 1);
  block.Close();
  mutex.Close();
  EXPECT_TRUE(BlockExists(block_name));
  // The mutex, held by the child alone now, is abandoned when the child
  // ends without closing it: the next look-up finds no mutex.
  ASSERT_EQ(write(to_child[1], "c", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(BlockExists(block_name));
  NamedMutex probe;
  bool existed = true;
  ASSERT_TRUE(probe.CreateOrOpen(mutex_name, &existed));
  EXPECT_FALSE(existed);
  probe.Close();
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
    close(fd);
  EXPECT_TRUE(FilesWith(block_name).empty());
  EXPECT_TRUE(FilesWith(mutex_name).empty());
}

TEST(NamedSharedMemory_Names, LongAndOddNamesWork) {
  for (const std::string& name :
       {UniqueName(std::string(300, 'L')), UniqueName("with/slash"), UniqueName("x") + " y"}) {
    NamedSharedMemory mine;
    ASSERT_TRUE(mine.CreateOrOpen(name, 32)) << name;
    PeerProcess a(QL_IPC_PEER);
    // The peer reads names as words: hand it the same name without blanks.
    if (name.find(' ') == std::string::npos) {
      EXPECT_EQ(a.Ask("shm-open " + name), "opened 32");
    }
    NamedSharedMemory same;
    EXPECT_TRUE(same.Open(name));
    EXPECT_EQ(same.size(), 32u);
  }
  // Distinct long names stay distinct.
  NamedSharedMemory one;
  NamedSharedMemory two;
  const std::string stem = UniqueName(std::string(400, 'S'));
  ASSERT_TRUE(one.CreateOrOpen(stem + "1", 8));
  bool existed = true;
  ASSERT_TRUE(two.CreateOrOpen(stem + "2", 16, &existed));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(NamedSharedMemory().CreateOrOpen("", 8));
  EXPECT_FALSE(NamedSharedMemory().CreateOrOpen(UniqueName("zero"), 0));
}

TEST(NamedSharedMemory_Access, PrivateModesAndPlantedObjectsRefused) {
  const std::string name = UniqueName("mode");
  NamedSharedMemory mine;
  ASSERT_TRUE(mine.CreateOrOpen(name, 8));
  struct stat st {};
  ASSERT_EQ(stat(NamedSharedMemory::NameDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::vector<std::string> files = FilesWith(name);
  ASSERT_EQ(files.size(), 1u);
  const fs::path file = fs::path(NamedSharedMemory::NameDirectory()) / files[0];
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  mine.Close();

  // Something else sitting under one of our names is not used.
  struct Planted {
    const char* what;
    void (*plant)(const fs::path& path);
  };
  const Planted planted[] = {
      {"readable by others",
       [](const fs::path& p) {
         FILE* f = std::fopen(p.c_str(), "w");
         std::fputs("x", f);
         std::fclose(f);
         chmod(p.c_str(), 0644);
       }},
      {"symbolic link", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const Planted& p : planted) {
    p.plant(file);
    NamedSharedMemory refused;
    EXPECT_FALSE(refused.CreateOrOpen(name, 8)) << p.what;
    // Not taken for an absent name either: what it stands for is unknown.
    EXPECT_EQ(refused.TryOpen(name), NamedSharedMemory::OpenResult::kFailed) << p.what;
    fs::remove(file);
  }
  EXPECT_EQ(NamedSharedMemory().TryOpen(name), NamedSharedMemory::OpenResult::kNotFound);
}

// Processes that create, open and close one name all the time while others
// doing the same are killed: whoever holds the block finds it under the name
// until it lets go (a name is never removed under a holder, nor a fresh block
// made beside a held one).
TEST(NamedSharedMemory_Lifetime, ContendedNameStaysWithItsHoldersWhileOthersAreKilled) {
  const std::string name = UniqueName("hammer");
  constexpr int kMs = 3000;
  std::vector<std::unique_ptr<PeerProcess>> checkers;
  for (int i = 0; i < 2; ++i) {
    checkers.push_back(std::make_unique<PeerProcess>(QL_IPC_PEER));
    checkers.back()->Send("shm-hammer " + name + " " + std::to_string(i) + " " +
                          std::to_string(kMs));
  }
  // Victims hammer too and are killed at random moments, holding the name or
  // half-way through a look-up.
  std::mt19937 random(std::random_device{}());
  std::vector<std::unique_ptr<PeerProcess>> victims(2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMs);
  int kills = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto& victim = victims[random() % victims.size()];
    if (victim) {
      victim->Kill();
      ++kills;
    }
    victim = std::make_unique<PeerProcess>(QL_IPC_PEER);
    victim->Send("shm-hammer " + name + " " + std::to_string(10 + random() % 50) + " " +
                 std::to_string(kMs));
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 2000));
  }
  victims.clear();
  EXPECT_GT(kills, 10);
  for (auto& checker : checkers) {
    std::istringstream answer(checker->ReadLine(kMs + 30000));
    std::string word;
    long rounds = 0, violations = -1, failures = -1;
    answer >> word >> rounds >> violations >> failures;
    EXPECT_EQ(word, "hammered");
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(violations, 0) << rounds << " rounds, " << failures << " failures";
  }
}

// A look-up waits only so long for a gate that stays taken (its holder
// stopped at the wrong moment): it then fails as "could not tell" instead of
// waiting on. A last close in that state lets go without removing the name,
// which the next look-up finds abandoned once the gate is free.
TEST(NamedSharedMemory_Gate, AGateThatStaysTakenFailsLookUpsInsteadOfStallingThem) {
  const std::string name = UniqueName("gate");
  NamedSharedMemory mine;
  ASSERT_TRUE(mine.CreateOrOpen(name, 8));
  const std::vector<std::string> files = FilesWith(name);
  ASSERT_EQ(files.size(), 1u);
  // A description of its own, as another process would have.
  const fs::path file = fs::path(NamedSharedMemory::NameDirectory()) / files[0];
  const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock gate {};
  gate.l_type = F_WRLCK;
  gate.l_whence = SEEK_SET;
  gate.l_start = 0;
  gate.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &gate), 0);

  const auto start = std::chrono::steady_clock::now();
  NamedSharedMemory other;
  EXPECT_EQ(other.TryOpen(name), NamedSharedMemory::OpenResult::kFailed);
  mine.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(FilesWith(name), files);

  gate.l_type = F_UNLCK;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &gate), 0);
  close(fd);
  EXPECT_EQ(NamedSharedMemory().TryOpen(name), NamedSharedMemory::OpenResult::kNotFound);
  EXPECT_EQ(FilesWith(name), std::vector<std::string>{});
}

// Another user (nobody) can neither look into nor open our names, and a
// directory planted for that user is refused. Needs root to become nobody.
TEST(NamedSharedMemory_Access, OtherUsersAreKeptOut) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  const std::string name = UniqueName("private");
  NamedSharedMemory mine;
  ASSERT_TRUE(mine.CreateOrOpen(name, 8));
  const std::string dir = NamedSharedMemory::NameDirectory();
  const std::string file = dir + "/" + FilesWith(name).at(0);
  {
    PeerProcess other(QL_IPC_PEER);
    ASSERT_EQ(other.Ask("user 65534"), "ok");
    EXPECT_EQ(other.Ask("open-path " + dir), "errno 13");
    EXPECT_EQ(other.Ask("open-path " + file), "errno 13");
    // Its own look-up goes to its own directory.
    EXPECT_EQ(other.Ask("shm-open " + name), "absent");
  }

  // nobody's directory (it has no runtime directory), planted by someone
  // else or left writable to others; under a root of the test's own, so
  // that nobody's real one, which other tests use, stays as it is.
  char root[] = "/dev/shm/ql_names_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  ASSERT_EQ(chmod(root, 0755), 0);
  const std::string shm = std::string(root) + "/dev/shm";
  fs::create_directories(shm);
  ASSERT_EQ(chmod(shm.c_str(), 01777), 0);
  const std::string their_dir = shm + "/qellumo2-" + std::to_string(nobody);
  std::error_code ignored;
  struct Case {
    uid_t owner;
    mode_t mode;
    bool usable;
  };
  for (const Case& c :
       {Case{0, 0700, false}, Case{nobody, 0777, false}, Case{nobody, 0755, true}}) {
    ASSERT_EQ(mkdir(their_dir.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(their_dir.c_str(), c.mode), 0);
    ASSERT_EQ(chown(their_dir.c_str(), c.owner, c.owner), 0);
    PeerProcess other(QL_IPC_PEER);
    ASSERT_EQ(other.Ask("root " + std::string(root)), "ok");
    ASSERT_EQ(other.Ask("user 65534"), "ok");
    EXPECT_EQ(other.Ask("shm-create " + name + " 8"), c.usable ? "created 8" : "failed")
        << c.owner << " " << c.mode;
    other.Kill();
    fs::remove_all(their_dir, ignored);
  }
  fs::remove_all(root, ignored);
}

TEST(NamedMutex_Owner, KilledOwnerHandsItToTheWaiter) {
  const std::string name = UniqueName("mutex");
  PeerProcess owner(QL_IPC_PEER);
  PeerProcess waiter(QL_IPC_PEER);
  EXPECT_EQ(owner.Ask("mutex " + name), "created");
  EXPECT_EQ(owner.Ask("mutex-wait 0"), "acquired");
  EXPECT_EQ(waiter.Ask("mutex " + name), "opened");
  EXPECT_EQ(waiter.Ask("mutex-wait 20"), "timeout");
  waiter.Send("mutex-wait 20000");
  // The owner dies while the waiter waits, not before.
  ASSERT_TRUE(WaitUntilBlockedOnMutex(waiter.pid()));
  owner.Kill();
  EXPECT_EQ(waiter.ReadLine(), "abandoned");
  // The waiter owns it and carries on; it is consistent again for others.
  NamedMutex mine;
  ASSERT_TRUE(mine.CreateOrOpen(name));
  EXPECT_EQ(mine.Wait(std::chrono::milliseconds(10)), NamedMutex::WaitResult::kTimeout);
  EXPECT_EQ(waiter.Ask("mutex-release"), "released");
  EXPECT_EQ(mine.Wait(std::chrono::milliseconds(1000)), NamedMutex::WaitResult::kAcquired);
  EXPECT_TRUE(mine.Release());
  // An owner killed while nobody waits: the next one is told too.
  PeerProcess second(QL_IPC_PEER);
  EXPECT_EQ(second.Ask("mutex " + name), "opened");
  EXPECT_EQ(second.Ask("mutex-wait 0"), "acquired");
  second.Kill();
  EXPECT_EQ(mine.Wait(std::chrono::milliseconds(1000)), NamedMutex::WaitResult::kAbandoned);
  EXPECT_TRUE(mine.Release());
  waiter.Kill();
  mine.Close();
  // Every holder gone: the name too.
  bool existed = true;
  ASSERT_TRUE(mine.CreateOrOpen(name, &existed));
  EXPECT_FALSE(existed);
}

TEST(NamedMutex_Owner, RecursiveAndOwnedByTheThread) {
  const std::string name = UniqueName("recursive");
  NamedMutex a;
  NamedMutex b;
  ASSERT_TRUE(a.CreateOrOpen(name));
  ASSERT_TRUE(b.CreateOrOpen(name));
  EXPECT_EQ(a.Wait(std::chrono::milliseconds(0)), NamedMutex::WaitResult::kAcquired);
  EXPECT_EQ(b.Wait(std::chrono::milliseconds(0)), NamedMutex::WaitResult::kAcquired);
  bool other_released = true;
  std::thread([&] { other_released = a.Release(); }).join();
  EXPECT_FALSE(other_released);
  EXPECT_TRUE(a.Release());
  EXPECT_TRUE(b.Release());
  EXPECT_FALSE(a.Release());

  // A thread that ends while it owns the mutex abandons it.
  std::thread([&] {
    EXPECT_EQ(b.Wait(std::chrono::milliseconds(0)), NamedMutex::WaitResult::kAcquired);
  }).join();
  EXPECT_EQ(a.Wait(std::chrono::milliseconds(1000)), NamedMutex::WaitResult::kAbandoned);
  EXPECT_TRUE(a.Release());
}

TEST(NamedMutex_Owner, ManyWaitersOneOwnerAtATime) {
  // Four processes and the test take turns; a killed one never blocks the rest.
  const std::string name = UniqueName("turns");
  std::vector<std::unique_ptr<PeerProcess>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<PeerProcess>(QL_IPC_PEER));
    ASSERT_NE(peers.back()->Ask("mutex " + name), "failed");
  }
  NamedMutex mine;
  ASSERT_TRUE(mine.CreateOrOpen(name));
  ASSERT_EQ(mine.Wait(std::chrono::milliseconds(0)), NamedMutex::WaitResult::kAcquired);
  for (auto& peer : peers)
    peer->Send("mutex-wait 20000");
  EXPECT_TRUE(mine.Release());
  int abandoned = 0;
  for (size_t turn = 0; turn < peers.size(); ++turn) {
    // Whoever got it answers; kill every second owner instead of releasing.
    std::string answer;
    size_t who = 0;
    for (bool found = false; !found;) {
      for (who = 0; who < peers.size() && !found; ++who) {
        if (!peers[who])
          continue;
        answer = peers[who]->ReadLine(10);
        found = answer != "<timeout>";
      }
    }
    --who;
    abandoned += answer == "abandoned";
    ASSERT_TRUE(answer == "acquired" || answer == "abandoned") << answer;
    if (turn % 2 == 0)
      peers[who].reset();
    else
      EXPECT_EQ(peers[who]->Ask("mutex-release"), "released");
    if (peers[who])
      peers[who].reset();
  }
  EXPECT_EQ(abandoned, 2);
}

// ---------------------------------------------------------------------------
// Where the names live: under a root of the test's own (the seam), the
// user's runtime directory when it is ours alone, else the shared tmpfs.

// A throwaway tree standing in for /, given to the seam; restores the system
// directory and removes the tree when done.
class TestRoot {
 public:
  TestRoot() {
    // On tmpfs, as the real places are.
    char name[] = "/dev/shm/ql_names_XXXXXX";
    if (!mkdtemp(name))
      throw std::runtime_error("mkdtemp");
    path_ = name;
    uid_ = std::to_string(geteuid());
  }
  ~TestRoot() {
    NamedSharedMemory::SetNameRootForTesting(ql_test::OwnNameRoot());
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  std::string runtime() const { return path_ + "/run/user/" + uid_; }
  std::string runtime_objects() const { return runtime() + "/qellumo2"; }
  std::string shm() const { return path_ + "/dev/shm"; }
  std::string shm_objects() const { return shm() + "/qellumo2-" + uid_; }
  const std::string& path() const { return path_; }

  void MakeDirectory(const std::string& dir, mode_t mode, uid_t owner = geteuid()) const {
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), mode), 0) << dir;
    ASSERT_EQ(chown(dir.c_str(), owner, owner), 0) << dir;
  }

 private:
  std::string path_;
  std::string uid_;
};

// What the seam's tree looks like, and the directory that must come of it.
struct LocationCase {
  const char* what;
  bool needs_root;
  std::function<void(const TestRoot&)> make;
  enum { kRuntime, kShm, kNone } chosen;
};

TEST(NamedObjects_Directory, RuntimeDirectoryWhenOursAloneElseSharedElseNoneReportedOnce) {
  const uid_t nobody = 65534;
  const std::vector<LocationCase> cases = {
      {"runtime ours, 0700", false,
       [](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0700);
         r.MakeDirectory(r.shm(), 01777);
       },
       LocationCase::kRuntime},
      {"runtime ours, shared one squatted", true,
       [&](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0700);
         r.MakeDirectory(r.shm(), 01777);
         r.MakeDirectory(r.shm_objects(), 0755, nobody);
       },
       LocationCase::kRuntime},
      {"no runtime", false, [](const TestRoot& r) { r.MakeDirectory(r.shm(), 01777); },
       LocationCase::kShm},
      {"runtime open to others", false,
       [](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0755);
         r.MakeDirectory(r.shm(), 01777);
       },
       LocationCase::kShm},
      {"runtime a symbolic link", false,
       [](const TestRoot& r) {
         r.MakeDirectory(r.path() + "/elsewhere", 0700);
         fs::create_directories(r.path() + "/run/user");
         fs::create_directory_symlink(r.path() + "/elsewhere", r.runtime());
         r.MakeDirectory(r.shm(), 01777);
       },
       LocationCase::kShm},
      {"runtime of another user", true,
       [&](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0700, nobody);
         r.MakeDirectory(r.shm(), 01777);
       },
       LocationCase::kShm},
      {"our directory in the runtime one a symbolic link", false,
       [](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0700);
         r.MakeDirectory(r.path() + "/elsewhere", 0700);
         fs::create_directory_symlink(r.path() + "/elsewhere", r.runtime_objects());
         r.MakeDirectory(r.shm(), 01777);
       },
       LocationCase::kShm},
      {"no runtime, shared one squatted", true,
       [&](const TestRoot& r) {
         r.MakeDirectory(r.shm(), 01777);
         r.MakeDirectory(r.shm_objects(), 0755, nobody);
       },
       LocationCase::kNone},
      {"runtime open to others, shared one writable by others", false,
       [](const TestRoot& r) {
         r.MakeDirectory(r.runtime(), 0777);
         r.MakeDirectory(r.shm(), 01777);
         r.MakeDirectory(r.shm_objects(), 0777);
       },
       LocationCase::kNone},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0)
      continue;
    TestRoot root;
    c.make(root);
    NamedSharedMemory::SetNameRootForTesting(root.path());
    const std::string expected = c.chosen == LocationCase::kRuntime ? root.runtime_objects()
                                 : c.chosen == LocationCase::kShm   ? root.shm_objects()
                                                                    : "";
    const std::string name = UniqueName("where");
    testing::internal::CaptureStderr();
    EXPECT_EQ(NamedSharedMemory::NameDirectory(), expected);
    NamedSharedMemory block;
    EXPECT_EQ(block.CreateOrOpen(name, 8), !expected.empty());
    EXPECT_EQ(NamedSharedMemory::NameDirectory(), expected);
    const std::string said = testing::internal::GetCapturedStderr();
    if (!expected.empty()) {
      EXPECT_EQ(said, "");
      struct stat st {};
      ASSERT_EQ(lstat(expected.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(FilesWith(name).size(), 1u);
    } else {
      // Said once, with what was wrong with each place.
      const std::string message = "out-of-process decoding is off";
      EXPECT_NE(said.find(message), std::string::npos) << said;
      EXPECT_EQ(said.find(message), said.rfind(message)) << said;
      EXPECT_NE(said.find(root.runtime()), std::string::npos) << said;
      EXPECT_NE(said.find(root.shm_objects()), std::string::npos) << said;
    }
  }
}

// The directory is removed while its descriptor is in use: the descriptor
// number handed out is never closed (another thread may be using it, and a
// reused number would send its look-ups elsewhere), and once the directory
// can be made again the number names the new one.
TEST(NamedObjects_Directory, RemovedDirectoryKeepsTheDescriptorNumberItHandedOut) {
  TestRoot root;
  root.MakeDirectory(root.runtime(), 0700);
  NamedSharedMemory::SetNameRootForTesting(root.path());
  const std::string dir = root.runtime_objects();
  {
    NamedSharedMemory first;
    ASSERT_TRUE(first.CreateOrOpen(UniqueName("first"), 8));
  }
  int number = -1;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == dir)
      number = std::stoi(entry.path().filename().string());
  }
  ASSERT_GE(number, 0);

  // Removed, and in its place something that cannot be used; there is no
  // other place either.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  { std::ofstream(dir) << "not a directory"; }
  testing::internal::CaptureStderr();
  NamedSharedMemory refused;
  EXPECT_FALSE(refused.CreateOrOpen(UniqueName("refused"), 8));
  testing::internal::GetCapturedStderr();
  EXPECT_NE(fcntl(number, F_GETFD), -1) << "the handed-out number was closed";

  ASSERT_EQ(unlink(dir.c_str()), 0);
  const std::string name = UniqueName("again");
  NamedSharedMemory again;
  ASSERT_TRUE(again.CreateOrOpen(name, 8));
  struct stat by_number {
  }, by_path{};
  ASSERT_EQ(fstat(number, &by_number), 0);
  ASSERT_EQ(stat(dir.c_str(), &by_path), 0);
  EXPECT_EQ(by_number.st_ino, by_path.st_ino);
  EXPECT_EQ(by_number.st_dev, by_path.st_dev);
  EXPECT_EQ(FilesWith(name).size(), 1u);
}

}  // namespace
