// Load-time work of the front library. The configuration store is built among
// the static objects (priority kInitPriorityConfig); the attach steps below
// run after it, before the loader hands the library to the host.
#include "colour/colour.h"
#include "decoder_interface/decoder_config.h"
#include "decoder_interface/ini_file.h"
#include "front/controller.h"
#include "front/rpc/rpc_mode.h"
#include "oop/object_names.h"

namespace lumo2 {
namespace {

colour::CpuLevel CpuLevelOf(int32_t init_type) {
  switch (init_type) {
    case 2:
      return colour::CpuLevel::kSse3;
    case 3:
      return colour::CpuLevel::kSsse3;
    case 4:
      return colour::CpuLevel::kSse41;
    case 5:
      return colour::CpuLevel::kSse42;
    default:
      return colour::CpuLevel::kSse2;
  }
}

// With rpc_process 1 or 2 (and a host that is not the decoding server
// itself) the library connects to the decoding server here and, once it
// answers, serves every export through it for the life of the process.
// Inside the decoding server the dumps stay off: its hosts decode out of
// process, which writes none, and the server writes nothing into their
// directory.
void ChooseProcessMode(const decoders_base::DecoderConfig& config) {
  rpc::AttachProcessMode(config.rpc_process);
  if (rpc::InsideDecodingServer())
    SetDumpsAllowed(false);
}

// The names of the out-of-process objects are built at load in every
// process, whatever the configuration, before the attach steps.
constexpr int kInitPriorityNames = decoders_base::kInitPriorityConfig + 50;
static_assert(kInitPriorityNames < decoders_base::kInitPriorityAttach, "names before attach");

__attribute__((constructor(kInitPriorityNames))) void BuildObjectNames() {
  try {
    rpc::InitObjectNames();
  } catch (...) {
    // Names that cannot be built stay empty; loading goes on.
  }
}

__attribute__((constructor(decoders_base::kInitPriorityAttach))) void AttachLibrary() {
  try {
    const decoders_base::DecoderConfig config = decoders_base::GetDecoderConfig();
    // A level the processor lacks falls back to detection inside SetCpuLevel.
    colour::SetCpuLevel(CpuLevelOf(config.init_type));
    ChooseProcessMode(config);
  } catch (...) {
    // Loading never fails: the library then works with its defaults.
  }
}

// Unload (or process exit) releases the server link; live proxies stay.
__attribute__((destructor)) void DetachLibrary() {
  try {
    rpc::DetachProcessMode();
  } catch (...) {
  }
}

}  // namespace
}  // namespace lumo2
