// The software back end's decoder object: buffers the input the host hands
// over, drives an H.264 or MPEG-4 Part 2 decoder of the kit, and has each
// picture converted straight into the host's buffer.
#ifndef BACKEND_SOFTWARE_DEC_IPP_H_
#define BACKEND_SOFTWARE_DEC_IPP_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "backend_software/background_task.h"
#include "backend_software/kit/media_data.h"
#include "backend_software/kit/video_data.h"
#include "backend_software/kit/video_decoder.h"
#include "backend_software/kit/video_processing.h"
#include "decoder_interface/decoder_base.h"

namespace decoder_ipp {

// What InitKitDecoder hands to the kit decoder.
struct DecoderSetup {
  int32_t stream_type = 0;
  kit::MediaData* input = nullptr;
  kit::VideoProcessing* post_processing = nullptr;
  int32_t threads = 1;
  uint32_t kit_flags = 0;
  // Chosen at each (re)initialisation from the mode the decoder will run in.
  bool low_delay = false;
};

// Kit statuses to the codes of the decoder functions.
int32_t MapKitStatus(kit::Status status);

// Creates or resets, then initialises the kit decoder. On failure both
// `decoder` and `params` are left null.
kit::Status InitKitDecoder(const DecoderSetup& setup,
                           std::unique_ptr<kit::VideoDecoderParams>* params,
                           std::unique_ptr<kit::VideoDecoder>* decoder);

class DecIPP : public decoders_base::DecoderBase, public decoders_base::DecoderBase2 {
 public:
  static constexpr uint64_t kMaxPending = 3145728;  // 3 MiB

  explicit DecIPP(int32_t decoder_type);
  DecIPP(const DecIPP&) = delete;
  DecIPP& operator=(const DecIPP&) = delete;
  ~DecIPP() override;

  int32_t SetParams(const DecoderParams* params) override;
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t mode) override;
  int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) override;
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override;

  int32_t GetDecType2() override { return type; }
  int32_t SetParams2(const DecoderParams* params) override { return SetParams(params); }
  int32_t SetParser2(void*) override;
  int32_t GetFrame2(void*) override;

 private:
  void ResetInput();
  void AppendPending(const uint8_t* src, uint64_t n);
  // Accounts for what a kit call consumed from input_view, given its data
  // size before the call. Throws "overrun" when the count cannot be right.
  void Consume(uint64_t size_before);
  kit::Status DecodeStep(kit::VideoData* out);
  // After a kit call that read input_view: counts what it consumed and, in
  // stream mode, copies lent bytes left over.
  void FinishStep(uint64_t size_before);
  // Decodes the next picture in the background; it waits in the kit for the
  // next GetFrame to convert it.
  void StartAhead();
  // Every entry point calls this first: nothing below may change while the
  // background decoding runs.
  void FinishAhead() { ahead.Wait(); }

  int32_t type;
  int32_t frame_mode = -12345;
  bool draining = false;
  bool reinit_requested = true;
  bool decoder_ready = false;
  DecoderSetup decoder_setup;
  int32_t requested_color_format = -1;  // a kit::ColorFormat, or -1 automatic
  int32_t stream_width = 0;
  int32_t stream_height = 0;
  std::vector<uint8_t> pending_storage;  // its size is the used length
  uint64_t read_offset = 0;
  std::atomic<uint64_t> pending{0};
  std::unique_ptr<kit::VideoDecoder> decoder;
  std::unique_ptr<kit::VideoDecoderParams> decoder_params;
  std::unique_ptr<kit::VideoProcessing> post_processing;
  std::unique_ptr<kit::VideoDepthConversionParams> depth_params;
  std::unique_ptr<kit::VideoColorConversionParams> color_params;
  int32_t stream_color_format = -1;
  int32_t output_color_format = -1;
  int32_t output_width = 0;
  int32_t output_height = 0;
  int32_t kit_stream_type;
  std::unique_ptr<kit::MediaData> input_view;
  std::unique_ptr<kit::VideoData> output_picture;
  // What the background decoding left for the next GetFrame: a picture held
  // in the kit (kOk), or the result GetFrame would have had.
  bool ahead_ran = false;
  kit::Status ahead_status = kit::kOk;
  std::exception_ptr ahead_error;
  BackgroundTask ahead;
};

}  // namespace decoder_ipp

#endif  // BACKEND_SOFTWARE_DEC_IPP_H_
