// The configuration file: parsed from a file, as the libraries read it, then
// turned into the decoder configuration record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder_interface/decoder_config.h"
#include "decoder_interface/ini_file.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  const std::string path = fuzz::WriteScratchFile(data, size);
  const decoders_base::IniFile ini = decoders_base::IniFile::FromPath(path);
  const decoders_base::DecoderConfig config = decoders_base::DecoderConfigFrom(ini);
  // The range rules hold whatever the file says.
  if (config.init_type < 1 || config.init_type > 5 || config.dec_threads < 0 ||
      config.dec_threads > 23 || (config.save_stream != 0 && config.save_stream != 1) ||
      (config.save_nalu != 0 && config.save_nalu != 1))
    __builtin_trap();
  for (const auto& [key, value] : ini.values()) {
    if (ini.Value(key) != value)
      __builtin_trap();
    decoders_base::ReadDecimal(value);
  }
  return 0;
}
