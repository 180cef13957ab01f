// decode_digest FILE...: decodes each H.264 (.h264) or MPEG-4 Part 2 (.m4v)
// file through the software back end in frame mode, the whole file in one
// call, once per output format, and prints the picture count and the MD5 of
// all output buffers (pitch x height each, zero-filled before the call).
// The digests in tests/data/README.md come from here.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "qellumo2/decoder_api.h"

namespace {

std::string Digest(const std::vector<uint8_t>& bytes, int32_t type, int32_t format, int* count) {
  *count = 0;
  QL2Decoder d = GetDecoder(type);
  if (!d)
    return "no decoder";
  DecoderParams params{};
  params.output_format = format;
  params.threads = 1;
  SetParams(d, &params);
  struct AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  int32_t w = 0, h = 0, f = 0;
  if (SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 1, 1) == DEC_OK &&
      GetFrameInfo(d, &w, &h, &f) == DEC_OK) {
    size_t row = format == OUT_FORMAT_GRAY   ? w
                 : format == OUT_FORMAT_YUY2 ? 4 * ((w + 1) / 2)
                                             : 3 * w;
    size_t size = (row + 7) / 8 * 8 * h;
    std::vector<uint8_t> buffer(size);
    for (;;) {
      std::fill(buffer.begin(), buffer.end(), 0);
      if (GetFrame(d, buffer.data(), static_cast<uint32_t>(size)) != DEC_OK)
        break;
      av_md5_update(md5, buffer.data(), size);
      ++*count;
    }
  }
  ReleaseDecoder(d);
  uint8_t sum[16];
  av_md5_final(md5, sum);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return *count ? std::string(hex) : std::string("-");
}

}  // namespace

int main(int argc, char** argv) {
  static const char* kNames[] = {"", "grey", "YUY2", "RGB24", "BGR24"};
  for (int i = 1; i < argc; ++i) {
    std::string path = argv[i];
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    int32_t type = path.size() > 5 && path.compare(path.size() - 5, 5, ".h264") == 0
                       ? DEC_TYPE_H264
                       : DEC_TYPE_MPEG4;
    std::printf("%s\n", path.substr(path.find_last_of('/') + 1).c_str());
    for (int32_t format = OUT_FORMAT_GRAY; format <= OUT_FORMAT_BGR24; ++format) {
      int count = 0;
      std::string digest = Digest(bytes, type, format, &count);
      std::printf("  %-5s %2d pictures  %s\n", kNames[format], count, digest.c_str());
    }
  }
  return 0;
}
