// The decoder object behind every back-end decoder of the front library: it
// binds a back-end library by name and forwards each operation to the
// decoder that the back end's GetDecoder made.
#ifndef FRONT_DECODER_STUB_H_
#define FRONT_DECODER_STUB_H_

#include <cstdint>

#include "decoder_interface/decoder_base.h"
#include "decoder_interface/export_table.h"
#include "qellumo2/decoder_api.h"

namespace decoder_stub {

// Which back-end library a stub loads and which type it asks it for.
enum DecoderStubKind : int32_t {
  STUB_KIND_DEFAULT_H264 = 1,
  STUB_KIND_DEFAULT_MPEG4 = 2,
  STUB_KIND_FFMPEG = 3,
  STUB_KIND_INTEL = 4,
  STUB_KIND_NVIDIA = 5,
};

class DecoderStub final : public decoders_base::DecoderBase, public decoders_base::DecoderBase2 {
 public:
  // Loads the kind's library (once per process; a failed load is tried again
  // by the next stub), binds its entry points and asks its GetDecoder for a
  // decoder. `threads`, for kinds 1 and 2 only, makes the stub send SetParams
  // with YUY2 output and that thread count when it is not 1. Never fails: a
  // stub without a back-end decoder answers DEC_ERR_NOT_INITIALIZED.
  DecoderStub(int32_t kind, const int32_t* threads);
  ~DecoderStub() override;

  DecoderStub(const DecoderStub&) = delete;
  DecoderStub& operator=(const DecoderStub&) = delete;

  int32_t SetParams(const DecoderParams* params) override;
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t frame_mode) override;
  int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) override;
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override;

  int32_t GetDecType2() override;
  int32_t SetParams2(const DecoderParams* params) override;
  int32_t SetParser2(void* arg) override;
  int32_t GetFrame2(void* arg) override;

  int32_t kind() const { return kind_; }
  bool loaded() const { return loaded_; }
  bool has_backend() const { return backend_ != nullptr; }
  // 0 none, 1 the six decoder functions, 2 those and the four second-generation ones.
  int32_t api_generation() const { return api_generation_; }

 private:
  void Bind(void* module);
  int32_t SecondGenerationStatus() const;

  int32_t kind_;
  bool loaded_ = false;
  QL2Decoder backend_ = nullptr;
  // The back end's entry points; used only as far as api_generation_ says.
  decoders_base::DecoderExports entry_;
  decoders_base::DecoderExports2 entry2_;
  int32_t api_generation_ = 0;
};

}  // namespace decoder_stub

#endif  // FRONT_DECODER_STUB_H_
