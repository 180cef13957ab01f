// Named objects as files in a private per-user tmpfs directory (the user's
// runtime directory, else the shared tmpfs; see Locations), with the
// lifetime of the names they stand in for. Shared by the named-memory and
// named-mutex services.
//
// Each handle is its own open file description (OFD) holding a read lock on
// byte 1 ("hold") for as long as it is open; the kernel drops it when the
// process dies. Look-ups take a short write lock on byte 0 ("gate") and treat
// a file that nobody holds as absent, removing it; one that cannot have the
// gate within about a second fails. A new object is sized, initialised and
// held before its name is published. A child made by fork takes over each
// handle with a description and a hold of its own, made before the fork, so
// that no process lets go of another's hold.
#ifndef PLATFORM_POSIX_NAMED_OBJECT_H_
#define PLATFORM_POSIX_NAMED_OBJECT_H_

#include <cstdint>
#include <string>

namespace platform {
namespace named_object {

// Kinds live in separate name spaces. An endpoint object is held by the
// listener at a local socket file and is named after that file in the
// directory, which the removal of an abandoned one takes along.
enum class Kind : char { kMemory = 's', kMutex = 'm', kEndpoint = 'e' };

// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] Result { kCreated, kOpened, kNotFound, kFailed };
// clang-format on

struct Handle {
  int fd = -1;
  uint64_t size = 0;
  std::string file;  // file name in the directory
};

// Called with a read-write mapping of a new object before it is published;
// returns false to abandon the creation.
using Initializer = bool (*)(void* memory, uint64_t size);

std::string FileName(Kind kind, const std::string& name);

Result CreateOrOpen(Kind kind,
                    const std::string& name,
                    uint64_t size,
                    Initializer init,
                    Handle* handle);
Result Open(Kind kind, const std::string& name, Handle* handle);
// Lets go of the name (removing it when no other holder is left) and closes
// the descriptor. Views must be unmapped first.
void Close(Handle* handle);

size_t RemoveAbandoned();
// The directory that holds the objects, or "" when none can be had.
std::string DirectoryPath();
// Test seam: every location tried lies under `root` ("" restores the
// system's); a directory chosen before is given up.
void SetRootForTesting(const std::string& root);

}  // namespace named_object
}  // namespace platform

#endif  // PLATFORM_POSIX_NAMED_OBJECT_H_
