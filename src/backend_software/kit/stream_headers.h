// Just enough of the H.264 and MPEG-4 Part 2 headers to answer the stream
// information query before the first picture is decoded: picture size after
// cropping and the chroma format. libavcodec hands out monochrome H.264 as
// 4:2:0 with grey chroma, so the chroma format must come from the SPS.
#ifndef BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_
#define BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_

#include <cstddef>
#include <cstdint>

namespace kit {

// Position of the first byte after the next 00 00 01 at or after `from`, or
// `size` when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

struct H264Sps {
  int chroma_format_idc = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bit_depth_luma = 8;
  int width = 0;  // after frame cropping
  int height = 0;
  int crop_left = 0;  // in luma samples
  int crop_top = 0;
};

// Parses a sequence parameter set NAL unit (header byte included, emulation
// prevention bytes still in place). False for anything it cannot read.
bool ParseH264Sps(const uint8_t* nal, size_t size, H264Sps* sps);

struct Mpeg4Vol {
  int width = 0;
  int height = 0;
};

// Parses a video object layer header that starts right after its 00 00 01
// 2x start code. False when it is truncated or has no rectangular size.
bool ParseMpeg4Vol(const uint8_t* data, size_t size, Mpeg4Vol* vol);

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_
