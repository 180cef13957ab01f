// Exports of the software back end. Every handle is a DecIPP seen through
// its DecoderBase view. The forwarding exports test for a null handle only:
// they keep no table of live handles. No exception leaves an export:
// allocation failures become DEC_ERR_ALLOC, everything else (the pending
// buffer's "overrun", a failed lock) DEC_ERR_FAILED.
#include <new>

#include "backend_software/dec_ipp.h"
#include "decoder_interface/decoder_base.h"
#include "decoder_interface/decoder_status.h"
#include "qellumo2/decoder_api.h"

using decoders_base::DecoderBase;
using decoders_base::GuardStatus;

namespace {

DecoderBase* AsDecoder(QL2Decoder handle) {
  return static_cast<DecoderBase*>(handle);
}

bool Supported(int32_t type) {
  return type == DEC_TYPE_H264 || type == DEC_TYPE_MPEG4;
}

}  // namespace

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  if (!Supported(type))
    return nullptr;
  try {
    DecoderBase* decoder = new decoder_ipp::DecIPP(type);
    return decoder;
  } catch (...) {
    return nullptr;
  }
}

void ReleaseDecoder(QL2Decoder handle) {
  delete AsDecoder(handle);
}

int32_t SetParams(QL2Decoder handle, const DecoderParams* params) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return GuardStatus([&] { return AsDecoder(handle)->SetParams(params); });
}

int32_t SetBytes(QL2Decoder handle,
                 const uint8_t* data,
                 uint32_t size,
                 int32_t copy_input,
                 int32_t new_stream,
                 int32_t frame_mode) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return GuardStatus(
      [&] { return AsDecoder(handle)->SetBytes(data, size, copy_input, new_stream, frame_mode); });
}

int32_t GetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return GuardStatus([&] { return AsDecoder(handle)->GetFrameInfo(width, height, format); });
}

int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return GuardStatus([&] { return AsDecoder(handle)->GetFrame(dst, dst_size); });
}

QL2_EXPORT int32_t CanCreateDecoder(int32_t type) {
  return Supported(type) ? DEC_OK : DEC_ERR_UNSUPPORTED;
}

}  // extern "C"
