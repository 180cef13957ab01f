// Every SIMD path against the portable one on random pictures. Planes and
// destinations are allocated to the last byte the region needs, so that an
// over-read or over-write shows up under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "colour/colour.h"
#include "colour/dispatch.h"

namespace colour {

// Names the path in test output. GoogleTest finds it beside Path by
// argument-dependent lookup, so it stays in this namespace, local to the file.
static void PrintTo(Path path, std::ostream* os) {
  static const char* const kNames[] = {"portable", "sse2", "ssse3", "avx2"};
  *os << kNames[static_cast<int>(path)];
}

namespace {

constexpr uint8_t kUntouched = 0xA5;

// A buffer of exactly `size` bytes on the heap, so that ASan guards its end.
struct Exact {
  explicit Exact(size_t n) : size(n), data(new uint8_t[n == 0 ? 1 : n]) {}
  size_t size;
  std::unique_ptr<uint8_t[]> data;
  std::vector<uint8_t> Bytes() const { return {data.get(), data.get() + size}; }
};

Exact RandomPlane(std::mt19937& rng, int row_bytes, int rows, ptrdiff_t pitch) {
  Exact p(static_cast<size_t>(pitch) * (rows - 1) + row_bytes);
  for (size_t i = 0; i < p.size; ++i) {
    p.data[i] = static_cast<uint8_t>(rng());
  }
  return p;
}

struct Sizes {
  int w, h;
};

std::vector<Sizes> TestSizes() {
  std::vector<Sizes> sizes;
  for (int w = 1; w <= 80; ++w) {
    sizes.push_back({w, 1 + w % 5});
  }
  for (int w : {95, 96, 97, 127, 128, 129, 255, 257, 641, 1366}) {
    sizes.push_back({w, 3});
  }
  return sizes;
}

class PathTest : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!PathAvailable(GetParam())) {
      GTEST_SKIP() << "path not available on this machine";
    }
  }

  // Runs `convert` on a fresh destination with the portable path and with
  // the path under test and compares every byte, padding included.
  template <class F>
  void Compare(size_t dst_size, F&& convert, const std::string& what) {
    Exact expected(dst_size), actual(dst_size);
    std::fill(expected.data.get(), expected.data.get() + dst_size, kUntouched);
    std::fill(actual.data.get(), actual.data.get() + dst_size, kUntouched);
    ASSERT_TRUE(ForcePath(Path::kPortable));
    const Status s_expected = convert(expected.data.get(), dst_size);
    ASSERT_TRUE(ForcePath(GetParam()));
    const Status s_actual = convert(actual.data.get(), dst_size);
    ASSERT_EQ(s_expected, s_actual) << what;
    ASSERT_EQ(expected.Bytes(), actual.Bytes()) << what << " on " << ActivePathName();
  }
};

TEST_P(PathTest, ConvertPictureMatchesPortable) {
  std::mt19937 rng(1234);
  const PlanarFormat froms[] = {PlanarFormat::kGray, PlanarFormat::kYuv420, PlanarFormat::kYuv422,
                                PlanarFormat::kYuv444};
  const PackedFormat tos[] = {PackedFormat::kGray, PackedFormat::kYuy2, PackedFormat::kRgb24,
                              PackedFormat::kBgr24};
  for (const Sizes& s : TestSizes()) {
    for (PlanarFormat from : froms) {
      const int cw = from == PlanarFormat::kYuv444 ? s.w : (s.w + 1) / 2;
      const int ch = from == PlanarFormat::kYuv420 ? (s.h + 1) / 2 : s.h;
      const ptrdiff_t y_pitch = s.w + rng() % 9;
      const ptrdiff_t c_pitch = cw + rng() % 9;
      const Exact y = RandomPlane(rng, s.w, s.h, y_pitch);
      const Exact cb = RandomPlane(rng, cw, ch, c_pitch);
      const Exact cr = RandomPlane(rng, cw, ch, c_pitch);
      const PlanarPicture src{from,          s.w,     s.h,           y.data.get(), y_pitch,
                              cb.data.get(), c_pitch, cr.data.get(), c_pitch};
      for (PackedFormat to : tos) {
        const int bpp = to == PackedFormat::kGray ? 1 : (to == PackedFormat::kYuy2 ? 2 : 3);
        const ptrdiff_t pitch = (bpp * (s.w + 1) + 7) / 8 * 8;
        Compare(
            pitch * s.h,
            [&](uint8_t* dst, size_t size) {
              return ConvertPicture(src, {to, dst, pitch, size});
            },
            std::to_string(s.w) + "x" + std::to_string(s.h) + " from " +
                std::to_string(static_cast<int>(from)) + " to " +
                std::to_string(static_cast<int>(to)));
      }
    }
  }
}

