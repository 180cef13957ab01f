// The decoder entry points of a loaded video library, each looked up by its
// exported name: the one table and binding of them. The front library binds
// its back ends with it, the decoding server binds the front library, and
// hosts of our own load a library by name first (tools/host).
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

// The second-generation entry points, which only some back ends export.
struct DecoderExports2 {
  GetDecType2Fn GetDecType2 = nullptr;
  SetParams2Fn SetParams2 = nullptr;
  SetParser2Fn SetParser2 = nullptr;
  GetFrame2Fn GetFrame2 = nullptr;
};

// Resolves the six exports of `module`; false when it is null or any is
// missing.
bool BindDecoderExports(platform::ModuleHandle module, DecoderExports* exports);

// Resolves the four second-generation exports of `module`; false when it is
// null or any is missing.
bool BindDecoderExports2(platform::ModuleHandle module, DecoderExports2* exports);

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_EXPORT_TABLE_H_
