// The record behind an in-process handle of the front library, the choice of
// decoder type from the configuration, and the factory of decoder objects.
#ifndef FRONT_DECODER_HANDLE_H_
#define FRONT_DECODER_HANDLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "decoder_interface/decoder_base.h"
#include "decoder_interface/decoder_config.h"
#include "platform/process.h"

namespace lumo2 {

inline constexpr size_t kDumpNameSize = 128;

// Process-wide; the first handle that receives a decoder gets serial 1.
extern std::atomic<uint32_t> HandleSerial;

struct DecoderHandle {
  // Creates the decoder of `type`; only when one exists does the handle take
  // a serial and a dump name. `threads` as for CreateDecoderByType.
  DecoderHandle(int32_t type, const int32_t* threads);

  std::unique_ptr<decoders_base::DecoderBase> decoder;  // null: no decoder was made
  // Of the process that made it. A child made by fork neither calls nor
  // frees its copy: the decoder's threads and devices stayed with the parent.
  uint64_t fork_generation = platform::ForkGeneration();
  // Next in the child's list of such copies that it released.
  DecoderHandle* next_kept = nullptr;
  uint32_t serial = 0;
  int32_t type;
  char dump_name[kDumpNameSize] = {};
};

// The decoder object for a settled type: a back-end stub for 100, 400, 1001,
// 2001 and 3001 (null when the back end yields no decoder), the JPEG decoder
// for 202, null for anything else. `threads` (may be null) reaches the
// software back end only, and only when it is not 1.
std::unique_ptr<decoders_base::DecoderBase> CreateDecoderByType(int32_t type,
                                                                const int32_t* threads);

// Full path of the host executable as 8-bit text; empty when unknown.
std::string HostExecutablePath();

// "HH.MM.SS_<pid>_<host file name>_<type, 4 digits>_<serial, 8 digits>" into
// `out` (kDumpNameSize bytes, always terminated). A host file name too long
// for the record is shortened so that type and serial, which tell handles
// apart, are always kept.
void FormatDumpName(int hour,
                    int minute,
                    int second,
                    uint32_t pid,
                    const std::string& host_file,
                    int32_t type,
                    uint32_t serial,
                    char (&out)[kDumpNameSize]);

// Settles a requested type: 400 and 202 stay; anything else is replaced from
// the configuration. kAutoSelect means that the automatic choice decides.
inline constexpr int32_t kAutoSelect = 0;
int32_t SettleType(int32_t requested, const decoders_base::DecoderConfig& config);

// The automatic choice: 2001 (when max_decoders_nvidia is not 0), 3001 (when
// max_decoders_intel is not 0), 1001, 100, the first that yields a decoder.
// The limits come from the configuration as seen at the first call.
std::unique_ptr<DecoderHandle> AutoSelectDecoder(const int32_t* threads);

// What the GetDecoder export does in process: null when no decoder was made.
std::unique_ptr<DecoderHandle> CreateHandle(int32_t requested_type);

}  // namespace lumo2

#endif  // FRONT_DECODER_HANDLE_H_
