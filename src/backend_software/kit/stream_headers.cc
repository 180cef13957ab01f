/*
 * Reads the few H.264 and MPEG-4 header fields the stream query needs. NAL units are first copied
 * without their header byte and emulation prevention bytes by NalPayload, then read through a
 * BitReader that returns zeros past the end and sets a sticky overrun flag, which the parsers test
 * after groups of fields rather than after every read. ParseH264Sps fills an H264Sps and lets
 * ParseVui extend a copy of it, so a VUI that cannot be read leaves the earlier fields in place.
 * H264ReorderDepth and H264MaxDpbFrames derive buffering bounds from a parsed SPS, while
 * FindStartCode and the PPS and slice readers locate units and their ids.
 */
#include "backend_software/kit/stream_headers.h"

#include <algorithm>
#include <vector>

namespace kit {
namespace {

// MSB-first bit reader that reports reads past the end instead of failing
// on them, so a parser checks once at the end.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}

  // n must be at most 32; bits go in from the top, so the bits 1, 0, 1 give 5.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= size_bits_) {
      overrun_ = true;
      return 0;
    }
    // Bit pos_ is counted from the top of its byte: pos_ 10 is byte 1, shifted right by 5.
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // Exp-Golomb: count the zeros before the first 1, then add that many bits to 2^zeros - 1; 00101
  // gives 3 + 1 = 4. More than 31 zeros could not fit 32 bits and count as an overrun.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    if (zeros == 0)
      return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  // Codes 1, 2, 3, 4 map to 1, -1, 2, -2; code 0 maps to 0.
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool overrun() const { return overrun_; }
  int position() const { return static_cast<int>(pos_); }

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// Reads the deltas only to move past the list. Once next is 0 the rest of the list repeats the
// last value and carries no more deltas.
void SkipScalingList(BitReader* br, int count) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < count; ++j) {
    if (next != 0) {
      // The 256 keeps the sum from going negative: last 8 with delta -10 gives (8 - 10 + 256) %
      // 256 = 254.
      next = (last + br->Se() + 256) % 256;
      if (br->overrun())
        return;
    }
    last = next == 0 ? last : next;
  }
}

// The VUI up to its bitstream restriction. False when it cannot be read.
bool ParseVui(BitReader* br, H264Sps* s) {
  if (br->Bit()) {           // aspect_ratio_info_present_flag
    if (br->Bits(8) == 255)  // Extended_SAR
      br->Bits(32);          // sar_width, sar_height
  }
  if (br->Bit())  // overscan_info_present_flag
    br->Bit();
  if (br->Bit()) {  // video_signal_type_present_flag
    br->Bits(4);    // video_format, video_full_range_flag
    if (br->Bit())  // colour_description_present_flag
      br->Bits(24);
  }
  if (br->Bit()) {  // chroma_loc_info_present_flag
    br->Ue();
    br->Ue();
  }
  if (br->Bit()) {  // timing_info_present_flag
    br->Bits(32);
    br->Bits(32);
    br->Bit();
  }
  bool any_hrd = false;
  // Both HRD blocks share one layout; the cap of 32 on cpb_count bounds the loop on a damaged
  // stream.
  for (int i = 0; i < 2; ++i) {  // NAL, then VCL HRD parameters
    if (!br->Bit())
      continue;
    any_hrd = true;
    uint32_t cpb_count = br->Ue() + 1;
    if (cpb_count > 32)
      return false;
    br->Bits(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t j = 0; j < cpb_count; ++j) {
      br->Ue();
      br->Ue();
      br->Bit();
    }
    br->Bits(20);  // four delay and offset lengths
  }
  if (any_hrd)
    br->Bit();  // low_delay_hrd_flag
  br->Bit();    // pic_struct_present_flag
  // Recorded before the flag is read, so it points at the flag itself.
  s->restriction_flag_bit = br->position();
  if (br->Bit()) {
    br->Bit();  // motion_vectors_over_pic_boundaries_flag
    br->Ue();
    br->Ue();
    br->Ue();
    br->Ue();
    uint32_t reorder = br->Ue();
    uint32_t dpb = br->Ue();
    // Values above 16 reject the whole VUI, which the caller then drops.
    if (br->overrun() || reorder > 16 || dpb > 16)
      return false;
    s->bitstream_restriction = true;
    s->max_num_reorder_frames = static_cast<int>(reorder);
    s->max_dec_frame_buffering = static_cast<int>(dpb);
  }
  return !br->overrun();
}

}  // namespace

// Starts at 1 to skip the header byte. A 03 after two zeros is dropped and the zero count
// restarts: 00 00 03 01 becomes 00 00 01. A size of 0 or 1 gives an empty payload.
std::vector<uint8_t> NalPayload(const uint8_t* nal, size_t size) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (size_t i = 1; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  return rbsp;
}

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    // A byte above 1 at i + 2 rules out a start code at i (needs a 1 there) and at i + 1 and i + 2
    // (need a 0 there), so the scan moves on by three.
    if (data[i + 2] > 1) {
      i += 2;  // none of the next two positions can start 00 00 01
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
      return i + 3;
  }
  return size;
}

