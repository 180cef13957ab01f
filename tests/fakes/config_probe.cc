// Prints the configuration this program's copy of the reader loaded, as
// "path" on the first line and the nine fields on the second.
#include <cstdio>

#include "decoder_interface/decoder_config.h"
#include "decoder_interface/ini_file.h"

int main() {
  const decoders_base::DecoderConfig c = decoders_base::GetDecoderConfig();
  std::printf("%s\n%d %d %d %d %d %d %d %d %d\n", decoders_base::LibraryIniFile().path().c_str(),
              c.init_type, c.save_stream, c.save_nalu, c.dec_threads, c.force_decoder,
              c.auto_select, c.rpc_process, c.max_decoders_nvidia, c.max_decoders_intel);
  return 0;
}
