// The hardware back end's decoder object: H.264 through the Media SDK
// dispatcher (libmfx), pictures in system-memory NV12 surfaces, written to
// the host's buffer as packed YUY2. Every decoder's own session is joined to
// one process-wide parent session; a process-wide admission test limits how
// many decoders live at once and refuses new ones while memory is short.
#ifndef BACKEND_HARDWARE_DEC_MSDK_H_
#define BACKEND_HARDWARE_DEC_MSDK_H_

#include <mfxvideo++.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_interface/decoder_base.h"

namespace platform {
class VaDisplay;
}

namespace decoder_mediasdk {

// Size of every decoder's input buffer; it never grows.
inline constexpr uint32_t kInputBufferSize = 3145728;
// Physical memory and page file that must be available to admit a decoder.
inline constexpr uint64_t kMinAvailableMemory = 209715200;
// Longest wait for one picture in SyncOperation, in milliseconds.
inline constexpr uint32_t kSyncWaitMs = 60000;

class DecMSDK : public decoders_base::DecoderBase {
 public:
  // Runs the admission test and sets up the sessions; IsAdmitted() tells
  // whether the object may be handed out. Never throws.
  DecMSDK();
  DecMSDK(const DecMSDK&) = delete;
  DecMSDK& operator=(const DecMSDK&) = delete;
  ~DecMSDK() override;

  bool IsAdmitted() const { return admitted; }

  int32_t SetParams(const DecoderParams* params) override;
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t mode) override;
  int32_t GetFrameInfo(int32_t* width_out, int32_t* height_out, int32_t* format_out) override;
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override;

 private:
  void Construct();
  int32_t Initialize();
  mfxFrameSurface1* FirstUnlockedSurface();
  // False when the conversion refused the picture.
  bool Convert(const mfxFrameSurface1* out, uint8_t* dst, uint32_t dst_size) const;

  mfxBitstream bitstream{};
  MFXVideoSession session;
  std::unique_ptr<MFXVideoDECODE> decoder;
  mfxVideoParam video_params{};
  mfxFrameAllocRequest alloc_request{};
  std::vector<uint8_t> surface_memory;
  std::vector<mfxFrameSurface1> surfaces;
  mfxSyncPoint sync_point = nullptr;
  bool admitted = false;
  bool initialized = false;
  bool reinit_requested = false;
  // A re-initialisation failed to close the runtime's decoder; GetFrame
  // refuses until a GetFrameInfo succeeds.
  bool reinit_failed = false;
  bool frame_mode = false;
  bool draining = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;

  // Set when construction took a place in the live count; only such an
  // object gives it back.
  bool counted = false;
  std::unique_ptr<uint8_t[]> input_buffer;
  // Handed to `session`; closed after it.
  std::unique_ptr<platform::VaDisplay> display;
  // Layout of the surface pool of the current initialisation.
  uint64_t surface_frame_bytes = 0;
  uint32_t surface_pitch = 0;
  uint32_t surface_rows = 0;
};

// The body of GetDecoder for types 100 and 3001: an admitted decoder, or
// null when it was refused (the refused object is destroyed at once).
decoders_base::DecoderBase* CreateDecoder();

}  // namespace decoder_mediasdk

#endif  // BACKEND_HARDWARE_DEC_MSDK_H_
