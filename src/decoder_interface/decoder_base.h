// The abstract decoder interfaces behind every decoder handle. The slot order
// of the virtual operations is part of the contract between the libraries.
#ifndef DECODER_INTERFACE_DECODER_BASE_H_
#define DECODER_INTERFACE_DECODER_BASE_H_

#include <cstdint>

#include "decoder_interface/decoder_params.h"

namespace decoders_base {

struct DecoderBase {
  virtual ~DecoderBase() = default;
  virtual int32_t SetParams(const DecoderParams* params) = 0;
  virtual int32_t SetBytes(const uint8_t* data,
                           uint32_t size,
                           int32_t copy_input,
                           int32_t new_stream,
                           int32_t frame_mode) = 0;
  virtual int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) = 0;
  virtual int32_t GetFrame(uint8_t* dst, uint32_t dst_size) = 0;
};

// Second-generation interface: looked up and forwarded, never called by the
// system itself. SetParser2 and GetFrame2 carry one opaque argument.
struct DecoderBase2 {
  virtual ~DecoderBase2() = default;
  virtual int32_t GetDecType2() = 0;
  virtual int32_t SetParams2(const DecoderParams* params) = 0;
  virtual int32_t SetParser2(void* arg) = 0;
  virtual int32_t GetFrame2(void* arg) = 0;
};

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_DECODER_BASE_H_
