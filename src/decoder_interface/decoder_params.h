// DecoderParams crosses library and process boundaries: its layout is fixed.
#ifndef DECODER_INTERFACE_DECODER_PARAMS_H_
#define DECODER_INTERFACE_DECODER_PARAMS_H_

#include <cstddef>

#include "qellumo2/decoder_api.h"

// The asserts pin the struct's size and field offsets, so a change to the C struct in the public
// header fails the build instead of silently moving bytes that other libraries and processes read.
static_assert(sizeof(DecoderParams) == 64, "DecoderParams is 64 bytes");
static_assert(offsetof(DecoderParams, output_format) == 0, "output_format at 0");
static_assert(offsetof(DecoderParams, reserved) == 4, "reserved at 4");
static_assert(offsetof(DecoderParams, threads) == 8, "threads at 8");
static_assert(offsetof(DecoderParams, reserved2) == 12, "reserved bytes from 12");

namespace decoders_base {

using ::DecoderParams;

// Named views of the C enumerations, for C++ code.
enum DecoderType : int32_t {
  // Each enumerator takes its value straight from the C constant, so converting between these
  // names and the raw int32 values never changes a number.
  kTypeH264 = DEC_TYPE_H264,
  kTypeJpeg = DEC_TYPE_JPEG,
  kTypeMpeg4 = DEC_TYPE_MPEG4,
  kTypeFfmpeg = DEC_TYPE_FFMPEG,
  kTypeNvidia = DEC_TYPE_NVIDIA,
  kTypeIntel = DEC_TYPE_INTEL,
};

// The int32_t underlying type gives each enumeration the size of the int32 fields and parameters
// it stands for.
enum OutputFormat : int32_t {
  kOutGray = OUT_FORMAT_GRAY,
  kOutYuy2 = OUT_FORMAT_YUY2,
  kOutRgb24 = OUT_FORMAT_RGB24,
  kOutBgr24 = OUT_FORMAT_BGR24,
};

enum FrameFormat : int32_t {
  kFrameGray = FRAME_FORMAT_GRAY,
  kFrameYv12 = FRAME_FORMAT_YV12,
  kFrameNv12 = FRAME_FORMAT_NV12,
  kFrameYuv420 = FRAME_FORMAT_YUV420,
  kFrameYuv422 = FRAME_FORMAT_YUV422,
  kFrameYuv444 = FRAME_FORMAT_YUV444,
  kFrameOther = FRAME_FORMAT_OTHER,
};

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_DECODER_PARAMS_H_
