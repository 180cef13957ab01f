// Exports of the front library. Each is a thin shim: null handle first, then
// the decoder behind the handle (SetBytes through the controller, which adds
// the dumps). Out of process, every handle is a proxy and the calls go to it
// directly, without dumps. No exception leaves an export.
#include <atomic>

#include "decoder_interface/decoder_exports.h"
#include "decoder_interface/decoder_status.h"
#include "front/controller.h"
#include "front/decoder_handle.h"
#include "front/rpc/rpc_mode.h"
#include "qellumo2/decoder_api.h"

using decoders_base::ForwardCall;
using lumo2::DecoderHandle;

namespace {

bool Inherited(const DecoderHandle* handle) {
  return handle->fork_generation != platform::ForkGeneration();
}

// The copies of its parent's decoders that a child made by fork released:
// kept as they are for the life of the child.
std::atomic<DecoderHandle*> kept_inherited{nullptr};

void KeepInherited(DecoderHandle* handle) {
  handle->next_kept = kept_inherited.load(std::memory_order_relaxed);
  while (!kept_inherited.compare_exchange_weak(handle->next_kept, handle, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
}

// An in-process call on a handle: one that a child made by fork inherited
// fails there.
template <class F>
int32_t ForwardOwn(QL2Decoder handle, F&& body) noexcept {
  return ForwardCall<DecoderHandle>(handle, [&](DecoderHandle* h) -> int32_t {
    return Inherited(h) ? static_cast<int32_t>(DEC_ERR_FAILED) : body(h);
  });
}

}  // namespace

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  return decoders_base::GuardHandle([&]() -> void* {
    if (rpc::RpcMode())
      return rpc::GetRemoteDecoder(type);
    return lumo2::CreateHandle(type).release();
  });
}

void ReleaseDecoder(QL2Decoder handle) {
  if (rpc::RpcMode())
    return rpc::ReleaseRemoteDecoder(handle);
  // A child's copy of its parent's decoder is left alone: freeing it would
  // wait for threads that the child does not have.
  if (handle && Inherited(static_cast<DecoderHandle*>(handle)))
    return KeepInherited(static_cast<DecoderHandle*>(handle));
  // The decoder goes first (a stub releases its back-end decoder), then the record.
  delete static_cast<DecoderHandle*>(handle);
}

int32_t SetParams(QL2Decoder handle, const DecoderParams* params) {
  if (rpc::RpcMode())
    return decoders_base::ForwardSetParams(handle, params);
  return ForwardOwn(handle, [&](DecoderHandle* h) { return h->decoder->SetParams(params); });
}

int32_t SetBytes(QL2Decoder handle,
                 const uint8_t* data,
                 uint32_t size,
                 int32_t copy_input,
                 int32_t new_stream,
                 int32_t frame_mode) {
  if (rpc::RpcMode())
    return decoders_base::ForwardSetBytes(handle, data, size, copy_input, new_stream, frame_mode);
  return ForwardOwn(handle, [&](DecoderHandle* h) {
    return lumo2::TheController().SetBytes(h, data, size, copy_input, new_stream, frame_mode);
  });
}

int32_t GetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  if (rpc::RpcMode())
    return decoders_base::ForwardGetFrameInfo(handle, width, height, format);
  return ForwardOwn(
      handle, [&](DecoderHandle* h) { return h->decoder->GetFrameInfo(width, height, format); });
}

int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) {
  if (rpc::RpcMode())
    return decoders_base::ForwardGetFrame(handle, dst, dst_size);
  return ForwardOwn(handle, [&](DecoderHandle* h) { return h->decoder->GetFrame(dst, dst_size); });
}

}  // extern "C"
