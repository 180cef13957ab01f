/*
 * Builds the decoder configuration record from a key-value store, applying a default to each
 * absent key and range rules to some keys. GetDecoderConfig keeps the record read from the
 * library's store on its first call.
 */
#include "decoder_interface/decoder_config.h"

#include "decoder_interface/ini_file.h"

namespace decoders_base {
namespace {

int32_t Number(const IniFile& ini, const char* key, int32_t absent) {
  const std::string text = ini.Value(key);
  // An empty value counts as absent, and any other text goes to ReadDecimal.
  return text.empty() ? absent : ReadDecimal(text);
}

int32_t InRange(int32_t value, int32_t low, int32_t high, int32_t otherwise) {
  return value >= low && value <= high ? value : otherwise;
}

}  // namespace

DecoderConfig DecoderConfigFrom(const IniFile& ini) {
  DecoderConfig config;
  // Out-of-range values, such as 7, become 1, the same as absent.
  config.init_type = InRange(Number(ini, "init_type", 1), 1, 5, 1);
  // Any value other than exactly 1, such as 2, becomes 0.
  config.save_stream = Number(ini, "save_stream", 0) == 1 ? 1 : 0;
  config.save_nalu = Number(ini, "save_nalu", 0) == 1 ? 1 : 0;
  config.dec_threads = InRange(Number(ini, "dec_threads", 1), 0, 23, 1);
  config.force_decoder = Number(ini, "force_decoder", 0);
  config.auto_select = Number(ini, "auto_select", 0);
  config.rpc_process = Number(ini, "rpc_process", 0);
  config.max_decoders_nvidia = Number(ini, "max_decoders_nvidia", 0);
  config.max_decoders_intel = Number(ini, "max_decoders_intel", 0);
  return config;
}

DecoderConfig GetDecoderConfig() {
  // First called from the library's attach step; fixed from then on.
  static const DecoderConfig cached = DecoderConfigFrom(LibraryIniFile());
  return cached;
}

}  // namespace decoders_base
