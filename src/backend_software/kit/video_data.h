// Description of a caller's output buffer: one packed plane of a given
// colour format, rows at a pitch raised to the row alignment.
#ifndef BACKEND_SOFTWARE_KIT_VIDEO_DATA_H_
#define BACKEND_SOFTWARE_KIT_VIDEO_DATA_H_

#include <cstddef>
#include <cstdint>

#include "backend_software/kit/kit_status.h"

namespace kit {

// The kit's colour formats: kYv12 to kYuv444 and kGray describe decoded
// pictures, kGray to kBgr24 the outputs the conversion filter writes.
enum class ColorFormat {
  kNone,
  kYv12,
  kNv12,
  kYuv420,
  kYuv422,
  kYuv444,
  kGray,
  kYuy2,
  kRgb24,
  kBgr24
};

class VideoData {
 public:
  // Lets go of the buffer and the row alignment. The plane set-up stays
  // until an Init succeeds.
  void Reset();
  void SetAlignment(int alignment) { alignment_ = alignment > 0 ? alignment : 1; }
  // Sets up the plane for a picture; bit_depth 0 means 8. Fails for a size of
  // 0 or a format this description cannot hold, keeping the earlier set-up.
  Status Init(int width, int height, ColorFormat format, int bit_depth);
  // Binds a buffer. Fails without planes or when size is below pitch x height.
  Status SetBufferPointer(uint8_t* buffer, size_t size);
  // Lets go of the bound buffer.
  void ReleaseBuffer() {
    buffer_ = nullptr;
    buffer_size_ = 0;
  }

  ColorFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  ptrdiff_t pitch() const { return pitch_; }
  size_t plane_size() const { return static_cast<size_t>(pitch_) * static_cast<size_t>(height_); }
  uint8_t* buffer() const { return buffer_; }
  size_t buffer_size() const { return buffer_size_; }

 private:
  ColorFormat format_ = ColorFormat::kNone;
  int width_ = 0;
  int height_ = 0;
  int alignment_ = 1;
  ptrdiff_t pitch_ = 0;
  uint8_t* buffer_ = nullptr;
  size_t buffer_size_ = 0;
};

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_VIDEO_DATA_H_