TEST_P(PathTest, PlanarToYuy2MatchesPortable) {
  std::mt19937 rng(99);
  for (const Sizes& s : TestSizes()) {
    for (PlanarFormat from : {PlanarFormat::kYuv420, PlanarFormat::kYuv422}) {
      const int h = s.h + 1;
      const int ch = from == PlanarFormat::kYuv420 ? (h + 1) / 2 : h;
      const ptrdiff_t y_pitch = s.w + rng() % 5;
      const ptrdiff_t c_pitch = (s.w + 1) / 2 + rng() % 5;
      const Exact y = RandomPlane(rng, s.w, h, y_pitch);
      const Exact cb = RandomPlane(rng, (s.w + 1) / 2, ch, c_pitch);
      const Exact cr = RandomPlane(rng, (s.w + 1) / 2, ch, c_pitch);
      const PlanarPicture src{from,    s.w,           h,      y.data.get(), y_pitch, cb.data.get(),
                              c_pitch, cr.data.get(), c_pitch};
      Compare(
          2 * s.w * h,
          [&](uint8_t* dst, size_t size) { return PlanarToYuy2(src, dst, 2 * s.w, size); },
          std::to_string(s.w) + "x" + std::to_string(h));
    }
  }
}

TEST_P(PathTest, Nv12ToYuy2MatchesPortable) {
  std::mt19937 rng(7);
  for (const Sizes& s : TestSizes()) {
    const int h = s.h + 1;
    const ptrdiff_t pitch = s.w + 1 + rng() % 5;
    // The chroma plane holds (h / 2) rows of w rounded down to even bytes.
    const Exact y = RandomPlane(rng, s.w, h, pitch);
    const Exact uv = RandomPlane(rng, s.w & ~1, std::max(h / 2, 1), pitch);
    Compare(
        2 * s.w * h,
        [&](uint8_t* dst, size_t size) {
          return Nv12ToYuy2(y.data.get(), uv.data.get(), pitch, s.w, h, dst, 2 * s.w, size);
        },
        std::to_string(s.w) + "x" + std::to_string(h));
  }
}

// Extreme values in every lane: saturation and the signed arithmetic must
// agree with the portable path at the corners of the input range.
TEST_P(PathTest, RgbCornersMatchPortable) {
  const uint8_t corners[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 239, 240, 254, 255};
  const int n = sizeof(corners);
  const int w = 2 * n * n;  // every (Y, Cb) pair; Cr by row
  std::vector<uint8_t> y(w), cb(w / 2), cr(w / 2);
  for (int i = 0; i < n * n; ++i) {
    y[2 * i] = corners[i % n];
    y[2 * i + 1] = corners[(i + 3) % n];
    cb[i] = corners[i / n];
  }
  for (uint8_t c : corners) {
    std::fill(cr.begin(), cr.end(), c);
    const PlanarPicture src{
        PlanarFormat::kYuv422, w, 1, y.data(), w, cb.data(), w / 2, cr.data(), w / 2};
    for (PackedFormat to : {PackedFormat::kRgb24, PackedFormat::kBgr24}) {
      Compare(
          3 * w,
          [&](uint8_t* dst, size_t size) {
            return ConvertPicture(src, {to, dst, 3 * w, size});
          },
          "Cr " + std::to_string(c));
    }
  }
}

