/*
 * Sets up the description of one packed output plane and checks that a caller's buffer can hold
 * it.
 */
#include "backend_software/kit/video_data.h"

namespace kit {

void VideoData::Reset() {
  alignment_ = 1;
  ReleaseBuffer();
}

// Row bytes by format, then raised to the alignment: YUY2 takes 4 bytes per pixel pair, so width 5
// gives 12 bytes, and alignment 8 makes the pitch 16.
Status VideoData::Init(int width, int height, ColorFormat format, int bit_depth) {
  if (width <= 0 || height <= 0 || (bit_depth != 0 && bit_depth != 8))
    return kErrInvalidParams;
  int64_t row = 0;
  switch (format) {
    case ColorFormat::kGray:
      row = width;
      break;
    case ColorFormat::kYuy2:
      row = 4 * ((static_cast<int64_t>(width) + 1) / 2);
      break;
    case ColorFormat::kRgb24:
    case ColorFormat::kBgr24:
      row = 3 * static_cast<int64_t>(width);
      break;
    default:
      return kErrUnsupported;
  }
  format_ = format;
  width_ = width;
  height_ = height;
  pitch_ = static_cast<ptrdiff_t>((row + alignment_ - 1) / alignment_ * alignment_);
  return kOk;
}

// The buffer must hold pitch times height bytes.
Status VideoData::SetBufferPointer(uint8_t* buffer, size_t size) {
  if (format_ == ColorFormat::kNone || !buffer || size < plane_size())
    return kErrNotEnoughBuffer;
  buffer_ = buffer;
  buffer_size_ = size;
  return kOk;
}

}  // namespace kit
