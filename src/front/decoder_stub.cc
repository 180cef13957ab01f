#include "front/decoder_stub.h"

#include <mutex>

#include "platform/dynamic_library.h"

namespace decoder_stub {
namespace {

// Kinds 1 and 2 share the software back end's library and so its slot.
enum SlotIndex { kSlotDefault, kSlotFfmpeg, kSlotIntel, kSlotNvidia, kSlotCount };

struct KindInfo {
  int32_t kind;
  const char* library;  // bare name, as hosts ship it
  int32_t type;         // type asked of the library's GetDecoder
  bool params_at_creation;
  SlotIndex slot;
};

constexpr KindInfo kKinds[] = {
    {STUB_KIND_DEFAULT_H264, "QelLumo2Default_64", DEC_TYPE_H264, true, kSlotDefault},
    {STUB_KIND_DEFAULT_MPEG4, "QelLumo2Default_64", DEC_TYPE_MPEG4, true, kSlotDefault},
    {STUB_KIND_FFMPEG, "QelLumo2FFmpeg_64", DEC_TYPE_FFMPEG, false, kSlotFfmpeg},
    {STUB_KIND_INTEL, "QelLumo2IM_64", DEC_TYPE_INTEL, false, kSlotIntel},
    {STUB_KIND_NVIDIA, "QelLumo2Nv_64", DEC_TYPE_NVIDIA, false, kSlotNvidia},
};

const KindInfo* InfoOf(int32_t kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind)
      return &info;
  }
  return nullptr;
}

// One back-end library per slot, loaded at most once per process and never
// unloaded. Only a successful load is kept, so a failed one is retried.
struct LibrarySlot {
  std::mutex mutex;  // guards `module`: its test and the load, nothing else
  platform::ModuleHandle module = nullptr;
};

LibrarySlot& Slot(SlotIndex index) {
  // Built at first use and never destroyed: host threads may still make
  // decoders while the process ends. The modules stay loaded.
  static LibrarySlot* const slots = new LibrarySlot[kSlotCount];
  return slots[index];
}

platform::ModuleHandle LoadOnce(SlotIndex index, const char* library) {
  LibrarySlot& slot = Slot(index);
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.module)
    slot.module = platform::LoadLibraryByName(library);
  return slot.module;
}

}  // namespace

DecoderStub::DecoderStub(int32_t kind, const int32_t* threads) : kind_(kind) {
  const KindInfo* info = InfoOf(kind);
  if (!info)
    return;
  platform::ModuleHandle module = LoadOnce(info->slot, info->library);
  if (!module)
    return;
  Bind(module);
  if (!loaded_)
    return;
  backend_ = entry_.GetDecoder(info->type);
  if (info->params_at_creation && threads && *threads != 1 && backend_) {
    DecoderParams params{};
    params.output_format = OUT_FORMAT_YUY2;
    params.reserved = 0;
    params.threads = *threads;
    // The back end keeps its defaults for whatever this call did not set.
    entry_.SetParams(backend_, &params);
  }
}

void DecoderStub::Bind(platform::ModuleHandle module) {
  entry_ = decoders_base::DecoderExports();
  entry2_ = decoders_base::DecoderExports2();
  api_generation_ = 0;
  const bool first = decoders_base::BindDecoderExports(module, &entry_);
  const bool second = first && decoders_base::BindDecoderExports2(module, &entry2_);
  if (first)
    api_generation_ = second ? 2 : 1;
  loaded_ = first;
}

DecoderStub::~DecoderStub() {
  if (backend_)
    entry_.ReleaseDecoder(backend_);
}

int32_t DecoderStub::SetParams(const DecoderParams* params) {
  if (!backend_)
    return DEC_ERR_NOT_INITIALIZED;
  return entry_.SetParams(backend_, params);
}

int32_t DecoderStub::SetBytes(const uint8_t* data,
                              uint32_t size,
                              int32_t copy_input,
                              int32_t new_stream,
                              int32_t frame_mode) {
  if (!backend_)
    return DEC_ERR_NOT_INITIALIZED;
  return entry_.SetBytes(backend_, data, size, copy_input, new_stream, frame_mode);
}

int32_t DecoderStub::GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) {
  if (!backend_)
    return DEC_ERR_NOT_INITIALIZED;
  return entry_.GetFrameInfo(backend_, width, height, format);
}

int32_t DecoderStub::GetFrame(uint8_t* dst, uint32_t dst_size) {
  if (!backend_)
    return DEC_ERR_NOT_INITIALIZED;
  return entry_.GetFrame(backend_, dst, dst_size);
}

int32_t DecoderStub::SecondGenerationStatus() const {
  if (!backend_)
    return DEC_ERR_NOT_INITIALIZED;
  return api_generation_ == 2 ? DEC_OK : DEC_ERR_NOT_IMPLEMENTED;
}

int32_t DecoderStub::GetDecType2() {
  const int32_t status = SecondGenerationStatus();
  return status != DEC_OK ? status : entry2_.GetDecType2(backend_);
}

int32_t DecoderStub::SetParams2(const DecoderParams* params) {
  const int32_t status = SecondGenerationStatus();
  return status != DEC_OK ? status : entry2_.SetParams2(backend_, params);
}

int32_t DecoderStub::SetParser2(void* arg) {
  const int32_t status = SecondGenerationStatus();
  return status != DEC_OK ? status : entry2_.SetParser2(backend_, arg);
}

int32_t DecoderStub::GetFrame2(void* arg) {
  const int32_t status = SecondGenerationStatus();
  return status != DEC_OK ? status : entry2_.GetFrame2(backend_, arg);
}

}  // namespace decoder_stub
