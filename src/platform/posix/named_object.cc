#include "platform/posix/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fd_io.h"

namespace platform {
namespace named_object {
namespace {

constexpr off_t kGateByte = 0;
constexpr off_t kHoldByte = 1;
// A published name can turn out stale and be removed under us; a few rounds
// settle every such race.
constexpr int kMaxRounds = 16;
// Longest name kept readable: the file name adds two bytes to it and may have
// at most 255.
constexpr size_t kMaxPlainName = 253;

// Takes (or, with F_UNLCK, gives up) a lock on `byte` without waiting.
bool Lock(int fd, short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return RetryOnEintr([&] { return fcntl(fd, F_OFD_SETLK, &lock); }) == 0;
}

void Unlock(int fd, off_t byte) {
  Lock(fd, F_UNLCK, byte);
}

// Takes the gate, waiting at most about a second. The gate is held for
// microseconds; one that stays taken (its holder stopped in a debugger, or a
// process of this user holding it on purpose) fails the look-up or close
// instead of stalling it, and callers take that as "could not tell".
bool LockGate(int fd) {
  using std::chrono::microseconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  microseconds pause(10);
  while (!Lock(fd, F_WRLCK, kGateByte)) {
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, microseconds(1000));
  }
  return true;
}

// Whether another handle holds the object. Errors count as held, so that a
// failed probe never removes a live name.
bool HeldByOthers(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kHoldByte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
    return true;
  return probe.l_type != F_UNLCK;
}

// A second open file description of the object behind `fd`, holding the
// hold lock of its own; -1 when it cannot be had.
int OpenHeldDescription(int fd) {
  char path[32];
  std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  const int other = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (other >= 0 && !Lock(other, F_RDLCK, kHoldByte)) {
    close(other);
    return -1;
  }
  return other;
}

// The descriptors of this process's open handles. A child made by fork
// shares its parent's open file descriptions, and with them their hold locks:
// a close in either process, or its end, would let go of the other's hold
// and could remove names the other still uses. So before each fork every
// handle gets a second description with a hold of its own, which the child
// puts in the handle's place: from the moment fork returns, each process
// holds its handles on its own, as each process holds its own handles. A
// handle for which that fails keeps sharing the hold in the child, and
// closing it there leaves the hold to the parent.
class OpenHandles {
 public:
  static OpenHandles& Instance() {
    static OpenHandles* handles = new OpenHandles();  // never destroyed: used at exit
    return *handles;
  }

  void Add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[fd] = Handle();
  }

  // Forgets `fd`; true when the hold behind it is this process's own to
  // release. A handle that could not be recorded counts as shared.
  bool Remove(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = handles_.find(fd);
    if (found == handles_.end())
      return false;
    const bool own = !found->second.shared;
    handles_.erase(found);
    return own;
  }

 private:
  struct Handle {
    int spare = -1;       // the child's description while a fork is under way
    bool shared = false;  // the hold is shared with the parent process
  };

  OpenHandles() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

  // The list stays locked across fork, so that the child gets it whole.
  static void BeforeFork() {
    OpenHandles& self = Instance();
    self.mutex_.lock();
    for (auto& [fd, handle] : self.handles_)
      handle.spare = OpenHeldDescription(fd);
  }
  // Its copies of the spare descriptions keep them, and their holds, alive.
  static void AfterForkInParent() {
    OpenHandles& self = Instance();
    for (auto& [fd, handle] : self.handles_) {
      if (handle.spare >= 0)
        close(handle.spare);
      handle.spare = -1;
    }
    self.mutex_.unlock();
  }
  // Only calls that are safe in a child made by fork.
  static void AfterForkInChild() {
    OpenHandles& self = Instance();
    for (auto& [fd, handle] : self.handles_) {
      handle.shared = handle.spare < 0 || dup3(handle.spare, fd, O_CLOEXEC) != fd;
      if (handle.spare >= 0)
        close(handle.spare);
      handle.spare = -1;
    }
    self.mutex_.unlock();
  }

