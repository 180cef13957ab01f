/*
 * Opens an existing file read-write and keeps the descriptor, which the destructor closes.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"

namespace platform {

std::unique_ptr<File> File::OpenExistingReadWrite(const std::string& path) {
  if (path.empty())
    return nullptr;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  // Wrapping the descriptor before fstat means an early nullptr return still closes it.
  std::unique_ptr<File> file(new File(fd));
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return nullptr;
  return file;
}

File::~File() {
  close(fd_);
}

size_t File::Read(void* buffer, size_t size) {
  return ReadAll(fd_, buffer, size);
}

}  // namespace platform
