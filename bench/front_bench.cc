// Cost of the front library, as ratios to baselines measured in the same run:
//   JPEG 4:2:0 through the exports (SetBytes, GetFrameInfo, GetFrame to packed
//   4:2:2) against TurboJPEG's own decompression of the same picture to planar
//   YUV; goal 1.15.
//   H.264 through the front library's exports against the software back end's
//   exports called directly, same stream; goal 1.02.
// Runs are interleaved, in alternating order, and the median time of each
// side is compared.
//
// Environment: QL_BENCH_REPEAT (runs per side, default 5), QL_BENCH_H264 (a
// stream to decode instead of the small fixture).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

int Repeat() {
  const char* text = std::getenv("QL_BENCH_REPEAT");
  return text ? std::max(1, std::atoi(text)) : 5;
}

double Seconds(const std::function<bool()>& body, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = body() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs both sides alternately, `repeat` times each after one warm-up run.
bool Compare(const char* what,
             double goal,
             const std::function<bool()>& measured,
             const std::function<bool()>& baseline) {
  bool ok = true;
  Seconds(measured, &ok);
  Seconds(baseline, &ok);
  std::vector<double> a, b;
  // Which side goes first alternates, so that neither always runs warm.
  for (int i = 0; i < Repeat(); ++i) {
    if (i % 2) {
      a.push_back(Seconds(measured, &ok));
      b.push_back(Seconds(baseline, &ok));
    } else {
      b.push_back(Seconds(baseline, &ok));
      a.push_back(Seconds(measured, &ok));
    }
  }
  if (!ok) {
    std::printf("%-40s failed to decode\n", what);
    return false;
  }
  const double ratio = Median(a) / Median(b);
  std::printf("%-40s %9.3f ms %9.3f ms   ratio %.3f (goal %.2f%s)\n", what, Median(a) * 1e3,
              Median(b) * 1e3, ratio, goal, ratio <= goal ? "" : ", over");
  return true;
}

// A picture with smooth gradients and fine detail, so that the entropy
// decoding has realistic work to do.
std::vector<unsigned char> MakeJpeg(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = static_cast<unsigned char>(((x / 8 + y / 8) & 1) * 96 + ((x * y) >> 7) % 64);
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
  std::vector<unsigned char> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

void BenchJpeg(const host::DecoderExports& front, int width, int height) {
  std::vector<unsigned char> jpeg = MakeJpeg(width, height);
  QL2Decoder decoder = front.GetDecoder(DEC_TYPE_JPEG);
  std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 2);
  auto through_front = [&] {
    int32_t w = 0, h = 0, f = 0;
    return front.SetBytes(decoder, jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0, 0, 0) ==
               DEC_OK &&
           front.GetFrameInfo(decoder, &w, &h, &f) == DEC_OK &&
           front.GetFrame(decoder, packed.data(), static_cast<uint32_t>(packed.size())) == DEC_OK;
  };
  tjhandle tj = tjInitDecompress();
  const int w4 = (width + 3) / 4 * 4, h4 = (height + 3) / 4 * 4;
  const size_t plane = static_cast<size_t>(w4) * h4;
  std::vector<unsigned char> planes(plane * 3);
  unsigned char* dst[3] = {planes.data(), planes.data() + plane, planes.data() + 2 * plane};
  int strides[3] = {w4, w4, w4};
  auto turbojpeg = [&] {
    int w = 0, h = 0, s = 0, c = 0;
    return tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &s, &c) == 0 &&
           tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), dst, 0, strides, 0, 0) == 0;
  };
  char what[64];
  std::snprintf(what, sizeof(what), "JPEG 4:2:0 %dx%d (%zu bytes)", width, height, jpeg.size());
  Compare(what, 1.15, through_front, turbojpeg);
  tjDestroy(tj);
  front.ReleaseDecoder(decoder);
}

// Decodes the whole stream once, in blocks of 512 KiB (stream mode); true when
// pictures came out.
bool DecodeStream(const host::DecoderExports& api,
                  const std::vector<uint8_t>& stream,
                  std::vector<uint8_t>* out) {
  constexpr size_t kBlock = size_t{512} * 1024;
  QL2Decoder decoder = api.GetDecoder(DEC_TYPE_H264);
  if (!decoder)
    return false;
  long pictures = 0;
  bool described = false;
  bool ok = true;
  for (size_t at = 0; ok && at < stream.size(); at += kBlock) {
    const uint32_t size = static_cast<uint32_t>(std::min(kBlock, stream.size() - at));
    ok = api.SetBytes(decoder, stream.data() + at, size, 0, at == 0, 0) == DEC_OK;
    if (ok && !described) {
      int32_t w = 0, h = 0, f = 0;
      ok = api.GetFrameInfo(decoder, &w, &h, &f) == DEC_OK;
      const size_t pitch = (4 * ((static_cast<size_t>(w) + 1) / 2) + 7) / 8 * 8;
      out->resize(std::max(out->size(), pitch * static_cast<size_t>(h)));
      described = ok;
    }
    while (ok && api.GetFrame(decoder, out->data(), static_cast<uint32_t>(out->size())) >= 0)
      ++pictures;
  }
  api.ReleaseDecoder(decoder);
  return ok && pictures > 0;
}

void BenchH264(const host::DecoderExports& front, const host::DecoderExports& backend) {
  const char* override_path = std::getenv("QL_BENCH_H264");
  const std::string path =
      override_path ? override_path : QL_TEST_DATA_DIR "/video/baseline_320x240_10f.h264";
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> picture;
  if (stream.empty() || !DecodeStream(backend, stream, &picture)) {
    std::printf("%-40s skipped: no picture from the software back end for %s\n", "H.264",
                path.c_str());
    return;
  }
  char what[64];
  std::snprintf(what, sizeof(what), "H.264 front vs back end (%zu bytes)", stream.size());
  Compare(
      what, 1.02, [&] { return DecodeStream(front, stream, &picture); },
      [&] { return DecodeStream(backend, stream, &picture); });
}

}  // namespace

int main() {
  host::DecoderExports front, backend;
  if (!host::LoadDecoderExports("QelLumo2_64", &front) ||
      !host::LoadDecoderExports("QelLumo2Default_64", &backend)) {
    std::fprintf(stderr, "cannot load the libraries from the build's lib directory\n");
    return 1;
  }
  std::printf("%-40s %12s %12s\n", "", "measured", "baseline");
  BenchJpeg(front, 1920, 1080);
  BenchJpeg(front, 4000, 3000);
  BenchH264(front, backend);
  return 0;
}
