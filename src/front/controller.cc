/*
 * Passes each decoder operation from the process-wide controller to the handle's decoder after a
 * null-handle check, and adds the diagnostics dumps after SetBytes. The dump step runs only when
 * the attach-time switch allows it. The configuration is read once, at the first SetBytes that
 * reaches that step while dumps are allowed. The decoder's status is returned whatever the dumps
 * do. Operations 5 to 8 answer DEC_ERR_NOT_IMPLEMENTED without touching the handle.
 */
#include "front/controller.h"

#include <atomic>

#include "decoder_interface/decoder_config.h"
#include "front/decoder_handle.h"
#include "front/diagnostics/dump_files.h"

namespace lumo2 {
namespace {

// Constant-initialised: it exists before any constructor of the library runs.
Controller g_controller;

// Written once at attach, before any export runs.
std::atomic<bool> dumps_allowed{true};

}  // namespace

// Relaxed order is enough because the one store happens before any export runs, so no reader needs
// it ordered against other data.
void SetDumpsAllowed(bool allowed) {
  dumps_allowed.store(allowed, std::memory_order_relaxed);
}

Controller& TheController() {
  return g_controller;
}

// Only the handle pointer is checked, not handle->decoder: CreateHandle hands out no handle whose
// decoder is null.
int32_t Controller::SetParams(DecoderHandle* handle, const DecoderParams* params) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return handle->decoder->SetParams(params);
}

int32_t Controller::SetBytes(DecoderHandle* handle,
                             const uint8_t* data,
                             uint32_t size,
                             int32_t copy_input,
                             int32_t new_stream,
                             int32_t frame_mode) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  const int32_t status = handle->decoder->SetBytes(data, size, copy_input, new_stream, frame_mode);
  // The switch is checked after the decoder call, so a block is decoded even when dumps are off,
  // and then the static configuration below is never read.
  if (!dumps_allowed.load(std::memory_order_relaxed))
    return status;
  // The switches as they were at the first SetBytes of the process.
  static const decoders_base::DecoderConfig config = decoders_base::GetDecoderConfig();
  // Either switch being nonzero lets WriteDumps run, but it tests each for exactly 1, so
  // save_stream 2 passes here yet writes nothing.
  if ((config.save_stream || config.save_nalu) && data && size != 0)
    WriteDumps(config, handle->dump_name, data, size);
  return status;
}

int32_t Controller::GetFrameInfo(DecoderHandle* handle,
                                 int32_t* width,
                                 int32_t* height,
                                 int32_t* format) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return handle->decoder->GetFrameInfo(width, height, format);
}

int32_t Controller::GetFrame(DecoderHandle* handle, uint8_t* dst, uint32_t dst_size) {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return handle->decoder->GetFrame(dst, dst_size);
}

// The arguments are unnamed and unused, so the result is the same for any handle, null included.
int32_t Controller::Operation5(DecoderHandle*, void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

int32_t Controller::Operation6(DecoderHandle*, void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

int32_t Controller::Operation7(DecoderHandle*, void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

int32_t Controller::Operation8(DecoderHandle*, void*) {
  return DEC_ERR_NOT_IMPLEMENTED;
}

}  // namespace lumo2
