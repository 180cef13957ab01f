/*
 * Reads the small part of H.264 syntax the test runtime needs. SplitNalUnits locates 00 00 01
 * start codes and records each unit's span and type. ParseSps strips emulation prevention bytes
 * with Rbsp, then walks a sequence parameter set through Bits, keeping sizes, chroma format, bit
 * depths and cropping and skipping the rest. Past the end of its data, Bits returns zero bits and
 * sets a flag instead of stopping, so ParseSps checks that flag once after its last field.
 */
#include "avc_syntax.h"

namespace fake_mfx {
namespace {

// MSB-first reader over an RBSP; reads past the end set a flag.
class Bits {
 public:
  explicit Bits(std::vector<uint8_t> rbsp) : data_(std::move(rbsp)) {}
  // Builds n bits MSB first, so n = 0 returns 0.
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (pos_ >= data_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // Exp-Golomb: counts leading zeros, then adds 2^zeros - 1 to the next zeros bits, so 00101 gives
  // 3 + 1 = 4. More than 31 zeros, or running out of data, sets the overrun flag and returns 0.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    return zeros == 0 ? 0 : ((1u << zeros) - 1) + U(zeros);
  }
  // Odd k gives (k + 1) / 2 and even k gives -k / 2, so 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// Drops each 03 that follows two or more zeros, so 00 00 03 01 becomes 00 00 01; the zero count
// restarts after each drop.
std::vector<uint8_t> Rbsp(const uint8_t* nal, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    out.push_back(nal[i]);
  }
  return out;
}

// Reads a delta only while next is non-zero. Once next reaches 0 (last 8, delta -8), the rest of
// the list repeats last without reading any bits.
bool SkipScalingList(Bits* bits, int count) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < count; ++j) {
    if (next != 0) {
      const int32_t delta = bits->Se();
      if (delta < -128 || delta > 127)
        return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return !bits->overrun();
}

// The profile_idc values whose SPS carries the chroma format, bit depth and scaling matrix fields.
bool HighProfile(int profile) {
  switch (profile) {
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
    case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Collects every start code offset first, then makes each unit run to the next code, or to size
// for the last unit, which keeps its trailing zeros. A code in the final three bytes yields a unit
// with begin == size and type 0.
std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size) {
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      codes.push_back(i);
      i += 2;
    }
  }
  std::vector<NalUnit> units;
  for (size_t k = 0; k < codes.size(); ++k) {
    NalUnit unit;
    unit.start_code = codes[k];
    unit.begin = codes[k] + 3;
    unit.terminated = k + 1 < codes.size();
    unit.end = unit.terminated ? codes[k + 1] : size;
    // Zero bytes before the next start code belong to it (4-byte codes).
    while (unit.terminated && unit.end > unit.begin && data[unit.end - 1] == 0)
      --unit.end;
    if (unit.begin < size)
      unit.type = data[unit.begin] & 0x1F;
    units.push_back(unit);
  }
  return units;
}

int Sps::CropUnitX() const {
  if (chroma_format_idc == 0 || separate_colour_planes)
    return 1;
  return chroma_format_idc == 3 ? 1 : 2;
}

// Field coding doubles the unit, so 4:2:0 frames crop in steps of 2 lines and fields in steps of
// 4.
int Sps::CropUnitY() const {
  const int fields = frame_mbs_only ? 1 : 2;
  if (chroma_format_idc == 0 || separate_colour_planes)
    return fields;
  return (chroma_format_idc == 1 ? 2 : 1) * fields;
}

// Needs the header byte plus three fixed bytes, nal_unit_type 7 and a clear top bit; *sps is
// written only on success.
bool ParseSps(const uint8_t* nal, size_t size, Sps* sps) {
  if (size < 4 || (nal[0] & 0x1F) != 7 || (nal[0] & 0x80) != 0)
    return false;
  Bits bits(Rbsp(nal + 1, size - 1));
  Sps s;
  s.profile_idc = static_cast<int>(bits.U(8));
  bits.U(8);  // constraint flags
  s.level_idc = static_cast<int>(bits.U(8));
  if (bits.Ue() > 31)
    return false;
  if (HighProfile(s.profile_idc)) {
    s.chroma_format_idc = static_cast<int>(bits.Ue());
    if (s.chroma_format_idc > 3)
      return false;
    if (s.chroma_format_idc == 3)
      s.separate_colour_planes = bits.Bit() != 0;
    s.bit_depth_luma = static_cast<int>(bits.Ue()) + 8;
    s.bit_depth_chroma = static_cast<int>(bits.Ue()) + 8;
    if (s.bit_depth_luma > 14 || s.bit_depth_chroma > 14)
      return false;
    bits.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (bits.Bit()) {
      // 4:4:4 streams have 12 list flags and others 8; lists 0 to 5 have 16 entries and the rest
      // 64.
      const int lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (bits.Bit() && !SkipScalingList(&bits, i < 6 ? 16 : 64))
          return false;
      }
    }
  }
  if (bits.Ue() > 12)  // log2_max_frame_num_minus4
    return false;
  const uint32_t poc_type = bits.Ue();
  if (poc_type > 2)
    return false;
  if (poc_type == 0) {
    if (bits.Ue() > 12)
      return false;
  } else if (poc_type == 1) {
    bits.Bit();
    bits.Se();
    bits.Se();
    const uint32_t cycle = bits.Ue();
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      bits.Se();
  }
  if (bits.Ue() > 16)  // max_num_ref_frames
    return false;
  bits.Bit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t width_mbs = bits.Ue() + 1;
  const uint32_t height_units = bits.Ue() + 1;
  if (width_mbs > 1024 || height_units > 1024)
    return false;
  s.width_mbs = static_cast<int>(width_mbs);
  s.height_map_units = static_cast<int>(height_units);
  s.frame_mbs_only = bits.Bit() != 0;
  if (!s.frame_mbs_only)
    s.mbaff = bits.Bit() != 0;
  bits.Bit();  // direct_8x8_inference_flag
  if (bits.Bit()) {
    s.crop_left = static_cast<int>(bits.Ue());
    s.crop_right = static_cast<int>(bits.Ue());
    s.crop_top = static_cast<int>(bits.Ue());
    s.crop_bottom = static_cast<int>(bits.Ue());
  }
  if (bits.overrun())
    return false;
  const int64_t crop_w = int64_t{s.crop_left} + s.crop_right;
  const int64_t crop_h = int64_t{s.crop_top} + s.crop_bottom;
  // Sums in 64 bits because each offset can be any Ue value, and cropping must leave at least one
  // pixel. A 4:2:0 frame of 1088 lines with crop_bottom 4 loses 8 lines, leaving 1080.
  if (crop_w * s.CropUnitX() >= s.CodedWidth() || crop_h * s.CropUnitY() >= s.CodedHeight())
    return false;
  *sps = s;
  return true;
}

}  // namespace fake_mfx
