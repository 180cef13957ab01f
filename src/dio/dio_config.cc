/*
 * Loads the device file image into the process-wide g_dio and answers every lookup against it.
 * LoadDioConfig zeroes the image and reads the file's bytes straight over it, and WithinLimits
 * checks the counts and sizes that later indexing relies on. FindInput and FindOutput map a global
 * point number to a record index and local index, using the number table and each record's
 * first/count range. The Read and Get calls copy image fields back to the caller and report 0 when
 * the number lookup fails. Until a load succeeds the image is all zeros, so every lookup fails on
 * a total of 0.
 */
#include "dio/dio_config.h"

#include <cstring>

#include "platform/file.h"
#include "platform/process.h"

namespace dio {

DioConfig g_dio;

std::string DioConfigPath() {
  const std::string exe = platform::ProcessImagePath(platform::CurrentProcessId());
  // The directory part keeps its trailing slash, e.g. "/opt/app/host" gives
  // "/opt/app/Configs/DIO.cfg"; a path with no slash gives an empty result.
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return exe.substr(0, slash + 1) + "Configs/DIO.cfg";
}

int32_t LoadDioConfig(const std::string& path) {
  // Zeroing first means a failed open leaves DevCount, both totals and every count at 0, so all
  // lookups fail cleanly.
  std::memset(&g_dio, 0, sizeof(g_dio));
  // A file that exists but cannot be opened for writing also ends in -1.
  std::unique_ptr<platform::File> file = platform::File::OpenExistingReadWrite(path);
  if (!file)
    return -1;
  // A short file leaves the rest zero; bytes past the image are not read.
  file->Read(&g_dio, sizeof(g_dio));
  // DevCount is returned as the file holds it, unchecked; WithinLimits is what rejects
  // out-of-range values.
  return g_dio.DevCount;
}

int32_t LoadDioConfig() {
  return LoadDioConfig(DioConfigPath());
}

bool WithinLimits(const DioConfig& config) {
  if (config.DevCount < 0 || config.DevCount > kMaxDevices)
    return false;
  if (config.InTotal < 0 || config.InTotal > kMaxInTotal)
    return false;
  if (config.OutTotal < 0 || config.OutTotal > kMaxOutTotal)
    return false;
  // The lookup scans all 16 records, in use or not.
  for (const DioDevice& device : config.Devices) {
    // This check runs over every one of the 16 records because Find walks them all, so a stray
    // count past DevCount could still index InName and the other per-point arrays.
    if (device.InCount > kMaxInputs || device.OutCount > kMaxOutputs)
      return false;
  }
  int ip_records = 0;
  // Module counts and network slots are checked only for the first DevCount records, the ones a
  // poll or a slot uses.
  for (int i = 0; i < config.DevCount; ++i) {
    const DioDevice& device = config.Devices[i];
    if (device.Kind == DIO_KIND_COM &&
        (device.Modules < kMinModules || device.Modules > kMaxModules))
      return false;
    // Both IP and OFF records take a network slot, so more than kMaxIpSlots of them would index
    // the slot tables past their end.
    if (device.Kind == DIO_KIND_IP || device.Kind == DIO_KIND_OFF)
      ++ip_records;
  }
  return ip_records <= kMaxIpSlots;
}

namespace {

// The lookup shared by inputs and outputs. Ranges are computed in 64 bits:
// the file may hold any first number.
int32_t Find(int32_t number,
             int32_t total,
             int32_t base,
             const int32_t* lut,
             int32_t DioDevice::*first,
             int32_t DioDevice::*count,
             int32_t* local) {
  // The last table entry serves as the upper bound, e.g. base 1 and last entry 40 reject 0 and 41
  // before any scan.
  if (total <= 0 || number < base || number > lut[total - 1])
    return -1;
  bool listed = false;
  // An exact match is required, so a number inside a record's range but absent from the table is
  // still unknown.
  for (int32_t k = 0; k < total && !listed; ++k)
    listed = lut[k] == number;
  if (!listed)
    return -1;
  // The first record whose range holds the number wins; a record with count 0 has hi = lo - 1 and
  // never matches.
  for (int32_t r = 0; r < kMaxDevices; ++r) {
    const DioDevice& device = g_dio.Devices[r];
    const int64_t lo = device.*first;
    const int64_t hi = lo + static_cast<int64_t>(device.*count) - 1;
    if (lo <= number && number <= hi) {
      *local = static_cast<int32_t>(number - lo);
      return r;
    }
  }
  return -1;
}

}  // namespace

int32_t FindInput(int32_t number, int32_t* local) {
  return Find(number, g_dio.InTotal, g_dio.InBase, g_dio.InLUT, &DioDevice::InFirst,
              &DioDevice::InCount, local);
}

int32_t FindOutput(int32_t number, int32_t* local) {
  return Find(number, g_dio.OutTotal, g_dio.OutBase, g_dio.OutLUT, &DioDevice::OutFirst,
              &DioDevice::OutCount, local);
}

std::string DottedAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

int32_t ReadState(int32_t record, int32_t* state) {
  if (record < 0 || record >= kMaxDevices)
    return 0;
  *state = g_dio.Devices[record].ssState;
  return 1;
}

int32_t GetIns(int32_t* total, int32_t* base) {
  *total = g_dio.InTotal;
  *base = g_dio.InBase;
  return 1;
}

int32_t GetOuts(int32_t* total, int32_t* base) {
  *total = g_dio.OutTotal;
  *base = g_dio.OutBase;
  return 1;
}

namespace {

// Copies a point's name, or zeros for no point; 1 when there was one.
int32_t CopyName(const char* point_name, char* name) {
  if (!point_name) {
    std::memset(name, 0, kNameSize);
    return 0;
  }
  // Exactly kNameSize bytes are copied whatever the terminator, so the caller's buffer must hold
  // 128 bytes.
  std::memcpy(name, point_name, kNameSize);
  return 1;
}

}  // namespace

int32_t ReadInName(int32_t number, char* name) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  return CopyName(r < 0 ? nullptr : g_dio.Devices[r].InName[i], name);
}

int32_t ReadOutName(int32_t number, char* name) {
  int32_t i = 0;
  const int32_t r = FindOutput(number, &i);
  return CopyName(r < 0 ? nullptr : g_dio.Devices[r].OutName[i], name);
}

int32_t ReadInSets(int32_t number, int32_t* a, int32_t* b) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  if (r < 0)
    return 0;
  *a = g_dio.Devices[r].InSetA[i];
  *b = g_dio.Devices[r].InSetB[i];
  return 1;
}

int32_t ReadNorm(int32_t number, uint8_t* norm) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  if (r < 0)
    return 0;
  *norm = g_dio.Devices[r].InNorm[i];
  return 1;
}

int32_t ReadLUTs(int32_t* in, int32_t* out) {
  // The whole tables are copied, entries past InTotal and OutTotal included; the caller must
  // supply 576 and 128 ints.
  std::memcpy(in, g_dio.InLUT, sizeof(g_dio.InLUT));
  std::memcpy(out, g_dio.OutLUT, sizeof(g_dio.OutLUT));
  return 1;
}

}  // namespace dio
