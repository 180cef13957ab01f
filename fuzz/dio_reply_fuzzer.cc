// Replies of the network modules: each line of the input is one reply line
// as the device thread reads it, handled as the thread handles it; the
// input's first four bytes also make a relay queue item.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dio/device_thread.h"
#include "fuzz_util.h"
#include "kestro/dio.h"

namespace {

constexpr size_t kInputs = 6;
constexpr size_t kRelays = 4;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  if (size >= 4) {
    uint32_t item = 0;
    std::memcpy(&item, data, sizeof(item));
    const std::string line = dio::RelayCommandLine(item);
    if (!StartsWith(line, "$KE,REL,"))
      __builtin_trap();
  }
  // Guard bytes either side catch a write beyond the six inputs or four relays.
  uint8_t in_state[kInputs + 2] = {};
  uint8_t in_counter[kInputs + 2] = {};
  uint8_t out_state[kRelays + 2] = {};
  uint8_t out_value[kRelays + 2] = {};
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos)
      end = text.size();
    const std::string reply = text.substr(begin, end - begin);
    if (StartsWith(reply, "#RD,"))
      dio::ApplyInputReply(reply, in_state + 1, in_counter + 1);
    if (StartsWith(reply, "#RDR"))
      dio::ApplyRelayReply(reply, out_state + 1, out_value + 1);
    begin = end + 1;
  }
  if (in_state[0] || in_state[kInputs + 1] || in_counter[0] || in_counter[kInputs + 1] ||
      out_state[0] || out_state[kRelays + 1] || out_value[0] || out_value[kRelays + 1])
    __builtin_trap();
  for (size_t j = 0; j < kRelays; ++j) {
    if (out_value[j + 1] > 1)
      __builtin_trap();
  }
  return 0;
}
