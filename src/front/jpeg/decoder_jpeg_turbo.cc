/*
 * Decodes one in-memory JPEG with TurboJPEG into packed output for the caller. SetBytes holds or
 * copies the bytes. GetFrameInfo reads the header and fixes the output geometry and layout in the
 * members. GetFrame checks that the held bytes still match that header, decodes into three
 * equal-pitch planes in plane_buffer_, and then converts them to grey, YUY2-style or the 4:4:4
 * pair packing. GetFrameInfo must therefore succeed before GetFrame, and each SetBytes replaces
 * what the later calls read.
 */
#include "front/jpeg/decoder_jpeg_turbo.h"

#include <turbojpeg.h>

#include <cstring>
#include <limits>
#include <new>

#include "colour/colour.h"
#include "decoder_interface/decoder_status.h"

namespace decoder_jpeg_turbo {
namespace {

// Three planes together must fit below this 32-bit limit.
constexpr uint64_t kMaxBytes = std::numeric_limits<uint32_t>::max();

// Computed in 64 bits, so a large int cannot overflow. For example, 641 becomes 644 and 640 stays
// 640.
uint64_t RoundUp4(int value) {
  return (static_cast<uint64_t>(value) + 3) & ~uint64_t{3};
}

int32_t FrameFormatOf(int subsampling) {
  switch (subsampling) {
    case TJSAMP_444:
      return FRAME_FORMAT_YUV444;
    case TJSAMP_422:
      return FRAME_FORMAT_YUV422;
    case TJSAMP_420:
      return FRAME_FORMAT_YUV420;
    case TJSAMP_GRAY:
      return FRAME_FORMAT_GRAY;
    default:
      return FRAME_FORMAT_OTHER;
  }
}

// Packs a run of 4:4:4 pixels two at a time as Y0 Cr Y1 Cb, the chroma of the
// pair averaged and rounded down.
void Pack444(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t pixels, uint8_t* dst) {
  // Writes 4 bytes per pair, that is 2 per pixel. With an odd count the last pixel is not written.
  for (size_t i = 0; i + 1 < pixels; i += 2) {
    dst[0] = y[i];
    dst[1] = static_cast<uint8_t>((cr[i] + cr[i + 1]) >> 1);
    dst[2] = y[i + 1];
    dst[3] = static_cast<uint8_t>((cb[i] + cb[i + 1]) >> 1);
    dst += 4;
  }
}

}  // namespace

void DecoderJPEGTurbo::TjDestroyer::operator()(void* handle) const {
  tjDestroy(handle);
}

DecoderJPEGTurbo::DecoderJPEGTurbo() : decompressor_(tjInitDecompress()) {}

DecoderJPEGTurbo::~DecoderJPEGTurbo() = default;

int32_t DecoderJPEGTurbo::SetParams(const DecoderParams* /*params*/) {
  return DEC_OK;
}

int32_t DecoderJPEGTurbo::SetBytes(const uint8_t* data,
                                   uint32_t size,
                                   int32_t copy_input,
                                   int32_t /*new_stream*/,
                                   int32_t /*frame_mode*/) {
  // The held input is dropped before validation, so a rejected call leaves nothing held.
  jpeg_data_ = nullptr;
  jpeg_size_ = 0;
  if (!data || size == 0)
    return DEC_ERR_BAD_PARAMS;
  if (copy_input) {
    try {
      if (input_copy_.size() < size) {
        // Clearing first means a growing resize has no old bytes to move. A smaller input reuses
        // the larger buffer.
        input_copy_.clear();  // nothing old to carry over
        input_copy_.resize(size);
      }
    } catch (const std::bad_alloc&) {
      return DEC_ERR_ALLOC;
    }
    std::memcpy(input_copy_.data(), data, size);
    data = input_copy_.data();
  }
  jpeg_data_ = data;
  jpeg_size_ = size;
  return DEC_OK;
}

bool DecoderJPEGTurbo::ReadHeader(Header* header) const {
  // Null when tjInitDecompress failed in the constructor. Every later header read and decode then
  // fails.
  if (!decompressor_)
    return false;
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colourspace = 0;
  if (tjDecompressHeader3(decompressor_.get(), jpeg_data_, jpeg_size_, &width, &height,
                          &subsampling, &colourspace) != 0)
    return false;
  // A tables-only datastream succeeds without giving a picture size.
  if (width <= 0 || height <= 0 || subsampling < 0)
    return false;
  *header = Header{width, height, subsampling};
  return true;
}

int32_t DecoderJPEGTurbo::GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) {
  if (!width || !height || !format || !jpeg_data_)
    return DEC_ERR_BAD_PARAMS;
  Header header;
  if (!ReadHeader(&header)) {
    jpeg_data_ = nullptr;
    jpeg_size_ = 0;
    frame_width_ = frame_height_ = 0;
    jpeg_width_ = jpeg_height_ = 0;
    return DEC_ERR_JPEG_HEADER;
  }
  jpeg_width_ = header.width;
  jpeg_height_ = header.height;
  subsampling_ = header.subsampling;
  // 4:4:4 output covers the padded plane size. The other layouts drop an odd column or row. For
  // example, 641x481 gives 644x484 for 4:4:4 and 640x480 for 4:2:0.
  if (subsampling_ == TJSAMP_444) {
    frame_width_ = static_cast<int32_t>(RoundUp4(jpeg_width_));
    frame_height_ = static_cast<int32_t>(RoundUp4(jpeg_height_));
  } else {
    frame_width_ = jpeg_width_ & ~1;
    frame_height_ = jpeg_height_ & ~1;
  }
  *width = frame_width_;
  *height = frame_height_;
  *format = FrameFormatOf(subsampling_);
  return DEC_OK;
}

