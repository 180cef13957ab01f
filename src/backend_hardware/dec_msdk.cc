#include "backend_hardware/dec_msdk.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "colour/colour.h"
#include "decoder_interface/decoder_config.h"
#include "decoder_interface/ini_file.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "platform/va_display.h"
#include "qellumo2/decoder_api.h"

namespace decoder_mediasdk {
namespace {

// State shared by every decoder of the process. Made at first use and never
// destroyed: host threads may still make, use and release decoders while the
// process ends, so the parent session and the mutexes stay until it is gone.
struct ProcessState {
  // max_decoders_intel, taken at attach; compared as an unsigned number.
  int32_t decoder_limit = 0;
  // Lives as long as parent_session and is closed after it.
  std::unique_ptr<platform::VaDisplay> parent_display;
  // The session every decoder's own session is joined to.
  std::unique_ptr<MFXVideoSession> parent_session;
  // Guards the admission test, live_count, parent_session (with
  // parent_display) and every MFXDisjoinSession call.
  std::mutex session_mutex;
  // Held around every MFXVideoDECODE_Init of every decoder.
  std::mutex init_mutex;
  // Decoders counted at admission and not yet destroyed.
  uint32_t live_count = 0;
};

ProcessState& State() {
  static ProcessState* const state = new ProcessState();
  return *state;
}

__attribute__((constructor(decoders_base::kInitPriorityAttach))) void AttachLibrary() {
  try {
    State().decoder_limit = decoders_base::GetDecoderConfig().max_decoders_intel;
  } catch (...) {
    // Loading never fails; the limit stays 0.
  }
}

mfxVersion ApiVersion() {
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 0;
  return version;
}

// A GPU runtime on Linux reaches the device through a VA display; without a
// render node (or with a runtime that has no use for it) the session goes on
// without one.
std::unique_ptr<platform::VaDisplay> HandOverDisplay(MFXVideoSession* target) {
  std::unique_ptr<platform::VaDisplay> display = platform::VaDisplay::OpenRenderNode();
  if (display)
    target->SetHandle(MFX_HANDLE_VA_DISPLAY, display->handle());
  return display;
}

// Under session_mutex. The memory is only asked for when the count passes.
bool AdmissionTest() {
  ProcessState& state = State();
  if (state.live_count > static_cast<uint32_t>(state.decoder_limit))
    return false;
  platform::MemoryStatus& memory = platform::CurrentMemoryStatus();
  platform::MemoryFigures figures;
  if (!memory.Query(&figures))
    return false;
  platform::ProcessMemoryCounters counters;
  if (!memory.QueryProcessCounters(&counters))
    return false;
  return figures.available_page_file >= kMinAvailableMemory &&
         figures.available_physical >= kMinAvailableMemory;
}

uint32_t RoundUp32(uint32_t value) {
  return (value + 31) & ~uint32_t{31};
}

}  // namespace

DecMSDK::DecMSDK() {
  try {
    Construct();
  } catch (...) {
    // Whatever was taken is given back by the destructor.
    admitted = false;
  }
}

void DecMSDK::Construct() {
  ProcessState& state = State();
  std::unique_lock<std::mutex> lock(state.session_mutex);
  if (!AdmissionTest())
    return;
  ++state.live_count;
  counted = true;
  if (!state.parent_session) {
    auto parent = std::make_unique<MFXVideoSession>();
    mfxVersion version = ApiVersion();
    if (parent->Init(MFX_IMPL_HARDWARE_ANY, &version) < MFX_ERR_NONE)
      return;
    state.parent_display = HandOverDisplay(parent.get());
    state.parent_session = std::move(parent);
  }
  lock.unlock();

  mfxVersion version = ApiVersion();
  if (session.Init(MFX_IMPL_AUTO, &version) < MFX_ERR_NONE)
    return;
  display = HandOverDisplay(&session);
  decoder = std::make_unique<MFXVideoDECODE>(session);
  input_buffer.reset(new uint8_t[kInputBufferSize]);
  bitstream.Data = input_buffer.get();
  bitstream.MaxLength = kInputBufferSize;
  // The parent cannot go away while this object is counted.
  if (MFXJoinSession(*state.parent_session, session) < MFX_ERR_NONE)
    return;
  admitted = true;
}

DecMSDK::~DecMSDK() {
  ProcessState& state = State();
  if (decoder) {
    decoder->Close();
    decoder.reset();
  }
  bitstream.Data = nullptr;
  input_buffer.reset();
  {
    std::lock_guard<std::mutex> lock(state.session_mutex);
    if (state.parent_session)
      MFXDisjoinSession(session);
  }
  session.Close();
  display.reset();
  if (counted) {
    std::lock_guard<std::mutex> lock(state.session_mutex);
    --state.live_count;
    if (state.live_count == 0 && state.parent_session) {
      state.parent_session->Close();
      state.parent_session.reset();
      state.parent_display.reset();
    }
  }
  surfaces.clear();
  surface_memory.clear();
}

int32_t DecMSDK::SetParams(const DecoderParams* /*params*/) {
  return DEC_OK;
}

int32_t DecMSDK::SetBytes(const uint8_t* data,
                          uint32_t size,
                          int32_t /*copy_input*/,
                          int32_t new_stream,
                          int32_t mode) {
  if (!data || size == 0)
    return DEC_ERR_BAD_PARAMS;
  draining = false;
  if (new_stream != 0) {
    reinit_requested = true;
    mfxU8* const kept_data = bitstream.Data;
    const mfxU32 kept_length = bitstream.MaxLength;
    bitstream = mfxBitstream{};
    bitstream.Data = kept_data;
    bitstream.MaxLength = kept_length;
  }
  frame_mode = mode != 0;
  if (bitstream.DataLength == 0)
    bitstream.DataOffset = 0;
  // The runtime moves DataOffset and DataLength; nothing below may copy
  // outside the buffer whatever it left there.
  if (bitstream.Data != input_buffer.get() || bitstream.MaxLength != kInputBufferSize ||
      uint64_t{bitstream.DataOffset} + bitstream.DataLength > bitstream.MaxLength)
    return DEC_ERR_FAILED;
  if (size > bitstream.MaxLength - bitstream.DataLength)
    return DEC_ERR_BUFFER_SIZE;
  if (size > bitstream.MaxLength - bitstream.DataLength - bitstream.DataOffset &&
      bitstream.DataLength != 0) {
    std::memmove(bitstream.Data, bitstream.Data + bitstream.DataOffset, bitstream.DataLength);
    bitstream.DataOffset = 0;
  }
  std::memcpy(bitstream.Data + bitstream.DataOffset + bitstream.DataLength, data, size);
  bitstream.DataLength += size;
  return DEC_OK;
}

int32_t DecMSDK::GetFrameInfo(int32_t* width_out, int32_t* height_out, int32_t* format_out) {
  if (!width_out || !height_out || !format_out)
    return DEC_ERR_BAD_PARAMS;
  *width_out = 0;
  *height_out = 0;
  *format_out = 0;
  if (!initialized || reinit_requested) {
    const int32_t status = Initialize();
    if (status != DEC_OK)
      return status;
  }
  reinit_failed = false;
  *width_out = width;
  *height_out = height;
  *format_out = format;
  return DEC_OK;
}

int32_t DecMSDK::Initialize() {
  width = 0;
  height = 0;
  format = 0;
  video_params = mfxVideoParam{};
  video_params.mfx.CodecId = MFX_CODEC_AVC;
  video_params.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  video_params.AsyncDepth = 2;
  if (initialized) {
    if (decoder->Close() != MFX_ERR_NONE) {
      // The sizes are gone and the runtime's decoder is in an unknown state:
      // no picture until a GetFrameInfo succeeds again.
      reinit_failed = true;
      return DEC_ERR_FAILED;
    }
    initialized = false;
  }
  reinit_requested = false;

  const mfxStatus header = decoder->DecodeHeader(&bitstream, &video_params);
  if (header == MFX_ERR_MORE_DATA)
    return DEC_ERR_NOT_ENOUGH_DATA;
  if (header != MFX_ERR_NONE)
    return DEC_ERR_FAILED;
  alloc_request = mfxFrameAllocRequest{};
  if (decoder->QueryIOSurf(&video_params, &alloc_request) != MFX_ERR_NONE)
    return DEC_ERR_FAILED;

  const uint32_t pitch = RoundUp32(alloc_request.Info.Width);
  const uint32_t rows = RoundUp32(alloc_request.Info.Height);
  // A size that does not round up within 16 bits cannot be described by a
  // surface's pitch; it is refused instead of wrapped to a tiny pool.
  if (pitch > 0xFFFF || rows > 0xFFFF)
    return DEC_ERR_FAILED;
  const uint64_t luma = uint64_t{pitch} * rows;
  const uint64_t frame = luma * 12 / 8;
  width = alloc_request.Info.CropW;
  height = alloc_request.Info.CropH;
  if (alloc_request.Info.FourCC != MFX_FOURCC_NV12)
    return DEC_ERR_NOT_IMPLEMENTED;
  format = FRAME_FORMAT_YUV420;
  // The runtime writes each surface by the frame description it gave, and
  // the picture is packed by the crop size: neither may exceed the pool's
  // surfaces.
  const mfxFrameInfo& described = video_params.mfx.FrameInfo;
  if (described.Width == 0 || described.Height == 0 || described.Width > pitch ||
      described.Height > rows || uint32_t{alloc_request.Info.CropW} > pitch ||
      uint32_t{alloc_request.Info.CropH} > rows)
    return DEC_ERR_FAILED;

  const size_t count = alloc_request.NumFrameSuggested;
  try {
    surfaces.clear();
    surface_memory.clear();
    surface_memory.shrink_to_fit();
    surface_memory.resize(static_cast<size_t>(count * frame));
    surfaces.resize(count);
  } catch (const std::bad_alloc&) {
    surfaces.clear();
    surface_memory.clear();
    return DEC_ERR_FAILED;
  }
  for (size_t i = 0; i < count; ++i) {
    mfxFrameSurface1& surface = surfaces[i];
    surface = mfxFrameSurface1{};
    surface.Info = video_params.mfx.FrameInfo;
    surface.Data.Y = surface_memory.data() + i * frame;
    surface.Data.UV = surface.Data.Y + luma;
    surface.Data.V = surface.Data.UV + 1;
    surface.Data.Pitch = static_cast<mfxU16>(pitch);
  }
  surface_frame_bytes = frame;
  surface_pitch = pitch;
  surface_rows = rows;

  mfxStatus init;
  {
    std::lock_guard<std::mutex> lock(State().init_mutex);
    init = decoder->Init(&video_params);
  }
  if (init != MFX_ERR_NONE) {
    // With a warning the runtime's decoder did initialise; close it, or the
    // next attempt would find it initialised and fail for good.
    if (init > MFX_ERR_NONE)
      decoder->Close();
    return DEC_ERR_INIT_FAILED;
  }
  initialized = true;
  return DEC_OK;
}

mfxFrameSurface1* DecMSDK::FirstUnlockedSurface() {
  for (mfxFrameSurface1& surface : surfaces) {
    if (surface.Data.Locked == 0)
      return &surface;
  }
  return nullptr;
}

int32_t DecMSDK::GetFrame(uint8_t* dst, uint32_t dst_size) {
  if (!initialized || reinit_failed)
    return DEC_ERR_INIT_FAILED;
  if (!dst || dst_size == 0)
    return DEC_ERR_BAD_PARAMS;
  if (dst_size < static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2u)
    return DEC_ERR_OUTPUT_TOO_SMALL;

  mfxStatus status = MFX_ERR_NONE;
  mfxFrameSurface1* work = nullptr;
  mfxFrameSurface1* out = nullptr;
  // A runtime that answers "busy" (or asks for another surface) for ever
  // would hold the host here for ever: after as long without reaching
  // SyncOperation as SyncOperation itself may wait, the call fails.
  platform::Clock::TimePoint stall_limit =
      platform::Clock::Now() + platform::Clock::Span(kSyncWaitMs);
  while (status >= MFX_ERR_NONE || status == MFX_ERR_MORE_SURFACE) {
    if (platform::Clock::Now() > stall_limit)
      return DEC_ERR_FAILED;
    if (status == MFX_WRN_DEVICE_BUSY) {
      platform::Clock::Sleep(1);
    } else if (status == MFX_ERR_NONE || status == MFX_ERR_MORE_SURFACE) {
      work = FirstUnlockedSurface();
      if (!work)
        return DEC_ERR_FAILED;
    }
    status = decoder->DecodeFrameAsync(draining ? nullptr : &bitstream, work, &out, &sync_point);
    if (status == MFX_ERR_MORE_DATA) {
      if (frame_mode && !draining) {
        // The host gives whole pictures: what the runtime still holds can
        // come out now instead of waiting for the next one.
        draining = true;
        status = MFX_ERR_NONE;
        continue;
      }
      break;
    }
    if (status == MFX_ERR_NONE || (status > MFX_ERR_NONE && sync_point)) {
      status = session.SyncOperation(sync_point, kSyncWaitMs);
      stall_limit = platform::Clock::Now() + platform::Clock::Span(kSyncWaitMs);
      if (status == MFX_ERR_NONE)
        break;
    }
  }
  if (status == MFX_ERR_MORE_DATA)
    return DEC_ERR_NOT_ENOUGH_DATA;
  if (status < MFX_ERR_NONE)
    return DEC_ERR_FAILED;
  // In system memory the picture is always in one of our own surfaces.
  if (!out || out < surfaces.data() || out >= surfaces.data() + surfaces.size())
    return DEC_ERR_FAILED;
  return Convert(out, dst, dst_size) ? DEC_OK : DEC_ERR_FAILED;
}

bool DecMSDK::Convert(const mfxFrameSurface1* out, uint8_t* dst, uint32_t dst_size) const {
  // From the surface's first byte (crop offsets are not applied), over the
  // reported size rounded down to even; rows at the unrounded width, so an
  // odd width leaves the last two bytes of each row alone. The region never
  // reaches beyond the surface, whatever the runtime reported.
  const size_t index = static_cast<size_t>(out - surfaces.data());
  const uint8_t* y = surface_memory.data() + index * surface_frame_bytes;
  const uint8_t* uv = y + uint64_t{surface_pitch} * surface_rows;
  const int region_width = static_cast<int>(std::min<uint32_t>(width, surface_pitch));
  const int region_height = static_cast<int>(std::min<uint32_t>(height, surface_rows));
  const colour::Status status =
      colour::Nv12ToYuy2(y, uv, surface_pitch, region_width, region_height, dst,
                         static_cast<ptrdiff_t>(width) * 2, dst_size);
  // A picture below 2 x 2 has no even region: writing nothing is its
  // conversion.
  return status == colour::Status::kOk ||
         (status == colour::Status::kTooSmall && (region_width < 2 || region_height < 2));
}

decoders_base::DecoderBase* CreateDecoder() {
  auto* decoder = new DecMSDK();
  if (!decoder->IsAdmitted()) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

}  // namespace decoder_mediasdk
