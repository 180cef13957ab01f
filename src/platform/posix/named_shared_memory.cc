/*
 * Wraps the named-object service as a shared memory segment. CreateOrOpen or TryOpen gets a held
 * descriptor with its size and file name, Map puts one shared view of the whole object in place,
 * and Close unmaps before handing the descriptor back so the name can be let go. fd_, size_, view_
 * and file_ always change together, and an fd_ of -1 means nothing is open. Each opening call
 * first closes whatever was held.
 */
#include "platform/named_shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "platform/posix/named_object.h"

namespace platform {
namespace {

using named_object::Kind;
using named_object::Result;

}  // namespace

NamedSharedMemory::NamedSharedMemory(NamedSharedMemory&& other) noexcept {
  *this = std::move(other);
}

// Close runs first so this object's held name and view are let go before other's are taken over.
// Other is left in the closed state (fd -1, size 0, no view, empty file), so its own Close does
// nothing.
NamedSharedMemory& NamedSharedMemory::operator=(NamedSharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    view_ = std::exchange(other.view_, nullptr);
    file_ = std::move(other.file_);
    // A moved-from string is only valid with unspecified contents, so it is emptied on purpose.
    other.file_.clear();
  }
  return *this;
}

// No initialiser is passed, so nothing is written into a new object before it is published. When
// asked for, *existed tells an existing name (kOpened) from one made now (kCreated).
bool NamedSharedMemory::CreateOrOpen(const std::string& name, uint64_t size, bool* existed) {
  Close();
  named_object::Handle handle;
  const Result result = named_object::CreateOrOpen(Kind::kMemory, name, size, nullptr, &handle);
  if (result != Result::kCreated && result != Result::kOpened)
    return false;
  fd_ = handle.fd;
  size_ = handle.size;
  file_ = std::move(handle.file);
  if (existed)
    *existed = result == Result::kOpened;
  return true;
}

NamedSharedMemory::OpenResult NamedSharedMemory::TryOpen(const std::string& name) {
  Close();
  named_object::Handle handle;
  const Result result = named_object::Open(Kind::kMemory, name, &handle);
  if (result == Result::kNotFound)
    return OpenResult::kNotFound;
  if (result != Result::kOpened)
    return OpenResult::kFailed;
  fd_ = handle.fd;
  size_ = handle.size;
  file_ = std::move(handle.file);
  return OpenResult::kOpened;
}

// The name counts as removed when the still-open file has no links left, that is, when its
// directory entry is gone. A closed handle or a failing fstat reports false.
bool NamedSharedMemory::NameRemoved() const {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

void* NamedSharedMemory::Map(Access access) {
  Unmap();
  // A size above SIZE_MAX cannot be passed as mmap's size_t length, for example on a 32-bit build.
  // A zero-length mapping would fail anyway.
  if (fd_ < 0 || size_ == 0 || size_ > SIZE_MAX)
    return nullptr;
  const int protection = access == Access::kReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = mmap(nullptr, static_cast<size_t>(size_), protection, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED)
    return nullptr;
  view_ = view;
  return view_;
}

void NamedSharedMemory::Unmap() {
  if (view_) {
    // The length is size_ because every view spans the whole object from offset 0.
    munmap(view_, static_cast<size_t>(size_));
    view_ = nullptr;
  }
}

void NamedSharedMemory::Close() {
  Unmap();
  if (fd_ < 0)
    return;
  // The stored state is passed back as a Handle, with the file name moved in, so
  // named_object::Close can let go of the name.
  named_object::Handle handle{fd_, size_, std::move(file_)};
  named_object::Close(&handle);
  fd_ = -1;
  size_ = 0;
  file_.clear();
}

size_t NamedSharedMemory::RemoveAbandonedNames() {
  return named_object::RemoveAbandoned();
}

std::string NamedSharedMemory::NameDirectory() {
  return named_object::DirectoryPath();
}

void NamedSharedMemory::SetNameRootForTesting(const std::string& root) {
  named_object::SetRootForTesting(root);
}

}  // namespace platform
