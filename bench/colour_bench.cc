// Conversion speed beside libyuv's nearest function and a memcpy of the
// destination size, at 1920x1080 and 3840x2160, one thread. Runs briefly by
// default so CI can use it as a smoke test; Google Benchmark's flags scale it
// up (--benchmark_min_time=0.5 --benchmark_repetitions=5). After the runs a
// table gives each of our conversions as a ratio to its baselines.
//
// Our conversions run on every path this machine has (suffix /avx2, /ssse3,
// /sse2, /c), and libyuv beside each, restricted to the same instruction sets
// (with /avx2 it uses its own detection).
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/dispatch.h"

namespace {

using colour::PackedFormat;
using colour::PlanarFormat;

struct Frame {
  Frame(int width, int height) : w(width), h(height) {
    std::mt19937 rng(5);
    auto fill = [&](std::vector<uint8_t>& plane, size_t n) {
      plane.resize(n);
      for (auto& b : plane) {
        b = static_cast<uint8_t>(rng());
      }
    };
    fill(y, size_t(w) * h);
    fill(u, size_t(w / 2) * h);  // enough for 4:2:2; 4:2:0 uses the first half
    fill(v, size_t(w / 2) * h);
    fill(uv, size_t(w) * h / 2);
    dst.assign(size_t(w) * h * 4, 0);
  }
  colour::PlanarPicture Planar(PlanarFormat f) const {
    return {f, w, h, y.data(), w, u.data(), w / 2, v.data(), w / 2};
  }
  int w, h;
  std::vector<uint8_t> y, u, v, uv, dst;
};

// Our conversions, by name, with the destination bytes per pixel.
struct Ours {
  const char* name;
  int bpp;
  void (*run)(Frame& f);
};

void Convert(Frame& f, PlanarFormat from, PackedFormat to, int bpp) {
  const colour::PackedPicture dst{to, f.dst.data(), ptrdiff_t{f.w} * bpp, f.dst.size()};
  if (colour::ConvertPicture(f.Planar(from), dst) != colour::Status::kOk) {
    std::abort();
  }
}

const Ours kOurs[] = {
    {"I420ToYUY2", 2, [](Frame& f) { Convert(f, PlanarFormat::kYuv420, PackedFormat::kYuy2, 2); }},
    {"I422ToYUY2", 2, [](Frame& f) { Convert(f, PlanarFormat::kYuv422, PackedFormat::kYuy2, 2); }},
    {"PlanarToYuy2_420", 2,
     [](Frame& f) {
       if (colour::PlanarToYuy2(f.Planar(PlanarFormat::kYuv420), f.dst.data(), 2 * f.w,
                                f.dst.size()) != colour::Status::kOk)
         std::abort();
     }},
    {"NV12ToYUY2", 2,
     [](Frame& f) {
       if (colour::Nv12ToYuy2(f.y.data(), f.uv.data(), f.w, f.w, f.h, f.dst.data(), 2 * f.w,
                              f.dst.size()) != colour::Status::kOk)
         std::abort();
     }},
    {"I420ToRGB24", 3,
     [](Frame& f) { Convert(f, PlanarFormat::kYuv420, PackedFormat::kRgb24, 3); }},
    {"I420ToBGR24", 3,
     [](Frame& f) { Convert(f, PlanarFormat::kYuv420, PackedFormat::kBgr24, 3); }},
    {"I422ToRGB24", 3,
     [](Frame& f) { Convert(f, PlanarFormat::kYuv422, PackedFormat::kRgb24, 3); }},
    {"GrayToRGB24", 3, [](Frame& f) { Convert(f, PlanarFormat::kGray, PackedFormat::kRgb24, 3); }},
    {"GrayToGray", 1, [](Frame& f) { Convert(f, PlanarFormat::kGray, PackedFormat::kGray, 1); }},
};

// libyuv's nearest function for each of ours ("" when it has none).
struct Theirs {
  const char* ours;
  const char* name;
  void (*run)(Frame& f);
};

const Theirs kTheirs[] = {
    {"I420ToYUY2", "libyuv_I420ToYUY2",
     [](Frame& f) {
       libyuv::I420ToYUY2(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.dst.data(),
                          2 * f.w, f.w, f.h);
     }},
    {"I422ToYUY2", "libyuv_I422ToYUY2",
     [](Frame& f) {
       libyuv::I422ToYUY2(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.dst.data(),
                          2 * f.w, f.w, f.h);
     }},
    {"PlanarToYuy2_420", "libyuv_I420ToYUY2", nullptr},
    // libyuv's RGB24 is B,G,R in memory (our BGR24); its RAW is R,G,B.
    {"I420ToRGB24", "libyuv_I420ToRAW",
     [](Frame& f) {
       libyuv::I420ToRAW(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.dst.data(),
                         3 * f.w, f.w, f.h);
     }},
    {"I420ToBGR24", "libyuv_I420ToRGB24",
     [](Frame& f) {
       libyuv::I420ToRGB24(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.dst.data(),
                           3 * f.w, f.w, f.h);
     }},
    {"I422ToRGB24", "libyuv_I422ToRGB24",
     [](Frame& f) {
       libyuv::I422ToRGB24(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.dst.data(),
                           3 * f.w, f.w, f.h);
     }},
    // Nearest: grey to 4-byte ARGB.
    {"GrayToRGB24", "libyuv_J400ToARGB",
     [](Frame& f) { libyuv::J400ToARGB(f.y.data(), f.w, f.dst.data(), 4 * f.w, f.w, f.h); }},
    {"GrayToGray", "libyuv_CopyPlane",
     [](Frame& f) { libyuv::CopyPlane(f.y.data(), f.w, f.dst.data(), f.w, f.w, f.h); }},
};

const struct {
  const char* name;
  int w, h;
} kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

Frame& FrameOf(int index) {
  static std::unique_ptr<Frame> frames[2];
  if (!frames[index]) {
    frames[index] = std::make_unique<Frame>(kSizes[index].w, kSizes[index].h);
  }
  return *frames[index];
}

const char* const kPathNames[] = {"c", "sse2", "ssse3", "avx2"};

// libyuv restricted to the instruction sets of each of our paths; for avx2
// its own detection (which may use AVX-512 too).
int LibyuvFlags(int path) {
  using namespace libyuv;
  switch (path) {
    case 0:
      return 1;
    case 1:
      return kCpuHasX86 | kCpuHasSSE2;
    case 2:
      return kCpuHasX86 | kCpuHasSSE2 | kCpuHasSSSE3 | kCpuHasSSE41 | kCpuHasSSE42;
    default:
      return -1;
  }
}

void Register() {
  for (int s = 0; s < 2; ++s) {
    const std::string size = kSizes[s].name;
    for (int bpp : {1, 2, 3}) {
      benchmark::RegisterBenchmark(("memcpy_" + std::to_string(bpp) + "bpp/" + size).c_str(),
                                   [s, bpp](benchmark::State& state) {
                                     Frame& f = FrameOf(s);
                                     const size_t n = size_t(f.w) * f.h * bpp;
                                     std::vector<uint8_t> src(n, 1);
                                     for (auto _ : state) {
                                       std::memcpy(f.dst.data(), src.data(), n);
                                       benchmark::ClobberMemory();
                                     }
                                   })
          ->Unit(benchmark::kMicrosecond);
    }
    for (const Theirs& t : kTheirs) {
      if (t.run == nullptr) {
        continue;
      }
      for (int p = 0; p < 4; ++p) {
        if (!colour::PathAvailable(static_cast<colour::Path>(p))) {
          continue;
        }
        benchmark::RegisterBenchmark(
            (std::string(t.name) + "/" + size + "/" + kPathNames[p]).c_str(),
            [s, t, p](benchmark::State& state) {
              libyuv::MaskCpuFlags(LibyuvFlags(p));
              Frame& f = FrameOf(s);
              for (auto _ : state) {
                t.run(f);
                benchmark::ClobberMemory();
              }
              libyuv::MaskCpuFlags(-1);
            })
            ->Unit(benchmark::kMicrosecond);
      }
    }
    for (const Ours& o : kOurs) {
      for (int p = 0; p < 4; ++p) {
        const auto path = static_cast<colour::Path>(p);
        if (!colour::PathAvailable(path)) {
          continue;
        }
        benchmark::RegisterBenchmark(
            (std::string(o.name) + "/" + size + "/" + kPathNames[p]).c_str(),
            [s, o, path](benchmark::State& state) {
              colour::ForcePath(path);
              Frame& f = FrameOf(s);
              for (auto _ : state) {
                o.run(f);
                benchmark::ClobberMemory();
              }
            })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

// Keeps the median (or only) CPU time of every benchmark for the table: on a
// shared machine it is steadier than the wall-clock time.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool aggregate = r.run_type == Run::RT_Aggregate;
      if (aggregate && r.aggregate_name != "median") {
        continue;
      }
      if (!aggregate && seen_median_.count(r.run_name.str())) {
        continue;
      }
      if (aggregate) {
        seen_median_[r.run_name.str()] = true;
      }
      times_[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> seen_median_;
};

void PrintRatios(const Collector& c) {
  std::printf("\n%-28s %10s %10s %8s %10s %8s\n", "conversion", "ours us", "libyuv us", "ratio",
              "memcpy us", "ratio");
  for (int s = 0; s < 2; ++s) {
    const std::string size = kSizes[s].name;
    for (const Ours& o : kOurs) {
      for (int p = 3; p >= 0; --p) {
        const double ours = c.Time(std::string(o.name) + "/" + size + "/" + kPathNames[p]);
        if (ours == 0) {
          continue;
        }
        double theirs = 0;
        for (const Theirs& t : kTheirs) {
          if (std::strcmp(t.ours, o.name) == 0) {
            theirs = c.Time(std::string(t.name) + "/" + size + "/" + kPathNames[p]);
          }
        }
        const double copy = c.Time("memcpy_" + std::to_string(o.bpp) + "bpp/" + size);
        std::printf("%-28s %10.1f %10.1f %8.2f %10.1f %8.2f\n",
                    (std::string(o.name) + "/" + size + "/" + kPathNames[p]).c_str(), ours, theirs,
                    theirs > 0 ? ours / theirs : 0.0, copy, copy > 0 ? ours / copy : 0.0);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Short runs unless the caller asks otherwise: later flags win.
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_min_time=0.02")};
  args.insert(args.end(), argv + 1, argv + argc);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
    return 1;
  }
  Register();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintRatios(collector);
  benchmark::Shutdown();
  return 0;
}
