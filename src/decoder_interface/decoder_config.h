// The nine configuration values the video libraries read from QelLumo2.ini.
#ifndef DECODER_INTERFACE_DECODER_CONFIG_H_
#define DECODER_INTERFACE_DECODER_CONFIG_H_

#include <cstdint>

namespace decoders_base {

class IniFile;

struct DecoderConfig {
  int32_t init_type;            // 1..5 (CPU level of the conversions), else 1
  int32_t save_stream;          // 1 only when the value is exactly 1
  int32_t save_nalu;            // as save_stream
  int32_t dec_threads;          // 0..23, else 1; absent 1
  int32_t force_decoder;        // any; absent 0
  int32_t auto_select;          // any; absent 0
  int32_t rpc_process;          // any; absent 0
  int32_t max_decoders_nvidia;  // any; absent 0
  int32_t max_decoders_intel;   // any; absent 0
};

// The record computed from a store, with every default and range rule.
DecoderConfig DecoderConfigFrom(const IniFile& ini);

// The library's record, computed from its store on the first call and the
// same on every later call.
DecoderConfig GetDecoderConfig();

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_DECODER_CONFIG_H_
