// The in-process JPEG decoder (decoder type 202). Each SetBytes hands over one
// complete JPEG file image; GetFrameInfo reads its header and reports the
// picture size and FrameFormat; GetFrame decodes it into the caller's buffer.
//
// Output of GetFrame, rows packed without gaps:
//   4:2:0, 4:2:2  packed Y0 Cb Y1 Cr, chroma replicated, even width x even
//                 height (an odd last column or row is dropped)
//   4:4:4         packed Y0 Cr Y1 Cb (Cr first), each chroma byte the mean of
//                 the pair rounded down, over width and height rounded up to
//                 a multiple of 4; the padding comes from zeroed planes
//   grey          8-bit luma, even width x even height
//   other layouts reported as FRAME_FORMAT_OTHER; GetFrame fails
//
// Input: with copy_input 0 the bytes are borrowed and read again by every
// GetFrameInfo and GetFrame until the next SetBytes; with copy_input not 0
// they are copied. new_stream and frame_mode are ignored. The held picture
// can be decoded any number of times.
//
// GetFrame decodes only the picture GetFrameInfo described: when the held
// bytes now carry a picture of another size or layout (SetBytes without a
// following GetFrameInfo), it refuses with DEC_ERR_FAILED rather than decode
// into planes sized for the earlier picture. Pictures whose planes would
// exceed 4 GiB are refused the same way.
//
// One thread at a time per object; objects share nothing.
#ifndef FRONT_JPEG_DECODER_JPEG_TURBO_H_
#define FRONT_JPEG_DECODER_JPEG_TURBO_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_interface/decoder_base.h"

namespace decoder_jpeg_turbo {

class DecoderJPEGTurbo : public decoders_base::DecoderBase {
 public:
  DecoderJPEGTurbo();
  ~DecoderJPEGTurbo() override;
  DecoderJPEGTurbo(const DecoderJPEGTurbo&) = delete;
  DecoderJPEGTurbo& operator=(const DecoderJPEGTurbo&) = delete;

  // DEC_OK; the record is not read.
  int32_t SetParams(const DecoderParams* params) override;
  // DEC_OK, or DEC_ERR_BAD_PARAMS for null data or size 0 (which drops what
  // was held); DEC_ERR_ALLOC when the copy cannot be made.
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t frame_mode) override;
  // DEC_OK; DEC_ERR_BAD_PARAMS for a null pointer or nothing held;
  // DEC_ERR_JPEG_HEADER when the header cannot be read (the input is dropped
  // and the outputs are left unwritten).
  int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) override;
  // DEC_OK; DEC_ERR_BAD_PARAMS for nothing held, null dst or size 0;
  // DEC_ERR_JPEG_BUFFER when dst_size is below the picture; DEC_ERR_FAILED
  // when decoding or conversion fails, for layouts other than grey, 4:2:0,
  // 4:2:2 and 4:4:4, and for pictures refused as described above;
  // DEC_ERR_ALLOC when the planes cannot be allocated.
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override;

 private:
  struct TjDestroyer {
    void operator()(void* handle) const;
  };

  struct Header {
    int width;
    int height;
    int subsampling;
  };
  bool ReadHeader(Header* header) const;
  int32_t DecodeToPlanes();

  std::unique_ptr<void, TjDestroyer> decompressor_;
  const uint8_t* jpeg_data_ = nullptr;  // caller's memory or input_copy_
  uint32_t jpeg_size_ = 0;
  int32_t frame_width_ = 0;  // geometry of the last successful GetFrameInfo
  int32_t frame_height_ = 0;
  int32_t subsampling_ = 0;  // TurboJPEG TJSAMP_* code
  int32_t jpeg_width_ = 0;
  int32_t jpeg_height_ = 0;
  uint8_t* plane_y_ = nullptr;  // planes inside plane_buffer_
  uint8_t* plane_cr_ = nullptr;
  uint8_t* plane_cb_ = nullptr;
  int32_t plane_pitch_[3] = {};  // Y, Cr, Cb
  // Both buffers only grow, so a run of same-sized pictures allocates once.
  std::vector<uint8_t> plane_buffer_;
  std::vector<uint8_t> input_copy_;
};

}  // namespace decoder_jpeg_turbo

#endif  // FRONT_JPEG_DECODER_JPEG_TURBO_H_
