/*
 * Chooses a decoder's layout family from its type and the configuration, derives the row bytes,
 * pitch and row count from a family and a picture size, and zeroes what a decoder of that family
 * may leave unwritten. FamilyOfType's result goes to LayoutOf, and ClearUnwritten takes that same
 * family together with the layout LayoutOf returned.
 */
#include "server/picture_layout.h"

#include <algorithm>
#include <cstring>

#include "qellumo2/decoder_api.h"

namespace rpc {

PictureFamily FamilyOfType(int32_t type, const decoders_base::DecoderConfig& config) {
  if (type == DEC_TYPE_JPEG)
    return PictureFamily::kJpeg;
  if (type == DEC_TYPE_MPEG4)
    return PictureFamily::kSoftware;
  // Every other type is replaced by the configuration's choice; the automatic
  // one depends on which back ends yield a decoder.
  if (config.auto_select != 0)
    return PictureFamily::kOther;
  switch (config.force_decoder) {
    case 1:
      return PictureFamily::kOther;
    case 2:
      return config.max_decoders_nvidia != 0 ? PictureFamily::kOther : PictureFamily::kSoftware;
    case 3:
      return config.max_decoders_intel != 0 ? PictureFamily::kPacked : PictureFamily::kSoftware;
    default:
      return PictureFamily::kSoftware;
  }
}

PictureLayout LayoutOf(PictureFamily family,
                       int32_t output_format,
                       int32_t width,
                       int32_t height,
                       int32_t frame_format) {
  PictureLayout layout;
  if (width <= 0 || height <= 0)
    return layout;
  const uint64_t w = static_cast<uint64_t>(width);
  layout.rows = static_cast<uint64_t>(height);
  // Pads the pitch up to a multiple of 8: 3 bytes times a width of 5 is 15 row bytes at a pitch of
  // 16.
  auto pitched = [&layout](uint64_t row_bytes) {
    layout.row_bytes = row_bytes;
    layout.pitch = (row_bytes + 7) & ~uint64_t{7};
  };
  switch (family) {
    case PictureFamily::kSoftware: {
      int32_t format = output_format;
      // An output format outside the list counts as automatic: grey for a grey frame, YUY2
      // otherwise.
      if (format < OUT_FORMAT_GRAY || format > OUT_FORMAT_BGR24)
        format = frame_format == FRAME_FORMAT_GRAY ? OUT_FORMAT_GRAY : OUT_FORMAT_YUY2;
      switch (format) {
        case OUT_FORMAT_GRAY:
          pitched(w);
          break;
        case OUT_FORMAT_YUY2:
          // YUY2 takes 4 bytes per pair of pixels, with an odd width rounded up: a width of 5
          // gives 3 pairs, so 12 bytes.
          pitched(4 * ((w + 1) / 2));
          break;
        default:
          pitched(3 * w);
          break;
      }
      break;
    }
    case PictureFamily::kJpeg:
      layout.row_bytes = layout.pitch = frame_format == FRAME_FORMAT_GRAY ? w : 2 * w;
      break;
    case PictureFamily::kPacked:
      layout.row_bytes = layout.pitch = 2 * w;
      break;
    case PictureFamily::kOther:
      pitched(3 * w);
      break;
  }
  return layout;
}

void ClearUnwritten(PictureFamily family,
                    const PictureLayout& layout,
                    uint8_t* dst,
                    uint64_t size) {
  switch (family) {
    case PictureFamily::kJpeg:
      return;  // rows written whole, without gaps
    case PictureFamily::kOther:
      std::memset(dst, 0, size);
      return;
    case PictureFamily::kSoftware:
    case PictureFamily::kPacked:
      break;
  }
  // Conversions from 4:2:0 leave out an odd last column, which lies in a
  // row's last 4 bytes at most, and an odd last row whole.
  constexpr uint64_t kRowTail = 8;
  // A row narrower than 8 bytes is cleared whole.
  const uint64_t tail = std::min(layout.row_bytes, kRowTail);
  for (uint64_t row = 0; row < layout.rows; ++row) {
    const uint64_t start = row * layout.pitch;
    if (start >= size)
      return;
    const bool whole = row + 1 == layout.rows && layout.rows % 2 != 0;
    // The last row of an odd row count is cleared whole; every other row is cleared from its last
    // tail bytes to the next row's start, padding included: 12 row bytes at a pitch of 16 clear
    // offsets 4 to 15 of the row.
    const uint64_t begin = whole ? start : start + layout.row_bytes - tail;
    // Clamped to size, so a buffer shorter than the room is never written past its end.
    const uint64_t end = std::min(size, start + layout.pitch);
    if (begin < end)
      std::memset(dst + begin, 0, end - begin);
  }
}

}  // namespace rpc