bool ParseH264Sps(const uint8_t* nal, size_t size, H264Sps* sps) {
  // The low five bits of the header byte give the unit type; 7 is an SPS.
  if (size < 2 || (nal[0] & 0x1f) != 7)
    return false;
  // An SPS is short: the copy without emulation prevention bytes is cheap.
  std::vector<uint8_t> rbsp = NalPayload(nal, size);
  BitReader br(rbsp.data(), rbsp.size());
  H264Sps s;
  s.profile_idc = static_cast<int>(br.Bits(8));
  s.constraint_set3 = (br.Bits(8) & 0x10) != 0;
  s.level_idc = static_cast<int>(br.Bits(8));
  uint32_t id = br.Ue();
  if (id > 31)
    return false;
  s.id = static_cast<int>(id);
  // Only these profiles carry chroma format, bit depth and scaling lists; the others keep the
  // defaults of 4:2:0 and 8 bits.
  switch (s.profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      s.chroma_format_idc = static_cast<int>(br.Ue());
      if (s.chroma_format_idc > 3)
        return false;
      if (s.chroma_format_idc == 3)
        br.Bit();  // separate_colour_plane_flag
      s.bit_depth_luma = static_cast<int>(br.Ue()) + 8;
      br.Ue();   // bit_depth_chroma_minus8
      br.Bit();  // qpprime_y_zero_transform_bypass_flag
      if (br.Bit()) {
        // 4:4:4 carries 12 lists; the first six are 4x4 lists of 16 entries, the rest 8x8 lists of
        // 64.
        int lists = s.chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          if (br.Bit())
            SkipScalingList(&br, i < 6 ? 16 : 64);
        }
      }
      break;
    }
    default:
      break;
  }
  br.Ue();  // log2_max_frame_num_minus4
  uint32_t poc_type = br.Ue();
  s.pic_order_cnt_type = static_cast<int>(poc_type);
  if (poc_type == 0) {
    br.Ue();
  } else if (poc_type == 1) {
    br.Bit();
    br.Se();
    br.Se();
    uint32_t cycle = br.Ue();
    // Bounds the loop over the offsets on a damaged stream.
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      br.Se();
  } else if (poc_type != 2) {
    return false;
  }
  uint32_t ref_frames = br.Ue();
  br.Bit();  // gaps_in_frame_num_value_allowed_flag
  uint32_t width_mbs = br.Ue() + 1;
  // With field coding a map unit is two macroblock rows, hence the factor 2 in coded_h below.
  uint32_t height_units = br.Ue() + 1;
  uint32_t frame_mbs_only = br.Bit();
  if (!frame_mbs_only)
    br.Bit();  // mb_adaptive_frame_field_flag
  br.Bit();    // direct_8x8_inference_flag
  uint32_t crop[4] = {0, 0, 0, 0};
  if (br.Bit()) {
    for (uint32_t& c : crop)
      c = br.Ue();
  }
  // The caps keep the arithmetic below within int: at most 1024 * 16 * 2 = 32768 rows.
  if (br.overrun() || width_mbs > 1024 || height_units > 1024 || ref_frames > 16)
    return false;
  s.max_num_ref_frames = static_cast<int>(ref_frames);
  // Crop offsets count in chroma sample units: 2x2 luma samples for 4:2:0, 2x1 for 4:2:2, 1x1 for
  // grey and 4:4:4, with rows doubled for field coding. A 1080p 4:2:0 frame has 68 macroblock
  // rows, 1088 coded, and a bottom crop of 4 units removes 8 to give 1080.
  int sub_w = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
  int sub_h = s.chroma_format_idc == 1 ? 2 : 1;
  int unit_x = sub_w;
  int unit_y = sub_h * (2 - static_cast<int>(frame_mbs_only));
  int coded_w = static_cast<int>(width_mbs) * 16;
  int coded_h = static_cast<int>(height_units) * 16 * (2 - static_cast<int>(frame_mbs_only));
  // Each offset may be near 2^32: added in 32 bits, two of them could wrap
  // to a small sum and pass the test below with a huge left offset.
  int64_t crop_w = (static_cast<int64_t>(crop[0]) + crop[1]) * unit_x;
  int64_t crop_h = (static_cast<int64_t>(crop[2]) + crop[3]) * unit_y;
  // The crop must leave at least one column and one row.
  if (crop_w >= coded_w || crop_h >= coded_h)
    return false;
  s.width = coded_w - static_cast<int>(crop_w);
  s.height = coded_h - static_cast<int>(crop_h);
  s.crop_left = static_cast<int>(crop[0]) * unit_x;
  s.crop_top = static_cast<int>(crop[2]) * unit_y;
  s.width_mbs = static_cast<int>(width_mbs);
  s.height_mbs = coded_h / 16;
  // Taken before the VUI flag is read, so it points at the flag.
  s.vui_flag_bit = br.position();
  if (br.Bit()) {
    H264Sps with_vui = s;
    with_vui.vui_present = true;
    // Many streams carry a damaged or cut VUI; what came before it stands.
    if (ParseVui(&br, &with_vui))
      s = with_vui;
  }
  *sps = s;
  return true;
}

