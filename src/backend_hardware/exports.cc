// Exports of the hardware back end. Every handle is a DecMSDK seen through
// its DecoderBase view. The forwarding exports test for a null handle only:
// no table of live handles is kept. No exception leaves an export.
#include "backend_hardware/dec_msdk.h"
#include "decoder_interface/decoder_exports.h"
#include "qellumo2/decoder_api.h"

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  if (type != DEC_TYPE_H264 && type != DEC_TYPE_INTEL)
    return nullptr;
  return decoders_base::GuardHandle([] { return decoder_mediasdk::CreateDecoder(); });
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

}  // extern "C"