  std::mutex mutex_;  // guards handles_
  std::map<int, Handle> handles_;
};

// Records a handle just made; a handle that cannot be recorded is closed as
// a shared one later, which is safe.
void Track(int fd) {
  try {
    OpenHandles::Instance().Add(fd);
  } catch (...) {
  }
}

// Ours, a plain file, and readable by nobody else: anything else under one of
// our names was planted and is not used.
bool Acceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

void UnlinkIfSame(int dir, const std::string& file, const struct stat& st) {
  struct stat now {};
  if (fstatat(dir, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
      now.st_ino == st.st_ino)
    unlinkat(dir, file.c_str(), 0);
}

bool Removed(int dir) {
  struct stat st {};
  return fstat(dir, &st) != 0 || st.st_nlink == 0;
}

// Where the objects may live, in the order tried: a directory of ours inside
// the runtime directory that a login session gives the user (nobody else
// can create anything there), else the shared tmpfs, where another user may
// have taken the name first. Both derive from the user id alone, so every
// process of the user, whatever its environment, tries the same list.
struct Location {
  std::string parent;
  std::string leaf;
  bool private_parent;  // the parent itself must be ours and closed to others
};

std::vector<Location> Locations(const std::string& root) {
  const std::string uid = std::to_string(geteuid());
  return {{root + "/run/user/" + uid, "qellumo2", true},
          {root + "/dev/shm", "qellumo2-" + uid, false}};
}

std::string Describe(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owned by uid " + std::to_string(st.st_uid) + ", mode " + mode;
}

// Opens `location`'s directory, making it when missing; -1 with `why` set
// when it is missing and cannot be made, or is not safely ours.
int OpenLocation(const Location& location, std::string* why) {
  const int parent = open(location.parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) {
    *why = location.parent + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (location.private_parent &&
      (fstat(parent, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
    *why = location.parent + ": not ours alone (" + Describe(st) + ")";
    close(parent);
    return -1;
  }
  const std::string path = location.parent + "/" + location.leaf;
  if (mkdirat(parent, location.leaf.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = path + ": " + std::strerror(errno);
    close(parent);
    return -1;
  }
  const int fd =
      openat(parent, location.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(parent);
  if (fd < 0) {
    *why = path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return -1;
  }
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    *why = path + ": not ours alone (" + Describe(st) + ")";
    close(fd);
    return -1;
  }
  // Ours, but listable by others: hide the names.
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    *why = path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The per-user directory, chosen and made on first use and checked every
// time it is opened. Its descriptor number, once handed out, stays open for
// the life of the process: other threads may be using it, and a closed
// number could be reused for anything else.
class Directory {
 public:
  static Directory& Instance() {
    static Directory* directory = new Directory();  // never destroyed: used at exit
    return *directory;
  }

  // The directory in use, or "" when none can be had.
  std::string Path() {
    std::lock_guard<std::mutex> lock(mutex_);
    Choose();
    return usable_ ? path_ : std::string();
  }

  // The directory's descriptor, or -1 when none can be had. `stale` names a
  // descriptor its caller found to point to a removed directory.
  int Fd(int stale = -1) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (usable_ && stale >= 0 && stale == fd_ && Removed(fd_))
      usable_ = false;
    Choose();
    return usable_ ? fd_ : -1;
  }

  void SetRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(mutex_);
    root_ = root;
    usable_ = false;
    reported_ = false;
  }

 private:
  void Choose() {
    if (usable_)
      return;
    std::string why;
    for (const Location& location : Locations(root_)) {
      std::string reason;
      const int fresh = OpenLocation(location, &reason);
      if (fresh < 0) {
        why += (why.empty() ? "" : "; ") + reason;
        continue;
      }
      if (fd_ < 0) {
        fd_ = fresh;
      } else {
        // The number handed out before now names the new directory.
        const bool moved = dup3(fresh, fd_, O_CLOEXEC) == fd_;
        close(fresh);
        if (!moved)
          return;
      }
      path_ = location.parent + "/" + location.leaf;
      usable_ = true;
      return;
    }
    // Out-of-process decoding rests on this directory and is off without it;
    // say why once, instead of at every look-up.
    if (!reported_) {
      reported_ = true;
      std::fprintf(stderr,
                   "qellumo2: no private directory for shared objects, out-of-process "
                   "decoding is off (%s)\n",
                   why.c_str());
    }
  }

  std::mutex mutex_;  // guards the members below
  std::string root_;  // prefix of every location; empty but in tests
  int fd_ = -1;       // once set, never closed
  bool usable_ = false;
  std::string path_;
  bool reported_ = false;
};

bool FillAndInit(int fd, uint64_t size, Initializer init) {
  if (fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    // Committing the memory up front turns a full file system into a failed
    // creation instead of a fault on first write; where the file system
    // cannot, a plain size has to do.
    if ((errno != EOPNOTSUPP && errno != ENOSYS) || ftruncate(fd, static_cast<off_t>(size)) != 0)
      return false;
  }
  if (!init)
    return true;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED)
    return false;
  const bool ok = init(memory, size);
  munmap(memory, size);
  return ok;
}

// One attempt at opening a published name; kNotFound also when the name was
// stale (it is removed then).
Result OpenOnce(int dir, const std::string& file, Handle* handle) {
  for (int round = 0; round < kMaxRounds; ++round) {
    const int fd = openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return errno == ENOENT ? Result::kNotFound : Result::kFailed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !Acceptable(st) || !LockGate(fd)) {
      close(fd);
      return Result::kFailed;
    }
    // Removed between our open and the gate: look the name up again.
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
      close(fd);
      continue;
    }
    if (!HeldByOthers(fd)) {
      // Every holder is gone: the name no longer exists.
      UnlinkIfSame(dir, file, st);
      close(fd);
      return Result::kNotFound;
    }
    if (!Lock(fd, F_RDLCK, kHoldByte)) {
      close(fd);
      return Result::kFailed;
    }
    Unlock(fd, kGateByte);
    Track(fd);
    handle->fd = fd;
    handle->size = static_cast<uint64_t>(st.st_size);
    handle->file = file;
    return Result::kOpened;
  }
  return Result::kFailed;
}

// An endpoint object whose server died leaves the socket file it guarded;
// removed first, while the gate keeps a new server from taking the endpoint.
void RemoveGuardedSocket(int dir, const std::string& file) {
  const std::string prefix = std::string(1, static_cast<char>(Kind::kEndpoint)) + "-";
  if (file.compare(0, prefix.size(), prefix) != 0)
    return;
  const std::string socket_file = file.substr(prefix.size());
  struct stat st {};
  if (fstatat(dir, socket_file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
    unlinkat(dir, socket_file.c_str(), 0);
}

}  // namespace

std::string FileName(Kind kind, const std::string& name) {
  std::string file(1, static_cast<char>(kind));
  if (name.size() <= kMaxPlainName &&
      name.find_first_of(std::string("/\0", 2)) == std::string::npos)
    return file + "-" + name;
  // Too long or not a valid file name: a fixed-length digest stands in for
  // it. The '#' keeps digests apart from readable names.
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
  sha256_digest(&ctx, sizeof(digest), digest);
  file += "#";
  for (uint8_t byte : digest) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02x", byte);
    file += hex;
  }
  return file;
}

Result CreateOrOpen(Kind kind,
                    const std::string& name,
                    uint64_t size,
                    Initializer init,
                    Handle* handle) {
  if (name.empty() || size == 0 || size > static_cast<uint64_t>(INT64_MAX))
    return Result::kFailed;
  const std::string file = FileName(kind, name);
  int dir = Directory::Instance().Fd();
  for (int round = 0; round < kMaxRounds && dir >= 0; ++round) {
    const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == ENOENT || Removed(dir))) {
      // The directory itself was removed: make it again.
      dir = Directory::Instance().Fd(dir);
      continue;
    }
    if (fd < 0)
      return Result::kFailed;
    // The mode must not depend on the caller's umask.
    if (fchmod(fd, 0600) != 0 || !FillAndInit(fd, size, init) || !Lock(fd, F_RDLCK, kHoldByte)) {
      close(fd);
      return Result::kFailed;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dir, file.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Track(fd);
      handle->fd = fd;
      handle->size = size;
      handle->file = file;
      return Result::kCreated;
    }
    const int error = errno;
    close(fd);
    if (error == ENOENT) {
      // The directory itself was removed: make it again.
      dir = Directory::Instance().Fd(dir);
      continue;
    }
    if (error != EEXIST)
      return Result::kFailed;
    const Result opened = OpenOnce(dir, file, handle);
    if (opened != Result::kNotFound)
      return opened;
  }
  return Result::kFailed;
}

