/*
 * Makes one private temporary directory per process on first use, removed at exit, and rewrites a
 * single "input" file inside it; WriteScratchFile goes through ScratchDirectory, so either call
 * may create the directory.
 */
#include "fuzz_util.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

namespace {

std::string g_scratch_dir;

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch_dir, ignored);
}

}  // namespace

void TouchBytes(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i)
    sum = static_cast<uint8_t>(sum + data[i]);
  // The volatile store keeps the summing loop, and so every read, from being optimised away.
  volatile uint8_t sink = sum;
  (void)sink;
}

const std::string& ScratchDirectory() {
  if (g_scratch_dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ql_fuzz_XXXXXX").string();
    // mkdtemp fills the six X characters in place, hence the writable copy.
    if (!mkdtemp(pattern.data()))
      std::abort();
    g_scratch_dir = pattern;
    std::atexit(RemoveScratch);
  }
  return g_scratch_dir;
}

std::string WriteScratchFile(const uint8_t* data, size_t size) {
  const std::string path = ScratchDirectory() + "/input";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    std::abort();
  // An empty input skips fwrite and leaves an empty file.
  if (size != 0 && std::fwrite(data, 1, size, file) != size)
    std::abort();
  std::fclose(file);
  return path;
}

}  // namespace fuzz
