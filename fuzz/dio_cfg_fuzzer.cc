// The device file: loaded from a file as _DIO_Init loads it, checked against
// the table limits, and, when within them, every lookup the host's calls make.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dio/dio_config.h"
#include "fuzz_util.h"

namespace {

void CheckLookup(int64_t wide, bool input) {
  if (wide < INT32_MIN || wide > INT32_MAX)
    return;
  const int32_t number = static_cast<int32_t>(wide);
  int32_t local = -1;
  const int32_t record = input ? dio::FindInput(number, &local) : dio::FindOutput(number, &local);
  if (record < 0)
    return;
  const dio::DioDevice& device = dio::g_dio.Devices[record];
  const int32_t count = input ? device.InCount : device.OutCount;
  // What the exports index with the result must lie inside the record.
  if (record >= dio::kMaxDevices || local < 0 || local >= count ||
      local >= (input ? dio::kMaxInputs : dio::kMaxOutputs))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * sizeof(dio::DioConfig))
    return 0;
  const std::string path = fuzz::WriteScratchFile(data, size);
  // The count comes back as the file holds it, whatever its value.
  dio::LoadDioConfig(path);
  if (!dio::WithinLimits(dio::g_dio))
    return 0;
  const dio::DioConfig& config = dio::g_dio;
  for (int32_t k = 0; k < config.InTotal; ++k) {
    CheckLookup(config.InLUT[k], true);
    CheckLookup(int64_t{config.InLUT[k]} + 1, true);
  }
  for (int32_t k = 0; k < config.OutTotal; ++k) {
    CheckLookup(config.OutLUT[k], false);
    CheckLookup(int64_t{config.OutLUT[k]} - 1, false);
  }
  CheckLookup(config.InBase, true);
  CheckLookup(config.OutBase, false);
  for (int32_t r = 0; r < config.DevCount; ++r)
    dio::DottedAddress(config.Devices[r].IpAddr);
  return 0;
}
