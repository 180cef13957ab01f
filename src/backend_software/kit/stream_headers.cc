#include "backend_software/kit/stream_headers.h"

#include <vector>

namespace kit {
namespace {

// MSB-first bit reader that reports reads past the end instead of failing
// on them, so a parser checks once at the end.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_bits_(size * 8) {}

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
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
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
  int32_t Se() {
    uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_bits_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

void SkipScalingList(BitReader* br, int count) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < count; ++j) {
    if (next != 0) {
      next = (last + br->Se() + 256) % 256;
      if (br->overrun())
        return;
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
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
  if (size < 2 || (nal[0] & 0x1f) != 7)
    return false;
  // Drop emulation prevention bytes; an SPS is short, the copy is cheap.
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
  BitReader br(rbsp.data(), rbsp.size());
  H264Sps s;
  int profile_idc = static_cast<int>(br.Bits(8));
  br.Bits(16);  // constraint flags, level
  if (br.Ue() > 31)
    return false;
  switch (profile_idc) {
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
  if (poc_type == 0) {
    br.Ue();
  } else if (poc_type == 1) {
    br.Bit();
    br.Se();
    br.Se();
    uint32_t cycle = br.Ue();
    if (cycle > 255)
      return false;
    for (uint32_t i = 0; i < cycle; ++i)
      br.Se();
  } else if (poc_type != 2) {
    return false;
  }
  br.Ue();  // max_num_ref_frames
  br.Bit();
  uint32_t width_mbs = br.Ue() + 1;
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
  if (br.overrun() || width_mbs > 1024 || height_units > 1024)
    return false;
  int sub_w = s.chroma_format_idc == 1 || s.chroma_format_idc == 2 ? 2 : 1;
  int sub_h = s.chroma_format_idc == 1 ? 2 : 1;
  int unit_x = sub_w;
  int unit_y = sub_h * (2 - static_cast<int>(frame_mbs_only));
  int coded_w = static_cast<int>(width_mbs) * 16;
  int coded_h = static_cast<int>(height_units) * 16 * (2 - static_cast<int>(frame_mbs_only));
  int64_t crop_w = static_cast<int64_t>(crop[0] + crop[1]) * unit_x;
  int64_t crop_h = static_cast<int64_t>(crop[2] + crop[3]) * unit_y;
  if (crop_w >= coded_w || crop_h >= coded_h)
    return false;
  s.width = coded_w - static_cast<int>(crop_w);
  s.height = coded_h - static_cast<int>(crop_h);
  s.crop_left = static_cast<int>(crop[0]) * unit_x;
  s.crop_top = static_cast<int>(crop[2]) * unit_y;
  *sps = s;
  return true;
}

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
  uint32_t resolution = br.Bits(16);
  br.Bit();
  if (br.Bit()) {  // fixed_vop_rate
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution)
      ++bits;
    br.Bits(bits);
  }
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
