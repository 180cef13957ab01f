// The hardware back end as a host uses it: libQelLumo2IM_64.so loaded by
// name, decoding a 1080p H.264 stream in stream mode (1 MiB pieces) through
// the Media SDK dispatcher and, on machines without an Intel GPU, our
// software test runtime. In the same run: the software back end on the same
// stream (one decoding thread, like the test runtime), and a memcpy of one
// output picture. It reports
//   - the hardware back end's time per stream as a ratio to the software
//     back end's;
//   - the back end's own cost per picture: the time spent in GetFrame less
//     the time the runtime spent inside its entry points (the decode loop
//     and the NV12 to YUY2 packing), beside one memcpy of the picture.
//
// Streams: the 1080p stream the hardware tests build (when the tests were
// built), else a committed fixture. For the real figures:
//   QL_BENCH_MAKE_MEDIA=1   makes the 1080p, 300-picture stream with
//                           tools/make_fixtures.sh --bench first;
//   QL_BENCH_MEDIA_DIR=DIR  uses streams made that way earlier;
//   QL_BENCH_REPEAT=N       runs each decode N times (default 1) and keeps
//                           the fastest.
// QL_BENCH_SYSTEM_RUNTIME=1 leaves the choice of runtime to the dispatcher
// (for a machine with an Intel GPU and its runtime installed).
#include <link.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "qellumo2/decoder_api.h"
#include "tools/host/decoder_exports.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

std::string StreamPath() {
  std::string dir;
  if (const char* given = std::getenv("QL_BENCH_MEDIA_DIR")) {
    dir = given;
  } else if (std::getenv("QL_BENCH_MAKE_MEDIA")) {
    char tmpl[] = "/tmp/ql_bench_XXXXXX";
    if (mkdtemp(tmpl)) {
      dir = tmpl;
      const std::string cmd = std::string("bash '") + QL_SOURCE_DIR +
                              "/tools/make_fixtures.sh' --bench '" + dir + "' >/dev/null";
      if (std::system(cmd.c_str()) != 0)
        dir.clear();
    }
  }
  if (!dir.empty())
    return dir + "/bench_high_1920x1080_300f.h264";
  if (Exists(QL_HW_MEDIA_STREAM))
    return QL_HW_MEDIA_STREAM;
  return std::string(QL_TEST_DATA_DIR) + "/video/main_bframes_320x240_16f.h264";
}

// Path of the Media SDK runtime the dispatcher loaded, or empty text.
std::string LoadedRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        const size_t slash = name.find_last_of('/');
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        if (file.compare(0, 6, "libmfx") == 0 && file.compare(0, 9, "libmfx.so") != 0)
          *static_cast<std::string*>(data) = name;
        return 0;
      },
      &found);
  return found;
}

using RuntimeNanosecondsFn = int64_t (*)();

struct Run {
  double seconds = 0;            // the whole stream
  double get_frame_seconds = 0;  // inside GetFrame
  double runtime_seconds = 0;    // inside the runtime during GetFrame
  double loop_copy_seconds = 0;  // one picture memcpy after each picture
  int pictures = 0;
  int32_t width = 0;
  int32_t height = 0;
};

constexpr size_t kPiece = 1 << 20;

Run Decode(const host::DecoderExports& api,
           int32_t type,
           const std::vector<uint8_t>& bytes,
           RuntimeNanosecondsFn* runtime_ns) {
  Run run;
  std::vector<uint8_t> picture;
  std::vector<uint8_t> copy_from;
  std::vector<uint8_t> copy_to;
  const Clock::time_point start = Clock::now();
  QL2Decoder d = api.GetDecoder(type);
  if (!d)
    return run;
  if (type == DEC_TYPE_H264) {
    DecoderParams params{};
    params.output_format = OUT_FORMAT_YUY2;
    params.threads = 1;
    api.SetParams(d, &params);
  }
  if (runtime_ns && !*runtime_ns) {
    const std::string runtime = LoadedRuntime();
    if (!runtime.empty()) {
      *runtime_ns = reinterpret_cast<RuntimeNanosecondsFn>(platform::FindSymbol(
          platform::LoadLibraryFromPath(runtime), "FakeMfxRuntimeNanoseconds"));
    }
  }
  bool known = false;
  for (size_t pos = 0; pos < bytes.size(); pos += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - pos);
    api.SetBytes(d, bytes.data() + pos, static_cast<uint32_t>(n), 1, pos == 0, 0);
    if (!known) {
      int32_t format = 0;
      if (api.GetFrameInfo(d, &run.width, &run.height, &format) != DEC_OK)
        continue;
      known = true;
      picture.resize(static_cast<size_t>(run.width) * run.height * 2 + 64);
    }
    for (;;) {
      const int64_t inside = runtime_ns && *runtime_ns ? (*runtime_ns)() : 0;
      const Clock::time_point before = Clock::now();
      const int32_t status = api.GetFrame(d, picture.data(), static_cast<uint32_t>(picture.size()));
      run.get_frame_seconds += Seconds(Clock::now() - before);
      if (runtime_ns && *runtime_ns)
        run.runtime_seconds += static_cast<double>((*runtime_ns)() - inside) * 1e-9;
      if (status != DEC_OK)
        break;
      ++run.pictures;
      // The baseline, in the same place of the loop: one memcpy of a picture
      // between two buffers the host last touched a picture ago.
      const size_t size = static_cast<size_t>(run.width) * run.height * 2;
      copy_from.resize(size, 1);
      copy_to.resize(size);
      const Clock::time_point copy_start = Clock::now();
      std::memcpy(copy_to.data(), copy_from.data(), size);
      run.loop_copy_seconds += Seconds(Clock::now() - copy_start);
      copy_from[run.pictures % size] = copy_to[(run.pictures * 7) % size];
    }
  }
  api.ReleaseDecoder(d);
  run.seconds = Seconds(Clock::now() - start);
  return run;
}