// The two ids sit in the first bytes, so at most 16 bytes are unescaped; the id caps are 255 and
// 31.
bool ParseH264PpsIds(const uint8_t* nal, size_t size, int* pps_id, int* sps_id) {
  if (size < 2 || (nal[0] & 0x1f) != 8)
    return false;
  // The two ids lead the payload: a few bytes hold them.
  std::vector<uint8_t> rbsp = NalPayload(nal, std::min<size_t>(size, 16));
  BitReader br(rbsp.data(), rbsp.size());
  uint32_t pps = br.Ue();
  uint32_t sps = br.Ue();
  if (br.overrun() || pps > 255 || sps > 31)
    return false;
  *pps_id = static_cast<int>(pps);
  *sps_id = static_cast<int>(sps);
  return true;
}

bool ParseH264SlicePps(const uint8_t* nal, size_t size, int* pps_id) {
  // Types 1, 2 and 5 are slices; a unit too short for a header gets type 0 and is refused.
  int type = size < 2 ? 0 : nal[0] & 0x1f;
  if (type != 1 && type != 2 && type != 5)
    return false;
  std::vector<uint8_t> rbsp = NalPayload(nal, std::min<size_t>(size, 16));
  BitReader br(rbsp.data(), rbsp.size());
  br.Ue();  // first_mb_in_slice
  br.Ue();  // slice_type
  uint32_t pps = br.Ue();
  if (br.overrun() || pps > 255)
    return false;
  *pps_id = static_cast<int>(pps);
  return true;
}

// Looks up the level's buffer size in macroblocks and divides by the frame's size; level 1b is
// stored as 9. A 1920x1088 frame has 8160 macroblocks, so level 40 gives 32768 / 8160 = 4 frames.
int H264MaxDpbFrames(const H264Sps& sps) {
  // Most macroblocks the decoded picture buffer holds, by level.
  static constexpr struct {
    int level_idc;
    int max_dpb_mbs;
  } kLevels[] = {{9, 396},     {10, 396},    {11, 900},    {12, 2376},   {13, 2376},
                 {20, 2376},   {21, 4752},   {22, 8100},   {30, 8100},   {31, 18000},
                 {32, 20480},  {40, 32768},  {41, 32768},  {42, 34816},  {50, 110400},
                 {51, 184320}, {52, 184320}, {60, 696320}, {61, 696320}, {62, 696320}};
  constexpr int kMaxFrames = 16;
  int frame_mbs = sps.width_mbs * sps.height_mbs;
  // An SPS without a size gives the largest bound.
  if (frame_mbs <= 0)
    return kMaxFrames;
  // Level 1b of the Baseline, Main and Extended profiles.
  bool level_1b = sps.level_idc == 11 && sps.constraint_set3 &&
                  (sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88);
  int level = level_1b ? 9 : sps.level_idc;
  for (const auto& l : kLevels) {
    // A picture too large for its level says the level is wrong.
    if (l.level_idc == level && l.max_dpb_mbs >= frame_mbs)
      return std::min(l.max_dpb_mbs / frame_mbs, kMaxFrames);
  }
  return kMaxFrames;
}

int H264ReorderDepth(const H264Sps& sps) {
  if (sps.pic_order_cnt_type == 2)
    return 0;
  if (sps.bitstream_restriction)
    return sps.max_num_reorder_frames;
  return H264MaxDpbFrames(sps);
}

// Skips the fields before the size, reading only those whose values decide what follows.
bool ParseMpeg4Vol(const uint8_t* data, size_t size, Mpeg4Vol* vol) {
  BitReader br(data, size);
  br.Bit();    // random_accessible_vol
  br.Bits(8);  // video_object_type_indication
  int verid = 1;
  if (br.Bit()) {
    verid = static_cast<int>(br.Bits(4));
    br.Bits(3);
  }
  if (br.Bits(4) == 15)  // extended pixel aspect ratio
    br.Bits(16);
  if (br.Bit()) {  // vol_control_parameters
    br.Bits(3);    // chroma_format, low_delay
    if (br.Bit())  // vbv_parameters
      br.Bits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
  }
  uint32_t shape = br.Bits(2);
  if (shape == 3 && verid != 1)
    br.Bits(4);
  br.Bit();
  // vop_time_increment_resolution; it sets the width of the fixed increment below.
  uint32_t resolution = br.Bits(16);
  br.Bit();
  if (br.Bit()) {  // fixed_vop_rate
    int bits = 1;
    // The smallest width, at least 1, whose range reaches the resolution: 30 gives 5 bits, since
    // 2^5 = 32 is the first power not below 30.
    while (bits < 16 && (1u << bits) < resolution)
      ++bits;
    br.Bits(bits);
  }
  // Only the rectangular shape, 0, carries a width and height here.
  if (shape != 0)
    return false;
  br.Bit();
  uint32_t width = br.Bits(13);
  br.Bit();
  uint32_t height = br.Bits(13);
  if (br.overrun() || width == 0 || height == 0)
    return false;
  vol->width = static_cast<int>(width);
  vol->height = static_cast<int>(height);
  return true;
}

}  // namespace kit
