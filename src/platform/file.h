// Binary files opened through the low-level file services.
#ifndef PLATFORM_FILE_H_
#define PLATFORM_FILE_H_

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class File {
 public:
  // Opens an existing file for reading and writing, in binary mode; never
  // creates one. Returns null when the file is missing, cannot be opened for
  // writing, or is read-only (no write permission bit at all, which stands in
  // for the read-only attribute and holds for privileged callers too).
  static std::unique_ptr<File> OpenExistingReadWrite(const std::string& path);

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to `size` bytes from the current position; returns the count
  // read (short at the end of the file or on an error).
  size_t Read(void* buffer, size_t size);

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform

#endif  // PLATFORM_FILE_H_
