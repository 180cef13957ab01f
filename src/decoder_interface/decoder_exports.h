// Export bodies of a library whose handles are DecoderBase objects (the back
// ends, and the front library's proxies): each checks the handle, forwards to
// one operation and turns exceptions into status codes.
#ifndef DECODER_INTERFACE_DECODER_EXPORTS_H_
#define DECODER_INTERFACE_DECODER_EXPORTS_H_

#include <cstdint>

#include "decoder_interface/decoder_base.h"
#include "decoder_interface/decoder_status.h"

namespace decoders_base {

inline int32_t ForwardSetParams(void* handle, const DecoderParams* params) noexcept {
  return ForwardCall<DecoderBase>(handle,
                                  [&](DecoderBase* decoder) { return decoder->SetParams(params); });
}

inline int32_t ForwardSetBytes(void* handle,
                               const uint8_t* data,
                               uint32_t size,
                               int32_t copy_input,
                               int32_t new_stream,
                               int32_t frame_mode) noexcept {
  return ForwardCall<DecoderBase>(handle, [&](DecoderBase* decoder) {
    return decoder->SetBytes(data, size, copy_input, new_stream, frame_mode);
  });
}

inline int32_t ForwardGetFrameInfo(void* handle,
                                   int32_t* width,
                                   int32_t* height,
                                   int32_t* format) noexcept {
  return ForwardCall<DecoderBase>(
      handle, [&](DecoderBase* decoder) { return decoder->GetFrameInfo(width, height, format); });
}

inline int32_t ForwardGetFrame(void* handle, uint8_t* dst, uint32_t dst_size) noexcept {
  return ForwardCall<DecoderBase>(
      handle, [&](DecoderBase* decoder) { return decoder->GetFrame(dst, dst_size); });
}

// Deletes the decoder behind `handle` through its virtual destructor; null is
// ignored.
inline void ReleaseBase(void* handle) noexcept {
  delete static_cast<DecoderBase*>(handle);
}

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_DECODER_EXPORTS_H_
