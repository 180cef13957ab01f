// The six decoder exports of a video library as a host resolves them: the
// library loaded by name, each entry point looked up by its exported name.
// Shared by the sample host, the benchmarks and the test hosts.
#ifndef TOOLS_HOST_DECODER_EXPORTS_H_
#define TOOLS_HOST_DECODER_EXPORTS_H_

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "qellumo2/decoder_api.h"

namespace host {

struct DecoderExports {
  GetDecoderFn GetDecoder = nullptr;
  ReleaseDecoderFn ReleaseDecoder = nullptr;
  SetParamsFn SetParams = nullptr;
  SetBytesFn SetBytes = nullptr;
  GetFrameInfoFn GetFrameInfo = nullptr;
  GetFrameFn GetFrame = nullptr;
};

// Resolves the six exports of `module`; false when any is missing.
bool BindDecoderExports(platform::ModuleHandle module, DecoderExports* exports);

// Loads "lib<name>.so" the way hosts do (platform::LoadLibraryByName) and, when
// that finds nothing, from each of `fallback_dirs` in turn (relative to the
// executable's directory unless absolute), then binds the six exports. False
// when no library loads or an export is missing. *module, when given,
// receives the library loaded (null when none).
bool LoadDecoderExports(const std::string& name,
                        DecoderExports* exports,
                        const std::vector<std::string>& fallback_dirs = {"../lib/"},
                        platform::ModuleHandle* module = nullptr);

}  // namespace host

#endif  // TOOLS_HOST_DECODER_EXPORTS_H_
