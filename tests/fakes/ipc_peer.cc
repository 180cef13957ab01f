// Another process for the shared-object tests: holds blocks and mutexes,
// hammers a name, and plays the server's side of a channel, one command line
// at a time, each answered with one line. Ends at "quit", at the end of its input, or when
// killed.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "oop/object_names.h"
#include "oop/served_channel.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"

namespace {

using platform::NamedMutex;
using platform::NamedSharedMemory;

const char* WaitText(NamedMutex::WaitResult result) {
  switch (result) {
    case NamedMutex::WaitResult::kAcquired:
      return "acquired";
    case NamedMutex::WaitResult::kAbandoned:
      return "abandoned";
    case NamedMutex::WaitResult::kTimeout:
      return "timeout";
    default:
      return "failed";
  }
}

// Creates or opens `name` over and over for `ms` milliseconds, holding it a
// moment each time with a token of its own in its slot of the block. While it
// holds the block, the name must lead to that very block: a second look-up
// that finds nothing, or a block without the token, is a violation. Answers
// "hammered <rounds> <violations> <failures>" (failures: a creation or
// look-up that gave up).
std::string Hammer(const std::string& name, uint32_t slot, int ms) {
  constexpr uint64_t kSize = 64 * sizeof(uint64_t);
  std::mt19937_64 random(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  long rounds = 0;
  long violations = 0;
  long failures = 0;
  for (slot %= 64; std::chrono::steady_clock::now() < end; ++rounds) {
    NamedSharedMemory held;
    if (!held.CreateOrOpen(name, kSize) || held.size() < kSize ||
        !held.Map(NamedSharedMemory::Access::kReadWrite)) {
      ++failures;
      continue;
    }
    const uint64_t token = random() | 1;
    static_cast<volatile uint64_t*>(held.view())[slot] = token;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20));
    NamedSharedMemory again;
    const NamedSharedMemory::OpenResult found = again.TryOpen(name);
    if (found == NamedSharedMemory::OpenResult::kFailed) {
      ++failures;
    } else if (found == NamedSharedMemory::OpenResult::kNotFound || again.size() < kSize ||
               !again.Map(NamedSharedMemory::Access::kReadOnly) ||
               static_cast<const volatile uint64_t*>(again.view())[slot] != token) {
      ++violations;
    }
  }
  return "hammered " + std::to_string(rounds) + " " + std::to_string(violations) + " " +
         std::to_string(failures);
}

bool BecomeUser(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

}  // namespace

int main() {
  // A test's own tree for the names, when it has one.
  if (const char* root = std::getenv("QL_TEST_NAME_ROOT"))
    platform::NamedSharedMemory::SetNameRootForTesting(root);
  rpc::InitObjectNames();
  NamedSharedMemory block;
  NamedMutex mutex;
  std::unique_ptr<rpc::ServedChannel> channel;
  uint8_t* request = nullptr;

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::ostringstream out;
    if (command == "user") {
      uid_t uid = 0;
      in >> uid;
      out << (BecomeUser(uid) ? "ok" : "failed");
    } else if (command == "root") {
      std::string root;
      in >> root;
      platform::NamedSharedMemory::SetNameRootForTesting(root);
      out << "ok";
    } else if (command == "shm-create") {
      std::string name;
      uint64_t size = 0;
      in >> name >> size;
      bool existed = false;
      if (block.CreateOrOpen(name, size, &existed))
        out << (existed ? "opened " : "created ") << block.size();
      else
        out << "failed";
    } else if (command == "shm-open") {
      std::string name;
      in >> name;
      if (block.Open(name))
        out << "opened " << block.size();
      else
        out << "absent";
    } else if (command == "shm-map") {
      std::string access;
      in >> access;
      out << (block.Map(access == "ro" ? NamedSharedMemory::Access::kReadOnly
                                       : NamedSharedMemory::Access::kReadWrite)
                  ? "mapped"
                  : "failed");
    } else if (command == "shm-fill") {
      int value = 0;
      in >> value;
      if (block.view())
        std::memset(block.view(), value, block.size());
      out << (block.view() ? "filled" : "failed");
    } else if (command == "shm-get") {
      uint64_t offset = 0;
      in >> offset;
      if (block.view() && offset < block.size())
        out << "byte " << int{static_cast<const uint8_t*>(block.view())[offset]};
      else
        out << "failed";
    } else if (command == "shm-close") {
      block.Close();
      out << "closed";
    } else if (command == "shm-hammer") {
      std::string name;
      uint32_t slot = 0;
      int ms = 0;
      in >> name >> slot >> ms;
      out << Hammer(name, slot, ms);
    } else if (command == "open-path") {
      // A plain open of any path, to show what the file system allows.
      std::string path;
      in >> path;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      out << (fd >= 0 ? "ok" : "errno " + std::to_string(errno));
      if (fd >= 0)
        close(fd);
    } else if (command == "mutex") {
      std::string name;
      in >> name;
      bool existed = false;
      if (mutex.CreateOrOpen(name, &existed))
        out << (existed ? "opened" : "created");
      else
        out << "failed";
    } else if (command == "mutex-wait") {
      int ms = 0;
      in >> ms;
      out << WaitText(mutex.Wait(std::chrono::milliseconds(ms)));
    } else if (command == "mutex-release") {
      out << (mutex.Release() ? "released" : "failed");
    } else if (command == "chan") {
      std::string name;
      in >> name;
      channel = std::make_unique<rpc::ServedChannel>(name);
      out << (channel->usable() ? "usable" : "unusable");
    } else if (command == "chan-find") {
      uint64_t size = 0;
      request = channel ? channel->FindRequest(&size) : nullptr;
      if (request)
        out << "request " << size << " " << int{request[0]};
      else
        out << "none";
    } else if (command == "chan-reply") {
      uint32_t size = 0;
      int value = 0;
      in >> size >> value;
      uint8_t* reply = channel ? channel->GetReplyBuffer(size) : nullptr;
      if (reply) {
        std::memset(reply, value, size);
        out << (reply == request ? "in-place" : "new");
      } else {
        out << "failed";
      }
    } else if (command == "chan-redirect") {
      uint64_t tid = 0;
      in >> tid;
      if (channel)
        channel->RedirectToThread(tid);
      out << "redirected";
    } else if (command == "chan-close") {
      channel.reset();
      out << "closed";
    } else if (command == "quit") {
      return 0;
    } else {
      out << "unknown";
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
