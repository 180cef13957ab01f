/*
 * Fills the export tables by looking up each entry point by name in a loaded module, and stops at
 * the first name that cannot be found.
 */
#include "decoder_interface/export_table.h"

namespace decoders_base {
namespace {

// Stores the looked-up address, cast to the entry's function-pointer type, even when it is null,
// so a failed lookup leaves that entry null.
template <class Fn>
bool Bind(platform::ModuleHandle module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(platform::FindSymbol(module, name));
  return *fn != nullptr;
}

}  // namespace

bool BindDecoderExports(platform::ModuleHandle module, DecoderExports* exports) {
  // The && chain stops at the first missing export: entries before it are bound and those after it
  // keep their previous values, so a false result means the table must not be used.
  return module && Bind(module, "GetDecoder", &exports->GetDecoder) &&
         Bind(module, "ReleaseDecoder", &exports->ReleaseDecoder) &&
         Bind(module, "SetParams", &exports->SetParams) &&
         Bind(module, "SetBytes", &exports->SetBytes) &&
         Bind(module, "GetFrameInfo", &exports->GetFrameInfo) &&
         Bind(module, "GetFrame", &exports->GetFrame);
}

bool BindDecoderExports2(platform::ModuleHandle module, DecoderExports2* exports) {
  return module && Bind(module, "GetDecType2", &exports->GetDecType2) &&
         Bind(module, "SetParams2", &exports->SetParams2) &&
         Bind(module, "SetParser2", &exports->SetParser2) &&
         Bind(module, "GetFrame2", &exports->GetFrame2);
}

}  // namespace decoders_base
