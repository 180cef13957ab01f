// Just enough of the H.264 and MPEG-4 Part 2 headers to answer the stream
// information query before the first picture is decoded: picture size after
// cropping and the chroma format. libavcodec hands out monochrome H.264 as
// 4:2:0 with grey chroma, so the chroma format must come from the SPS.
#ifndef BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_
#define BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

// Position of the first byte after the next 00 00 01 at or after `from`, or
// `size` when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

struct H264Sps {
  int id = 0;
  int profile_idc = 0;
  bool constraint_set3 = false;
  int level_idc = 0;
  int chroma_format_idc = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bit_depth_luma = 8;
  int pic_order_cnt_type = 0;
  int max_num_ref_frames = 0;
  int width_mbs = 0;   // coded size in macroblocks
  int height_mbs = 0;  // of a frame
  int width = 0;       // after frame cropping
  int height = 0;
  int crop_left = 0;  // in luma samples
  int crop_top = 0;
  bool vui_present = false;
  // From the VUI's bitstream restriction, when it carries one.
  bool bitstream_restriction = false;
  int max_num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;
  // Bit positions in the RBSP (after the NAL header byte) of
  // vui_parameters_present_flag and bitstream_restriction_flag; -1 when the
  // SPS has no such flag. The fixture tools cut an SPS there.
  int vui_flag_bit = -1;
  int restriction_flag_bit = -1;
};

// The payload of a NAL unit after its header byte, emulation prevention
// bytes removed.
std::vector<uint8_t> NalPayload(const uint8_t* nal, size_t size);

// Parses a sequence parameter set NAL unit (header byte included, emulation
// prevention bytes still in place). False for anything it cannot read; a VUI
// that cannot be read is taken as absent.
bool ParseH264Sps(const uint8_t* nal, size_t size, H264Sps* sps);

// The SPS a picture parameter set NAL unit refers to; false when unreadable.
bool ParseH264PpsIds(const uint8_t* nal, size_t size, int* pps_id, int* sps_id);

// Whether a NAL unit is a slice of a picture (coded with or without
// partitions, IDR or not), and the picture parameter set it refers to.
bool ParseH264SlicePps(const uint8_t* nal, size_t size, int* pps_id);

// Frames the decoded picture buffer holds at the stream's level for its
// picture size (at most 16); 16 for a level it does not know.
int H264MaxDpbFrames(const H264Sps& sps);

// Pictures the output process may have to hold back before the next one in
// display order can be given out: none when the picture order follows the
// decoding order, else the SPS's own bound, else the level's buffer size.
int H264ReorderDepth(const H264Sps& sps);

struct Mpeg4Vol {
  int width = 0;
  int height = 0;
};

// Parses a video object layer header that starts right after its 00 00 01
// 2x start code. False when it is truncated or has no rectangular size.
bool ParseMpeg4Vol(const uint8_t* data, size_t size, Mpeg4Vol* vol);

}  // namespace kit

#endif  // BACKEND_SOFTWARE_KIT_STREAM_HEADERS_H_
