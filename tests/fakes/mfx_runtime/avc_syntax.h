// The little H.264 syntax the test runtime reads itself: NAL units in an
// Annex B byte stream and the fields of a sequence parameter set that a
// runtime reports from DecodeHeader.
#ifndef TESTS_FAKES_MFX_RUNTIME_AVC_SYNTAX_H_
#define TESTS_FAKES_MFX_RUNTIME_AVC_SYNTAX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fake_mfx {

struct NalUnit {
  size_t start_code;  // offset of the 00 00 01 that opens it
  size_t begin;       // offset of its header byte
  size_t end;         // one past its last byte (before the next start code)
  bool terminated;    // another start code follows it
  int type = 0;       // nal_unit_type
};

// The NAL units of data[0, size), in order.
std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size);

struct Sps {
  int profile_idc = 0;
  int level_idc = 0;
  int chroma_format_idc = 1;  // 0 grey, 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool separate_colour_planes = false;
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int width_mbs = 0;
  int height_map_units = 0;
  bool frame_mbs_only = true;
  bool mbaff = false;
  int crop_left = 0;  // in crop units
  int crop_right = 0;
  int crop_top = 0;
  int crop_bottom = 0;

  int CodedWidth() const { return width_mbs * 16; }
  int CodedHeight() const { return (frame_mbs_only ? 1 : 2) * height_map_units * 16; }
  int CropUnitX() const;
  int CropUnitY() const;
};

// Parses a sequence parameter set NAL unit (header byte first, emulation
// prevention bytes in place). False for anything it cannot read or that
// breaks the ranges of the standard.
bool ParseSps(const uint8_t* nal, size_t size, Sps* sps);

}  // namespace fake_mfx

#endif  // TESTS_FAKES_MFX_RUNTIME_AVC_SYNTAX_H_
