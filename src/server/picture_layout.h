// Where a decoder of the server writes a picture in the buffer GetFrame is
// given, from the layouts the public header documents per decoder and output
// format. The server sizes each picture's reply by it and hands the decoder no
// more room than that, so that a reply carries the picture's bytes only.
#ifndef SERVER_PICTURE_LAYOUT_H_
#define SERVER_PICTURE_LAYOUT_H_

#include <cstdint>

#include "decoder_interface/decoder_config.h"

namespace rpc {

// The layouts GetFrame writes, by the decoder that serves a type.
enum class PictureFamily {
  kSoftware,  // rows at a pitch raised to a multiple of 8, per output format
  kJpeg,      // rows packed: grey 1 byte per pixel, else 2
  kPacked,    // packed YUY2, 2 bytes per pixel, no gap between rows
  kOther,     // not documented (back ends chosen at run time, or not shipped)
};

// The family of the decoder the front library makes for GetDecoder(`type`)
// under `config`, as it settles types.
PictureFamily FamilyOfType(int32_t type, const decoders_base::DecoderConfig& config);

struct PictureLayout {
  uint64_t row_bytes = 0;
  uint64_t pitch = 0;
  uint64_t rows = 0;
  // The bytes from the first row's start to the last row's end: what a reply
  // carries.
  uint64_t extent() const { return rows == 0 ? 0 : pitch * (rows - 1) + row_bytes; }
  // The buffer the decoder asks for: a pitch for every row, the last one's
  // included.
  uint64_t room() const { return pitch * rows; }
};

// The layout of a picture of `width` x `height` whose GetFrameInfo format is
// `frame_format`, with `output_format` the format last set (any value outside
// the list: automatic). Empty for a size that is not positive. A family
// without a documented layout gets the widest documented one: 3 bytes per
// pixel at a pitch of a multiple of 8.
PictureLayout LayoutOf(PictureFamily family,
                       int32_t output_format,
                       int32_t width,
                       int32_t height,
                       int32_t frame_format);

// Zeroes, in the first `size` bytes at `dst`, what a decoder of `family` may
// leave unwritten of a picture of `layout` (row padding, an odd last column
// or row; everything for a family without a documented layout), so that
// none of the earlier content of that memory reaches a reply.
void ClearUnwritten(PictureFamily family, const PictureLayout& layout, uint8_t* dst, uint64_t size);

}  // namespace rpc

#endif  // SERVER_PICTURE_LAYOUT_H_
