// Exports of the front library. Each is a thin shim: null handle first, then
// the decoder behind the handle (SetBytes through the controller, which adds
// the dumps). Out of process, every handle is a proxy and the calls go to it
// directly, without dumps (and to decoders made in process once that has
// been given up). No exception leaves an export.
#include <atomic>
#include <memory>
#include <utility>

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

// The exports' in-process bodies.

void ReleaseInProcess(QL2Decoder handle) noexcept {
  // A child's copy of its parent's decoder is left alone: freeing it would
  // wait for threads that the child does not have.
  if (handle && Inherited(static_cast<DecoderHandle*>(handle)))
    return KeepInherited(static_cast<DecoderHandle*>(handle));
  // The decoder goes first (a stub releases its back-end decoder), then the record.
  delete static_cast<DecoderHandle*>(handle);
}

int32_t SetParamsInProcess(QL2Decoder handle, const DecoderParams* params) noexcept {
  return ForwardOwn(handle, [&](DecoderHandle* h) { return h->decoder->SetParams(params); });
}

int32_t SetBytesInProcess(QL2Decoder handle,
                          const uint8_t* data,
                          uint32_t size,
                          int32_t copy_input,
                          int32_t new_stream,
                          int32_t frame_mode) noexcept {
  return ForwardOwn(handle, [&](DecoderHandle* h) {
    return lumo2::TheController().SetBytes(h, data, size, copy_input, new_stream, frame_mode);
  });
}

int32_t GetFrameInfoInProcess(QL2Decoder handle,
                              int32_t* width,
                              int32_t* height,
                              int32_t* format) noexcept {
  return ForwardOwn(
      handle, [&](DecoderHandle* h) { return h->decoder->GetFrameInfo(width, height, format); });
}

int32_t GetFrameInProcess(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) noexcept {
  return ForwardOwn(handle, [&](DecoderHandle* h) { return h->decoder->GetFrame(dst, dst_size); });
}

// A decoder made in process while the library works out of process, once
// that has been given up (the object directory went and no place for one
// could be had again). The exports reach it through its DecoderBase, as they
// reach the proxies made before; it does what the in-process exports do.
class InProcessDecoder final : public decoders_base::DecoderBase {
 public:
  // Null when no decoder of `type` is made.
  static decoders_base::DecoderBase* Make(int32_t type) {
    std::unique_ptr<DecoderHandle> handle = lumo2::CreateHandle(type);
    if (!handle)
      return nullptr;
    return new InProcessDecoder(std::move(handle));
  }
  ~InProcessDecoder() override { ReleaseInProcess(handle_); }
  InProcessDecoder(const InProcessDecoder&) = delete;
  InProcessDecoder& operator=(const InProcessDecoder&) = delete;

  int32_t SetParams(const DecoderParams* params) override {
    return SetParamsInProcess(handle_, params);
  }
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t frame_mode) override {
    return SetBytesInProcess(handle_, data, size, copy_input, new_stream, frame_mode);
  }
  int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) override {
    return GetFrameInfoInProcess(handle_, width, height, format);
  }
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override {
    return GetFrameInProcess(handle_, dst, dst_size);
  }

 private:
  explicit InProcessDecoder(std::unique_ptr<DecoderHandle> handle) : handle_(handle.release()) {}

  DecoderHandle* handle_;  // released as the in-process ReleaseDecoder does
};

}  // namespace

extern "C" {

QL2Decoder GetDecoder(int32_t type) {
  return decoders_base::GuardHandle([&]() -> void* {
    if (!rpc::RpcMode())
      return lumo2::CreateHandle(type).release();
    void* proxy = rpc::GetRemoteDecoder(type);
    if (proxy || !rpc::OutOfProcessGivenUp())
      return proxy;
    return InProcessDecoder::Make(type);
  });
}

void ReleaseDecoder(QL2Decoder handle) {
  if (rpc::RpcMode())
    return rpc::ReleaseRemoteDecoder(handle);
  ReleaseInProcess(handle);
}

int32_t SetParams(QL2Decoder handle, const DecoderParams* params) {
  if (rpc::RpcMode())
    return decoders_base::ForwardSetParams(handle, params);
  return SetParamsInProcess(handle, params);
}

int32_t SetBytes(QL2Decoder handle,
                 const uint8_t* data,
                 uint32_t size,
                 int32_t copy_input,
                 int32_t new_stream,
                 int32_t frame_mode) {
  if (rpc::RpcMode())
    return decoders_base::ForwardSetBytes(handle, data, size, copy_input, new_stream, frame_mode);
  return SetBytesInProcess(handle, data, size, copy_input, new_stream, frame_mode);
}

int32_t GetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  if (rpc::RpcMode())
    return decoders_base::ForwardGetFrameInfo(handle, width, height, format);
  return GetFrameInfoInProcess(handle, width, height, format);
}

int32_t GetFrame(QL2Decoder handle, uint8_t* dst, uint32_t dst_size) {
  if (rpc::RpcMode())
    return decoders_base::ForwardGetFrame(handle, dst, dst_size);
  return GetFrameInProcess(handle, dst, dst_size);
}

}  // extern "C"
