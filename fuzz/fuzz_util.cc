#include "fuzz_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

namespace {

std::string g_scratch_dir;

void RemoveScratch() {
  if (g_scratch_dir.empty())
    return;
  std::remove((g_scratch_dir + "/input").c_str());
  rmdir(g_scratch_dir.c_str());
}

}  // namespace

void TouchBytes(const uint8_t* data, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i)
    sum = static_cast<uint8_t>(sum + data[i]);
  volatile uint8_t sink = sum;
  (void)sink;
}

std::string WriteScratchFile(const uint8_t* data, size_t size) {
  if (g_scratch_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ql_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data()))
      std::abort();
    g_scratch_dir = pattern;
    std::atexit(RemoveScratch);
  }
  const std::string path = g_scratch_dir + "/input";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size)
    std::abort();
  std::fclose(file);
  return path;
}

}  // namespace fuzz
