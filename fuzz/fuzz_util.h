// Helpers shared by the fuzz harnesses.
#ifndef FUZZ_FUZZ_UTIL_H_
#define FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The harness: each *_fuzzer.cc defines it; libFuzzer or replay_main.cc calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Pictures above this many pixels are not decoded: a few bytes of header
// must not make a harness allocate hundreds of megabytes.
constexpr uint64_t kMaxPixels = 4u * 1024 * 1024;

// Reads every byte of `data`, so that a write that never happened or one
// into memory we do not own shows up under the sanitizers.
void TouchBytes(const uint8_t* data, size_t size);

// A directory of this process's own, removed at exit with what it holds.
const std::string& ScratchDirectory();

// A file of this process's own, in a directory no other process uses;
// WriteScratchFile replaces its content and returns its path.
std::string WriteScratchFile(const uint8_t* data, size_t size);

}  // namespace fuzz

#endif  // FUZZ_FUZZ_UTIL_H_