double MemcpySeconds(size_t size) {
  std::vector<uint8_t> from(size, 1);
  std::vector<uint8_t> to(size, 2);
  constexpr int kCopies = 200;
  double best = 1e9;
  for (int i = 0; i < kCopies; ++i) {
    from[i % size] = static_cast<uint8_t>(i);
    const Clock::time_point start = Clock::now();
    std::memcpy(to.data(), from.data(), size);
    best = std::min(best, Seconds(Clock::now() - start));
    if (to[i % size] != from[i % size])
      std::abort();
  }
  return best;
}

}  // namespace

int main() {
  if (!std::getenv("QL_BENCH_SYSTEM_RUNTIME"))
    setenv("INTEL_MEDIA_RUNTIME", "ONEVPL", 1);
  const int repeat =
      std::max(1, std::getenv("QL_BENCH_REPEAT") ? std::atoi(std::getenv("QL_BENCH_REPEAT")) : 1);
  const std::string path = StreamPath();
  const std::vector<uint8_t> bytes = ReadFile(path);
  if (bytes.empty()) {
    std::printf("cannot read %s\n", path.c_str());
    return 1;
  }
  host::DecoderExports hardware;
  host::DecoderExports software;
  if (!host::LoadDecoderExports("QelLumo2IM_64", &hardware) ||
      !host::LoadDecoderExports("QelLumo2Default_64", &software)) {
    std::printf("back-end libraries not found\n");
    return 1;
  }

  RuntimeNanosecondsFn runtime_ns = nullptr;
  Run hw;
  Run sw;
  for (int i = 0; i < repeat; ++i) {
    const Run h = Decode(hardware, DEC_TYPE_INTEL, bytes, &runtime_ns);
    const Run s = Decode(software, DEC_TYPE_H264, bytes, nullptr);
    if (i == 0 || h.seconds < hw.seconds)
      hw = h;
    if (i == 0 || s.seconds < sw.seconds)
      sw = s;
  }
  if (hw.pictures == 0 || sw.pictures == 0) {
    std::printf("no pictures: hardware %d, software %d (runtime %s)\n", hw.pictures, sw.pictures,
                LoadedRuntime().c_str());
    return 1;
  }
  const size_t picture_bytes = static_cast<size_t>(hw.width) * hw.height * 2;
  const double copy = MemcpySeconds(picture_bytes);

  std::printf("stream      %s (%zu bytes), %dx%d\n", path.c_str(), bytes.size(), hw.width,
              hw.height);
  std::printf("runtime     %s\n", LoadedRuntime().c_str());
  std::printf("%-30s %9s %9s %12s\n", "", "pictures", "ms", "ms/picture");
  std::printf("%-30s %9d %9.1f %12.3f\n", "hardware back end (exports)", hw.pictures,
              hw.seconds * 1e3, hw.seconds * 1e3 / hw.pictures);
  std::printf("%-30s %9d %9.1f %12.3f\n", "software back end (exports)", sw.pictures,
              sw.seconds * 1e3, sw.seconds * 1e3 / sw.pictures);
  std::printf("ratio hardware / software per picture: %.2f\n",
              (hw.seconds / hw.pictures) / (sw.seconds / sw.pictures));
  if (runtime_ns) {
    const double own = (hw.get_frame_seconds - hw.runtime_seconds) / hw.pictures;
    const double loop_copy = hw.loop_copy_seconds / hw.pictures;
    std::printf("back end's own cost per picture (GetFrame less runtime): %7.1f us\n", own * 1e6);
    std::printf("memcpy of one output picture (%zu bytes), in the loop:  %7.1f us\n", picture_bytes,
                loop_copy * 1e6);
    std::printf("memcpy of one output picture, cached, best of 200:       %7.1f us\n", copy * 1e6);
    std::printf("own cost / memcpy in the loop: %.2f\n", own / loop_copy);
  } else {
    std::printf("runtime time not available: the loaded runtime is not the test runtime\n");
  }
  return 0;
}
