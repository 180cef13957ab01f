// Test helper: decodes a fixture with libavcodec directly and converts the
// pictures the plain way, as the expected output of the software back end.
#ifndef TESTS_SUPPORT_REFERENCE_DECODE_H_
#define TESTS_SUPPORT_REFERENCE_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

std::vector<uint8_t> ReadFile(const std::string& path);

// One decoded picture, cropped, 8-bit planar. chroma_w/h 0 for grey.
struct Picture {
  int width = 0;
  int height = 0;
  int chroma_w = 0;  // chroma plane size
  int chroma_h = 0;
  int decode_index = 0;  // access unit it came from
  std::vector<uint8_t> y, cb, cr;
};

struct Stream {
  std::vector<std::vector<uint8_t>> access_units;  // as the parser cuts them
  std::vector<Picture> display_order;
  std::vector<Picture> decode_order;
};

// Decodes an H.264 (is_h264) or MPEG-4 Part 2 elementary stream completely,
// dropping no picture.
// `grey` drops the chroma of a monochrome stream.
Stream Decode(const std::vector<uint8_t>& bytes, bool is_h264, bool grey);

// Packed output formats, numbered like the decoder's output formats.
enum Format { kGray = 1, kYuy2 = 2, kRgb24 = 3, kBgr24 = 4 };

size_t Pitch(Format format, int width);

// Expected image of one picture, rows at Pitch(); bytes the conversion must
// leave alone keep `fill`. `valid` false when the format has no conversion
// from this picture (nothing should come out).
struct Expected {
  bool valid = false;
  std::vector<uint8_t> bytes;
};
Expected Convert(const Picture& picture, Format format, uint8_t fill);

// Exact BT.601 studio-range to full-range, rounded to the nearest integer.
void Bt601(int y, int cb, int cr, uint8_t rgb[3]);

}  // namespace reference

#endif  // TESTS_SUPPORT_REFERENCE_DECODE_H_