std::string PathName(const testing::TestParamInfo<Path>& param) {
  static const char* const kNames[] = {"portable", "sse2", "ssse3", "avx2"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         PathTest,
                         testing::Values(Path::kSse2, Path::kSsse3, Path::kAvx2),
                         PathName);

// The choice from a level and the machine's instruction sets, including the
// machines this one is not.
TEST(CpuSelection, LevelAndMachineGiveLevelAndPath) {
  CpuFeatures sse2;
  sse2.sse2 = true;
  CpuFeatures sse3 = sse2;
  sse3.sse3 = true;
  CpuFeatures ssse3 = sse3;
  ssse3.ssse3 = true;
  CpuFeatures sse41 = ssse3;
  sse41.sse41 = true;
  CpuFeatures sse42 = sse41;
  sse42.sse42 = true;
  CpuFeatures avx2 = sse42;
  avx2.avx2 = true;
  const CpuFeatures none;
  struct Case {
    CpuLevel asked;
    CpuFeatures cpu;
    CpuLevel level;
    Path path;
  };
  const Case cases[] = {
      {CpuLevel::kSse2, avx2, CpuLevel::kSse2, Path::kSse2},
      {CpuLevel::kSse3, avx2, CpuLevel::kSse3, Path::kSse2},
      {CpuLevel::kSsse3, avx2, CpuLevel::kSsse3, Path::kSsse3},
      {CpuLevel::kSse41, avx2, CpuLevel::kSse41, Path::kSsse3},
      {CpuLevel::kSse42, avx2, CpuLevel::kSse42, Path::kSsse3},
      {CpuLevel::kAuto, avx2, CpuLevel::kAuto, Path::kAvx2},
      {CpuLevel::kAuto, sse42, CpuLevel::kAuto, Path::kSsse3},
      {CpuLevel::kAuto, sse3, CpuLevel::kAuto, Path::kSse2},
      {CpuLevel::kAuto, none, CpuLevel::kAuto, Path::kPortable},
      // A level the machine lacks falls back to detection.
      {CpuLevel::kSse42, sse41, CpuLevel::kAuto, Path::kSsse3},
      {CpuLevel::kSse41, sse3, CpuLevel::kAuto, Path::kSse2},
      {CpuLevel::kSsse3, sse3, CpuLevel::kAuto, Path::kSse2},
      {CpuLevel::kSse2, none, CpuLevel::kAuto, Path::kPortable},
      // Anything outside the table counts as the lowest level.
      {static_cast<CpuLevel>(6), avx2, CpuLevel::kSse2, Path::kSse2},
      {static_cast<CpuLevel>(-3), avx2, CpuLevel::kSse2, Path::kSse2},
  };
  for (const Case& c : cases) {
    const Selection s = Select(c.asked, c.cpu);
    const bool built = PathAvailable(Path::kSse2);  // x86 kernels are compiled in
    EXPECT_EQ(s.level, c.level) << static_cast<int>(c.asked);
    EXPECT_EQ(s.path, built ? c.path : Path::kPortable) << static_cast<int>(c.asked);
  }
}

// A level selects its path once; the paths allowed by each level.
TEST(CpuLevelPaths, LevelsChooseTheirInstructionSets) {
  struct Case {
    CpuLevel level;
    Path path;
  };
  const Case cases[] = {
      {CpuLevel::kSse2, Path::kSse2},   {CpuLevel::kSse3, Path::kSse2},
      {CpuLevel::kSsse3, Path::kSsse3}, {CpuLevel::kSse41, Path::kSsse3},
      {CpuLevel::kSse42, Path::kSsse3},
  };
  const char* names[] = {"c", "sse2", "ssse3", "avx2"};
  for (const Case& c : cases) {
    SetCpuLevel(c.level);
    if (ActiveCpuLevel() != c.level) {
      continue;  // the machine lacks the level: automatic detection instead
    }
    EXPECT_STREQ(ActivePathName(), names[static_cast<int>(c.path)]);
  }
  SetCpuLevel(CpuLevel::kAuto);
  EXPECT_EQ(ActiveCpuLevel(), CpuLevel::kAuto);
  if (PathAvailable(Path::kAvx2)) {
    EXPECT_STREQ(ActivePathName(), "avx2");
  }
}

}  // namespace
}  // namespace colour
