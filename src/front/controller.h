// The process-wide controller through which the front library's SetBytes
// passes on its way to the decoder, adding the diagnostics dumps.
#ifndef FRONT_CONTROLLER_H_
#define FRONT_CONTROLLER_H_

#include <cstdint>

#include "qellumo2/decoder_api.h"

namespace lumo2 {

struct DecoderHandle;

// Holds no state of its own. Operations 5 to 8 exist for callers that expect
// the full table; they are not available.
class Controller final {
 public:
  constexpr Controller() = default;

  virtual int32_t SetParams(DecoderHandle* handle, const DecoderParams* params);
  // Passes the bytes to the handle's decoder, then writes the stream dump and
  // the NAL-unit listing when they are switched on and the process allows
  // dumps. A dump never changes the result.
  virtual int32_t SetBytes(DecoderHandle* handle,
                           const uint8_t* data,
                           uint32_t size,
                           int32_t copy_input,
                           int32_t new_stream,
                           int32_t frame_mode);
  virtual int32_t GetFrameInfo(DecoderHandle* handle,
                               int32_t* width,
                               int32_t* height,
                               int32_t* format);
  virtual int32_t GetFrame(DecoderHandle* handle, uint8_t* dst, uint32_t dst_size);
  virtual int32_t Operation5(DecoderHandle* handle, void* arg);
  virtual int32_t Operation6(DecoderHandle* handle, void* arg);
  virtual int32_t Operation7(DecoderHandle* handle, void* arg);
  virtual int32_t Operation8(DecoderHandle* handle, void* arg);
};

// The library's one controller, built before the library's attach steps.
Controller& TheController();

// Whether the controller may write dumps at all (on unless switched off).
// Set by the attach step, before any export runs.
void SetDumpsAllowed(bool allowed);

}  // namespace lumo2

#endif  // FRONT_CONTROLLER_H_
