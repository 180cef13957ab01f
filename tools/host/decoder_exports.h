// A video library's six decoder exports as a host gets them: the library
// loaded by name, then bound. Shared by the sample host, the benchmarks and
// the test hosts.
#ifndef TOOLS_HOST_DECODER_EXPORTS_H_
#define TOOLS_HOST_DECODER_EXPORTS_H_

#include <string>
#include <vector>

#include "decoder_interface/export_table.h"
#include "platform/dynamic_library.h"

namespace host {

using decoders_base::BindDecoderExports;
using decoders_base::DecoderExports;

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
