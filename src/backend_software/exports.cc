// Exports of the software back end. Every handle is a DecIPP seen through
// its DecoderBase view. The forwarding exports test for a null handle only:
// they keep no table of live handles. No exception leaves an export:
// allocation failures become DEC_ERR_ALLOC, everything else (the pending
// buffer's "overrun", a failed lock) DEC_ERR_FAILED.
#include "backend_software/dec_ipp.h"
#include "decoder_interface/decoder_exports.h"
#include "qellumo2/decoder_api.h"

using decoders_base::DecoderBase;

namespace {

bool Supported(int32_t type) {
  return type == DEC_TYPE_H264 || type == DEC_TYPE_MPEG4;
}

}  // namespace

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  if (!Supported(type))
    return nullptr;
  return decoders_base::GuardHandle(
      [&]() -> DecoderBase* { return new decoder_ipp::DecIPP(type); });
}

void ReleaseDecoder(QL2Decoder handle) {
  decoders_base::ReleaseBase(handle);
}

int32_t SetParams(QL2Decoder handle, const DecoderParams* params) {
  return decoders_base::ForwardSetParams(handle, params);
}

int32_t SetBytes(QL2Decoder handle,
                 const uint8_t* data,
                 uint32_t size,
                 int32_t copy_input,
                 int32_t new_stream,
                 int32_t frame_mode) {
  return decoders_base::ForwardSetBytes(handle, data, size, copy_input, new_stream, frame_mode);
}

int32_t GetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  return decoders_base::ForwardGetFrameInfo(handle, width, height, format);
}

int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) {
  return decoders_base::ForwardGetFrame(handle, dst, dst_size);
}

QL2_EXPORT int32_t CanCreateDecoder(int32_t type) {
  return Supported(type) ? DEC_OK : DEC_ERR_UNSUPPORTED;
}

}  // extern "C"
