// The NAL-unit listing of one SetBytes block, at a fixed time so that a
// listing can be checked against its own block size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/diagnostics/nal_unit_listing.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22))
    return 0;
  const lumo2::ListingTime when{31, 12, 2026, 23, 59, 59, 999};
  const std::string listing = lumo2::NalUnitListing(data, static_cast<uint32_t>(size), when);
  if (size >= 5 && listing.find("Data size = " + std::to_string(size)) == std::string::npos)
    __builtin_trap();
  if (size < 5 && !listing.empty())
    __builtin_trap();
  if (size != 0)
    lumo2::NalTypeName(data[0]);
  return 0;
}
