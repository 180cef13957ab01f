// The six decoder exports of a loaded video library, each entry point looked
// up by its exported name. The decoding server binds the front library with
// it; hosts of our own load a library by name first (tools/host).
#ifndef DECODER_INTERFACE_EXPORT_TABLE_H_
#define DECODER_INTERFACE_EXPORT_TABLE_H_

#include "platform/dynamic_library.h"
#include "qellumo2/decoder_api.h"

namespace decoders_base {

struct DecoderExports {
  GetDecoderFn GetDecoder = nullptr;
  ReleaseDecoderFn ReleaseDecoder = nullptr;
  SetParamsFn SetParams = nullptr;
  SetBytesFn SetBytes = nullptr;
  GetFrameInfoFn GetFrameInfo = nullptr;
  GetFrameFn GetFrame = nullptr;
};

// Resolves the six exports of `module`; false when it is null or any is
// missing.
bool BindDecoderExports(platform::ModuleHandle module, DecoderExports* exports);

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_EXPORT_TABLE_H_
