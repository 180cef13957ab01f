// Bytes of the serial modules as DoCom takes them in, over a real
// pseudo-terminal (the fake module chain of the tests works its master).
//
// Input: byte 0 picks the chain length (1 + its low two bits); then records
// of one length byte and that many reply bytes, each answering the command
// of one poll step. Length 0 leaves the poll unanswered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/serial.h"
#include "fuzz_util.h"
#include "serial_module_fake.h"

namespace {

constexpr int kPort = 5;
constexpr int kMaxSteps = 64;
constexpr uint8_t kUntouched = 0x5A;

dio_test::SerialModuleChain& Chain() {
  static dio_test::SerialModuleChain* chain = [] {
    const std::string& dir = fuzz::ScratchDirectory();
    setenv("KESTRO_COM_DIR", dir.c_str(), 1);
    auto* made = new dio_test::SerialModuleChain(dir, kPort, dio::kMaxModules);
    if (dio::OpenCom(0, kPort) != COM_OPEN)
      std::abort();
    return made;
  }();
  return *chain;
}

// Record 0 as _DIO_Init and _DIO_Open leave a COM record of `modules`
// modules; the points past them are marked to show any write.
void ResetRecord(int32_t modules) {
  dio::DioDevice& d = dio::g_dio.Devices[0];
  std::memset(&d, 0, sizeof(d));
  d.Kind = DIO_KIND_COM;
  d.Modules = modules;
  d.InCount = 9 * modules;
  d.OutCount = 2 * modules;
  std::fill(std::begin(d.InState), std::end(d.InState), kUntouched);
  std::fill(std::begin(d.OutState), std::end(d.OutState), kUntouched);
  std::fill(d.InState, d.InState + d.InCount, DIO_VALID);
  std::fill(d.OutState, d.OutState + d.OutCount, DIO_VALID);
  dio::ModuleCur[0] = 1;
  dio::ModuleCnt[0] = modules;
  dio::Count0[0] = 0;
  dio::iDevOFF[0] = 0;
  std::fill(std::begin(dio::uiCMDOLD[0]), std::end(dio::uiCMDOLD[0]), 0);
  std::fill(std::begin(dio::uiCMDNEW[0]), std::end(dio::uiCMDNEW[0]), 0);
}

void CheckRecord(int32_t modules) {
  const dio::DioDevice& d = dio::g_dio.Devices[0];
  if (dio::ModuleCur[0] < 1 || dio::ModuleCur[0] > modules)
    __builtin_trap();
  for (int i = 0; i < dio::kMaxInputs; ++i) {
    const bool used = i < 9 * modules;
    if (used ? d.InState[i] != DIO_VALID && d.InState[i] != DIO_NODATA : d.InState[i] != kUntouched)
      __builtin_trap();
  }
  for (int j = 0; j < dio::kMaxOutputs; ++j) {
    const bool used = j < 2 * modules;
    if (used ? d.OutState[j] != DIO_VALID && d.OutState[j] != DIO_NODATA
             : d.OutState[j] != kUntouched)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096)
    return 0;
  dio_test::SerialModuleChain& chain = Chain();
  const int32_t modules = 1 + (data[0] & 3);
  ResetRecord(modules);
  size_t at = 1;
  for (int step = 0; step < kMaxSteps && at < size; ++step) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    const std::vector<uint8_t> reply(data + at + 1, data + at + 1 + n);
    at += 1 + n;
    const int32_t module = dio::ModuleCur[0] - 1;
    const int32_t sent = dio::DoCom(0, 1, 1, module, 2 * module, 0);
    if (sent == dio::DOCOM_SENT && !chain.NextCommand())
      __builtin_trap();
    if (sent != dio::DOCOM_SENT || reply.empty())
      continue;
    chain.Send(reply);
    // More than one read's worth stays queued for the next poll steps.
    if (dio::DoCom(0, 1, 1, module, 2 * module, 0) != dio::DOCOM_REPLY)
      __builtin_trap();
    CheckRecord(modules);
  }
  CheckRecord(modules);
  dio::hCom[0]->PurgeInput();
  return 0;
}