Result Open(Kind kind, const std::string& name, Handle* handle) {
  if (name.empty())
    return Result::kFailed;
  const int dir = Directory::Instance().Fd();
  if (dir < 0)
    return Result::kFailed;
  return OpenOnce(dir, FileName(kind, name), handle);
}

void Close(Handle* handle) {
  if (handle->fd < 0)
    return;
  // Forgotten first, so that a child forked from now on does not take over
  // a handle that is going. A hold shared with another process is left to
  // it: the descriptor alone goes.
  if (!OpenHandles::Instance().Remove(handle->fd)) {
    close(handle->fd);
    *handle = Handle();
    return;
  }
  const int dir = Directory::Instance().Fd();
  struct stat st {};
  // Without the gate the name is not removed here; a later look-up finds
  // it abandoned.
  if (dir >= 0 && LockGate(handle->fd)) {
    Unlock(handle->fd, kHoldByte);
    if (fstat(handle->fd, &st) == 0 && st.st_nlink > 0 && !HeldByOthers(handle->fd))
      UnlinkIfSame(dir, handle->file, st);
    Unlock(handle->fd, kGateByte);
  } else {
    Unlock(handle->fd, kHoldByte);
  }
  close(handle->fd);
  handle->fd = -1;
  handle->size = 0;
  handle->file.clear();
}

size_t RemoveAbandoned() {
  const int dir = Directory::Instance().Fd();
  if (dir < 0)
    return 0;
  const int list_fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0)
    return 0;
  DIR* listing = fdopendir(list_fd);
  if (!listing) {
    close(list_fd);
    return 0;
  }
  size_t removed = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string file = entry->d_name;
    if (file == "." || file == "..")
      continue;
    const int fd = openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    struct stat st {};
    // A gate held by someone else means the name is busy, so not abandoned.
    if (fstat(fd, &st) == 0 && Acceptable(st) && Lock(fd, F_WRLCK, kGateByte)) {
      if (fstat(fd, &st) == 0 && st.st_nlink > 0 && !HeldByOthers(fd)) {
        RemoveGuardedSocket(dir, file);
        UnlinkIfSame(dir, file, st);
        ++removed;
      }
      Unlock(fd, kGateByte);
    }
    close(fd);
  }
  closedir(listing);
  return removed;
}

std::string DirectoryPath() {
  return Directory::Instance().Path();
}

void SetRootForTesting(const std::string& root) {
  Directory::Instance().SetRoot(root);
}

}  // namespace named_object
}  // namespace platform