// Decodes the held picture into three planes of W4 x H4 bytes (Y, Cb, Cr),
// each with the pitch W4: enough for every layout TurboJPEG pads to its
// MCU size.
int32_t DecoderJPEGTurbo::DecodeToPlanes() {
  // The pitch and the rows are rounded up to 4 from the JPEG size, not the frame size, so both are
  // at least the frame width and height in every layout.
  const uint64_t pitch = RoundUp4(jpeg_width_);
  const uint64_t plane = pitch * RoundUp4(jpeg_height_);
  // For example, 40000x40000 gives 3 * 1.6e9 bytes, which is over the limit.
  if (3 * plane > kMaxBytes)
    return DEC_ERR_FAILED;
  if (plane_buffer_.size() < 3 * plane) {
    try {
      plane_buffer_.clear();
      // A fresh allocation is zero-filled. A buffer that is already large enough is reused as it
      // stands.
      plane_buffer_.resize(3 * plane, 0);
    } catch (const std::bad_alloc&) {
      return DEC_ERR_ALLOC;
    }
  }
  plane_y_ = plane_buffer_.data();
  plane_cb_ = plane_y_ + plane;
  plane_cr_ = plane_y_ + 2 * plane;
  for (int32_t& p : plane_pitch_)
    p = static_cast<int32_t>(pitch);

  unsigned char* planes[3] = {plane_y_, plane_cb_, plane_cr_};
  // plane_pitch_ is ordered Y, Cr, Cb, so the Cb plane takes index 2. All three values are equal
  // here.
  int strides[3] = {plane_pitch_[0], plane_pitch_[2], plane_pitch_[1]};
  if (tjDecompressToYUVPlanes(decompressor_.get(), jpeg_data_, jpeg_size_, planes, 0, strides, 0,
                              0) != 0)
    return DEC_ERR_FAILED;
  return DEC_OK;
}

int32_t DecoderJPEGTurbo::GetFrame(uint8_t* dst, uint32_t dst_size) {
  if (!jpeg_data_ || !dst || dst_size == 0)
    return DEC_ERR_BAD_PARAMS;

  // Decode only the picture that GetFrameInfo described: the planes and the
  // caller's buffer were sized for it.
  Header header;
  // Any difference from the last GetFrameInfo would overrun the planes or dst, which were sized
  // for that header.
  if (!ReadHeader(&header) || header.width != jpeg_width_ || header.height != jpeg_height_ ||
      header.subsampling != subsampling_)
    return DEC_ERR_FAILED;

  const uint64_t pixels = static_cast<uint64_t>(frame_width_) * frame_height_;
  // Grey needs 1 byte per pixel and the packed layouts 2. For example, 640x480 4:2:0 needs 614400
  // bytes.
  const uint64_t required = subsampling_ == TJSAMP_GRAY ? pixels : 2 * pixels;
  if (dst_size < required)
    return DEC_ERR_JPEG_BUFFER;

  const int32_t decoded = DecodeToPlanes();
  if (decoded != DEC_OK)
    return decoded;

  const size_t pitch = static_cast<size_t>(plane_pitch_[0]);
  switch (subsampling_) {
    case TJSAMP_GRAY:
      // Rows are copied from the plane pitch to a packed width, which is no wider than the pitch.
      for (int32_t row = 0; row < frame_height_; ++row)
        std::memcpy(dst + static_cast<size_t>(row) * frame_width_, plane_y_ + row * pitch,
                    static_cast<size_t>(frame_width_));
      return DEC_OK;
    case TJSAMP_420:
    case TJSAMP_422: {
      const colour::PlanarPicture src{subsampling_ == TJSAMP_420 ? colour::PlanarFormat::kYuv420
                                                                 : colour::PlanarFormat::kYuv422,
                                      frame_width_,
                                      frame_height_,
                                      plane_y_,
                                      plane_pitch_[0],
                                      plane_cb_,
                                      plane_pitch_[2],
                                      plane_cr_,
                                      plane_pitch_[1]};
      const colour::Status status =
          colour::PlanarToYuy2(src, dst, 2 * static_cast<ptrdiff_t>(frame_width_), dst_size);
      return status == colour::Status::kOk ? DEC_OK : DEC_ERR_FAILED;
    }
    case TJSAMP_444:
      // The reported width is the pitch, so the planes are one run each.
      Pack444(plane_y_, plane_cb_, plane_cr_, static_cast<size_t>(pixels), dst);
      return DEC_OK;
    default:
      return DEC_ERR_FAILED;
  }
}

}  // namespace decoder_jpeg_turbo
