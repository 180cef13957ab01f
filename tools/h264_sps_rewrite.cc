// h264_sps_rewrite MODE IN OUT: copies an H.264 Annex B stream and writes
// every sequence parameter set anew without its bitstream restriction
// (MODE --no-restriction) or without its whole VUI (MODE --no-vui). Many
// encoders write such streams; x264 does not, so the fixtures that need them
// are made from x264 streams with this tool. Everything but the SPS NAL units
// is copied byte for byte.
//
// Built with the project, and on its own by tools/make_fixtures.sh:
//   c++ -std=c++17 -I src tools/h264_sps_rewrite.cc
//       src/backend_software/kit/stream_headers.cc
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "backend_software/kit/stream_headers.h"

namespace {

class BitWriter {
 public:
  void Bit(int b) {
    if (bits_ % 8 == 0)
      bytes_.push_back(0);
    if (b)
      bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  // rbsp_stop_one_bit, then zero bits up to the byte boundary.
  std::vector<uint8_t> Finish() {
    Bit(1);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The SPS payload up to bit `cut`, the flag at `cut` written as 0.
std::vector<uint8_t> CutAt(const std::vector<uint8_t>& rbsp, int cut) {
  BitWriter w;
  for (int i = 0; i < cut; ++i)
    w.Bit((rbsp[i / 8] >> (7 - i % 8)) & 1);
  w.Bit(0);
  return w.Finish();
}

// Header byte and payload with emulation prevention bytes put back.
void AppendNal(uint8_t header, const std::vector<uint8_t>& rbsp, std::vector<uint8_t>* out) {
  out->push_back(header);
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros == 2 && b <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool no_vui = argc == 4 && std::strcmp(argv[1], "--no-vui") == 0;
  bool no_restriction = argc == 4 && std::strcmp(argv[1], "--no-restriction") == 0;
  if (!no_vui && !no_restriction) {
    std::fprintf(stderr, "usage: %s --no-restriction|--no-vui IN OUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> src((std::istreambuf_iterator<char>(in)), {});
  if (!in && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out;
  size_t copied = 0;
  int rewritten = 0;
  for (size_t pos = kit::FindStartCode(src.data(), src.size(), 0); pos < src.size();) {
    size_t next = kit::FindStartCode(src.data(), src.size(), pos);
    size_t end = next == src.size() ? next : next - 3;
    while (end > pos && src[end - 1] == 0)
      --end;
    kit::H264Sps sps;
    if ((src[pos] & 0x1f) == 7 && kit::ParseH264Sps(src.data() + pos, end - pos, &sps)) {
      int cut = no_vui ? sps.vui_flag_bit : sps.restriction_flag_bit;
      if (cut < 0) {
        std::fprintf(stderr, "an SPS has no %s\n", no_vui ? "VUI flag" : "VUI");
        return 1;
      }
      out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(copied),
                 src.begin() + static_cast<std::ptrdiff_t>(pos));
      AppendNal(src[pos], CutAt(kit::NalPayload(src.data() + pos, end - pos), cut), &out);
      copied = end;
      ++rewritten;
    }
    pos = next;
  }
  out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(copied), src.end());
  if (rewritten == 0) {
    std::fprintf(stderr, "no SPS in %s\n", argv[2]);
    return 1;
  }
  std::ofstream file(argv[3], std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return file ? 0 : 1;
}
