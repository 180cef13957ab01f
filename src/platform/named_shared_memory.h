// Named page-file-backed memory blocks (the named file-mapping service).
//
// A name exists exactly while some process holds a handle to it: the last
// close removes it, and so does the death of the last holder, however it
// died (the next look-up of the name finds nothing). An existing block always
// opens with the size it was created with. Names are private to the user:
// another user can neither see, open, create nor replace them.
//
// One object is one handle: it holds at most one view of the whole block,
// which Close (or destruction) unmaps before it lets go of the name.
//
// A child made by fork holds the handles it inherits as its own, as the
// parent goes on holding its own: closing them in either process, or the end
// of either, leaves the other's holds and names alone. The inherited views
// still show the same memory.
#ifndef PLATFORM_NAMED_SHARED_MEMORY_H_
#define PLATFORM_NAMED_SHARED_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class NamedSharedMemory {
 public:
  enum class Access { kReadWrite, kReadOnly };

  NamedSharedMemory() = default;
  ~NamedSharedMemory() { Close(); }
  NamedSharedMemory(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory& operator=(NamedSharedMemory&& other) noexcept;
  NamedSharedMemory(const NamedSharedMemory&) = delete;
  NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

  // Creates the block `name` with `size` bytes (zero-filled, memory
  // committed), or opens it when it exists already, at its own size. Sets
  // *existed to tell which happened. False when the name is empty, `size` is
  // 0, there is no room, or the name is occupied by something we refuse to
  // use. Closes a block this object held before.
  bool CreateOrOpen(const std::string& name, uint64_t size, bool* existed = nullptr);
  // (clang-format 14 garbles an enum with an attribute.)
  // clang-format off
  enum class [[nodiscard]] OpenResult {
    kOpened,
    kNotFound,  // no block of that name exists
    kFailed,    // it could not be told: no descriptor left, a look-up that
                // timed out, an object under that name that we refuse
  };
  // clang-format on
  // Opens an existing block, telling a name that does not exist from one
  // that could not be looked up.
  OpenResult TryOpen(const std::string& name);
  // Opens an existing block; false when there is none or it cannot be opened.
  bool Open(const std::string& name) { return TryOpen(name) == OpenResult::kOpened; }

  // Maps the whole block; null on failure. A view mapped before is replaced.
  void* Map(Access access);
  void Unmap();
  // Unmaps, lets go of the name (removing it when no other holder is left)
  // and closes the handle. Safe to call on a closed object.
  void Close();

  bool is_open() const { return fd_ >= 0; }
  // Whether the block has lost its name while this handle holds it: its
  // file, or the whole directory of names, was removed by hand (a held name
  // is otherwise never removed). The block stays usable through the handle,
  // but nobody can open it by its name any more. One status query.
  bool NameRemoved() const;
  // Size of the block in bytes (0 when closed).
  uint64_t size() const { return size_; }
  // The current view, or null.
  void* view() const { return view_; }

  // Whether a block of that name exists: opens it and closes it at once.
  static bool Exists(const std::string& name) { return NamedSharedMemory().Open(name); }

  // Removes the names of blocks and mutexes whose holders have all died
  // without closing them, and with them the memory they keep. Look-ups
  // already treat such names as absent; this frees them eagerly. Returns the
  // number of names removed.
  static size_t RemoveAbandonedNames();

  // The per-user directory that holds the names (for diagnostics and tests),
  // or "" when none can be had.
  static std::string NameDirectory();

  // Test seam: every directory tried for names (and for local
  // socket files) lies under `root`, so that tests of one machine never meet;
  // "" restores the system's. Not synchronised with names in use.
  static void SetNameRootForTesting(const std::string& root);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  void* view_ = nullptr;
  std::string file_;  // file name inside NameDirectory()
};

}  // namespace platform

#endif  // PLATFORM_NAMED_SHARED_MEMORY_H_
