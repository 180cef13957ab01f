// The two optional diagnostics of in-process decoders, written after each
// SetBytes: the stream dump (every block of compressed bytes, appended
// unchanged) and the NAL-unit listing (one NalUnitListing text per block).
//
// Files, for a decoder whose dump name is N, under the host directory D:
//   D + "streams/" + N + ".stream"         the directory is created when
//                                          missing, with missing parents
//   D + "logs/" + N + ".nal_units.txt"     written only while "logs/" exists
// Each call opens its file for appending in binary mode, writes and closes it
// again. Every failure (a directory that cannot be made, a file that cannot
// be opened, a short write, lack of memory) is silent: nothing is reported or
// thrown, and the next call simply tries again.
#ifndef FRONT_DIAGNOSTICS_DUMP_FILES_H_
#define FRONT_DIAGNOSTICS_DUMP_FILES_H_

#include <cstdint>
#include <string>

#include "decoder_interface/decoder_config.h"

namespace lumo2 {

// What the controller calls after the decoder's SetBytes, with the handle's
// dump name, the block the host gave, and the controller's one-time copy of
// the configuration. Writes the stream dump when `save_stream` is 1, then the
// listing when `save_nalu` is 1; neither when data is null or size is 0. D is
// the host executable's directory (ProcessDirectory of this process, found
// again for each file; when it is empty the paths are relative to the
// current directory).
void WriteDumps(const decoders_base::DecoderConfig& config,
                const char* dump_name,
                const uint8_t* data,
                uint32_t size) noexcept;

// The same with D given: `directory` ends in "/" or is empty.
void WriteDumpsUnder(const std::string& directory,
                     const decoders_base::DecoderConfig& config,
                     const char* dump_name,
                     const uint8_t* data,
                     uint32_t size) noexcept;

// The single files. Neither checks the configuration; both ignore a null
// dump name or data, and the listing adds nothing for blocks below 5 bytes.
void AppendStreamDump(const std::string& directory,
                      const char* dump_name,
                      const uint8_t* data,
                      uint32_t size) noexcept;
void AppendNalUnitListing(const std::string& directory,
                          const char* dump_name,
                          const uint8_t* data,
                          uint32_t size) noexcept;

}  // namespace lumo2

#endif  // FRONT_DIAGNOSTICS_DUMP_FILES_H_
