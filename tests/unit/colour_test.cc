/*
 * Pins down the public conversions of colour.h on small hand-made pictures whose bytes name where
 * they came from, so each expected output can be written out by hand. Planes owns padded planes
 * and gives ConvertPicture, PlanarToYuy2 and Nv12ToYuy2 a PlanarPicture view of them. Destinations
 * are prefilled with kUntouched, so the bytes a call must leave alone are checked as well. Later
 * tests cover refused arguments, overflow, the RGB formula against exact arithmetic, and the
 * process-wide CPU level, which SetCpuLevel changes for every later test and every thread.
 */
#include "colour/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace colour {
namespace {

// Fill for destinations: a byte that still holds it after a call was not written.
constexpr uint8_t kUntouched = 0xEE;

// A planar picture with its own planes; chroma planes are sized for the
// format (rounded up), and rows are padded so pitches differ from widths.
struct Planes {
  // Luma rows are width + 3 apart and chroma rows chroma width + 5, so a conversion that steps by
  // width instead of pitch reads the wrong bytes. For a 5 x 3 4:2:0 picture: cw = 3, ch = 2,
  // y_pitch = 8, c_pitch = 8. Grey and 4:2:2 get half-width chroma planes too.
  Planes(PlanarFormat f, int w, int h) : format(f), width(w), height(h) {
    const int cw = (f == PlanarFormat::kYuv444) ? w : (w + 1) / 2;
    const int ch = (f == PlanarFormat::kYuv420) ? (h + 1) / 2 : h;
    y_pitch = w + 3;
    c_pitch = cw + 5;
    y.assign(y_pitch * h, 0);
    cb.assign(c_pitch * ch, 0);
    cr.assign(c_pitch * ch, 0);
  }
  PlanarPicture Picture() const {
    return {format, width, height, y.data(), y_pitch, cb.data(), c_pitch, cr.data(), c_pitch};
  }
  // Row r, column x by pitch, returned by reference so that tests can write single samples; there
  // is no bounds check.
  uint8_t& Y(int x, int r) { return y[r * y_pitch + x]; }
  uint8_t& Cb(int x, int r) { return cb[r * c_pitch + x]; }
  uint8_t& Cr(int x, int r) { return cr[r * c_pitch + x]; }

  PlanarFormat format;
  int width, height;
  ptrdiff_t y_pitch, c_pitch;
  std::vector<uint8_t> y, cb, cr;
};

// Luma 10 * r + x, Cb 100 + 10 * r + x, Cr 200 + 10 * r + x: every byte
// tells where it came from.
Planes Labelled(PlanarFormat f, int w, int h) {
  Planes p(f, w, h);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      p.Y(x, r) = static_cast<uint8_t>(10 * r + x);
    }
  }
  // Chroma is labelled only in the first (w + 1) / 2 columns whatever the format, which covers
  // every column of a 4:2:0 or 4:2:2 plane; labels wrap modulo 256 on larger pictures.
  const int cw = (w + 1) / 2;
  const int ch = (f == PlanarFormat::kYuv420) ? (h + 1) / 2 : h;
  for (int r = 0; r < ch; ++r) {
    for (int x = 0; x < cw; ++x) {
      p.Cb(x, r) = static_cast<uint8_t>(100 + 10 * r + x);
      p.Cr(x, r) = static_cast<uint8_t>(200 + 10 * r + x);
    }
  }
  return p;
}

// The destination size is the whole vector, so the call may write anywhere up to out.size().
Status Convert(const Planes& p, PackedFormat to, std::vector<uint8_t>& out, ptrdiff_t pitch) {
  return ConvertPicture(p.Picture(), {to, out.data(), pitch, out.size()});
}

// 5 x 3 4:2:0 gives two rows of two pixel pairs: output row 1 reuses chroma row 0 (100, 200), and
// the odd column 4, the odd row 2 and bytes 8..15 of each row stay kUntouched.
TEST(Yuy2, Yuv420ReplicatesChromaRowsAndDropsOddColumnAndRow) {
  const Planes p = Labelled(PlanarFormat::kYuv420, 5, 3);
  const ptrdiff_t pitch = 16;  // 4 * ceil(5 / 2) = 12 raised to 8
  std::vector<uint8_t> out(pitch * 3, kUntouched);
  ASSERT_EQ(Convert(p, PackedFormat::kYuy2, out, pitch), Status::kOk);
  const std::vector<uint8_t> row0 = {0, 100, 1, 200, 2, 101, 3, 201};
  const std::vector<uint8_t> row1 = {10, 100, 11, 200, 12, 101, 13, 201};
  std::vector<uint8_t> expected(pitch * 3, kUntouched);
  std::copy(row0.begin(), row0.end(), expected.begin());
  std::copy(row1.begin(), row1.end(), expected.begin() + pitch);
  EXPECT_EQ(out, expected);
}

// For 4:2:2, ConvertPicture keeps the odd third column by completing the last pair, and row 1
// takes chroma row 1 (110, 210).
TEST(Yuy2, Yuv422TakesChromaRowsOneToOneAndFillsOddColumn) {
  const Planes p = Labelled(PlanarFormat::kYuv422, 3, 2);
  const ptrdiff_t pitch = 8;
  std::vector<uint8_t> out(pitch * 2, kUntouched);
  ASSERT_EQ(Convert(p, PackedFormat::kYuy2, out, pitch), Status::kOk);
  // The last pixel has no partner: its Y is repeated.
  const std::vector<uint8_t> expected = {0,  100, 1,  200, 2,  101, 2,  201,
                                         10, 110, 11, 210, 12, 111, 12, 211};
  EXPECT_EQ(out, expected);
}

// With a 2 x 2 picture at pitch 4 the second row shows the chroma rule: 4:2:0 reuses chroma row 0
// (c = 0), 4:2:2 takes chroma row 1 (Cb 110, Cr 210).
TEST(Yuy2, PlanarToYuy2PacksTwoByTwo) {
  for (PlanarFormat f : {PlanarFormat::kYuv420, PlanarFormat::kYuv422}) {
    const Planes p = Labelled(f, 2, 2);
    std::vector<uint8_t> out(8, kUntouched);
    ASSERT_EQ(PlanarToYuy2(p.Picture(), out.data(), 4, out.size()), Status::kOk);
    const uint8_t c = f == PlanarFormat::kYuv420 ? 0 : 10;
    const std::vector<uint8_t> expected = {
        0, 100, 1, 200, 10, static_cast<uint8_t>(100 + c), 11, static_cast<uint8_t>(200 + c)};
    EXPECT_EQ(out, expected);
  }
}

// PlanarToYuy2 needs at least two columns, and for 4:2:0 two rows, while 4:2:2 accepts one row;
// zero and negative sizes count as too small, not as bad arguments.
TEST(Yuy2, PlanarToYuy2RefusesNarrowAndShortRegions) {
  struct Case {
    PlanarFormat format;
    int width, height;
    Status expected;
  };
  const Case cases[] = {
      {PlanarFormat::kYuv420, 1, 4, Status::kTooSmall},
      {PlanarFormat::kYuv422, 1, 4, Status::kTooSmall},
      {PlanarFormat::kYuv420, 4, 1, Status::kTooSmall},
      {PlanarFormat::kYuv422, 4, 1, Status::kOk},
      {PlanarFormat::kYuv420, 0, 0, Status::kTooSmall},
      {PlanarFormat::kYuv420, -2, 2, Status::kTooSmall},
      {PlanarFormat::kYuv444, 4, 4, Status::kUnsupported},
      {PlanarFormat::kGray, 4, 4, Status::kUnsupported},
  };
  for (const Case& c : cases) {
    // The planes are built at least 1 x 1 so that their buffers exist, then the case's width and
    // height replace the real ones.
    const Planes p = Labelled(c.format, std::max(c.width, 1), std::max(c.height, 1));
    PlanarPicture pic = p.Picture();
    pic.width = c.width;
    pic.height = c.height;
    std::vector<uint8_t> out(64, kUntouched);
    EXPECT_EQ(PlanarToYuy2(pic, out.data(), 8, out.size()), c.expected)
        << c.width << "x" << c.height;
    // A refusal must leave all 64 bytes as they were.
    if (c.expected != Status::kOk) {
      EXPECT_EQ(out, std::vector<uint8_t>(64, kUntouched));
    }
  }
}

// PlanarToYuy2 differs from ConvertPicture here: the odd third pixel is left out rather than
// completed, so bytes 4 and 5 keep kUntouched.
TEST(Yuy2, PlanarToYuy2LeavesOddColumnUnwritten) {
  const Planes p = Labelled(PlanarFormat::kYuv422, 3, 1);
  std::vector<uint8_t> out(6, kUntouched);
  ASSERT_EQ(PlanarToYuy2(p.Picture(), out.data(), 6, out.size()), Status::kOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 100, 1, 200, kUntouched, kUntouched}));
}

TEST(Nv12, PacksEvenRegionAtUnroundedRowStep) {
  // 5 x 3: region 4 x 2, rows 10 bytes apart, the last two bytes of a row
  // and the third row untouched.
  const int w = 5, h = 3, pitch = 8;
  // uv row 0 holds 100..105 and row 1 150..155 as interleaved pairs, so pixel pair k reads U =
  // uv[2k] and V = uv[2k + 1].
  std::vector<uint8_t> y(pitch * h), uv(pitch * 2);
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      y[r * pitch + x] = static_cast<uint8_t>(10 * r + x);
    }
  }
  for (int x = 0; x < 6; ++x) {
    uv[x] = static_cast<uint8_t>(100 + x);
    uv[pitch + x] = static_cast<uint8_t>(150 + x);
  }
  std::vector<uint8_t> out(w * 2 * h, kUntouched);
  ASSERT_EQ(Nv12ToYuy2(y.data(), uv.data(), pitch, w, h, out.data(), w * 2, out.size()),
            Status::kOk);
  // Both output rows take uv row 0, so none of 150..155 appears, nor 104 and 105, which belong to
  // the dropped fifth column.
  const uint8_t u = kUntouched;
  const std::vector<uint8_t> expected = {0,  100, 1,  101, 2,  102, 3,  103, u, u,  //
                                         10, 100, 11, 101, 12, 102, 13, 103, u, u,  //
                                         u,  u,   u,  u,   u,  u,   u,  u,   u, u};
  EXPECT_EQ(out, expected);
}

TEST(Nv12, WritesNothingBelowTwo) {
  const std::vector<uint8_t> y(16, 1), uv(16, 2);
  // Each size has a side below 2 or not positive; every one gives kTooSmall and writes nothing.
  for (auto [w, h] : {std::pair{1, 4}, std::pair{4, 1}, std::pair{0, 0}, std::pair{-4, 4}}) {
    std::vector<uint8_t> out(64, kUntouched);
    EXPECT_EQ(Nv12ToYuy2(y.data(), uv.data(), 4, w, h, out.data(), 8, out.size()),
              Status::kTooSmall);
    EXPECT_EQ(out, std::vector<uint8_t>(64, kUntouched));
  }
}

TEST(Gray, LumaCopiedFromEveryFormat) {
  for (PlanarFormat f :
       {PlanarFormat::kGray, PlanarFormat::kYuv420, PlanarFormat::kYuv422, PlanarFormat::kYuv444}) {
    // An odd size: grey output keeps the odd column and row even from 4:2:0.
    const Planes p = Labelled(f, 3, 3);
    std::vector<uint8_t> out(8 * 3, kUntouched);
    // Grey output writes exactly width bytes per row at pitch 8, whatever the source's chroma
    // layout.
    ASSERT_EQ(Convert(p, PackedFormat::kGray, out, 8), Status::kOk);
    const uint8_t u = kUntouched;
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, u, u,  u,  u,  u, 10, 11, 12, u,
                                         u, u, u, u, 20, 21, 22, u, u,  u,  u,  u}));
  }
}

// A grey source is copied unscaled into R, G and B: luma 0, 1, 2 give 0, 1, 2, not the 1.164 * (Y
// - 16) scaling of the RGB formula. Only 9 of the 10 bytes are written.
TEST(Gray, ToRgbWritesGreyInAllThreeBytes) {
  for (PackedFormat to : {PackedFormat::kRgb24, PackedFormat::kBgr24}) {
    const Planes p = Labelled(PlanarFormat::kGray, 3, 1);
    std::vector<uint8_t> out(10, kUntouched);
    ASSERT_EQ(Convert(p, to, out, 10), Status::kOk);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, kUntouched}));
  }
}

// Enum values outside the defined ones (9) count as unsupported, like real formats with no
// conversion; a 4:4:4 4 x 4 picture gives full-size planes for every case before its format is
// replaced.
TEST(Convert, UnsupportedPairsAreReported) {
  const std::pair<PlanarFormat, PackedFormat> pairs[] = {
      {PlanarFormat::kYuv444, PackedFormat::kYuy2},
      {PlanarFormat::kYuv444, PackedFormat::kRgb24},
      {PlanarFormat::kYuv444, PackedFormat::kBgr24},
      {PlanarFormat::kGray, PackedFormat::kYuy2},
      {static_cast<PlanarFormat>(9), PackedFormat::kGray},
      {PlanarFormat::kYuv420, static_cast<PackedFormat>(9)},
  };
  for (auto [from, to] : pairs) {
    Planes p = Labelled(PlanarFormat::kYuv444, 4, 4);
    p.format = from;
    std::vector<uint8_t> out(256, kUntouched);
    EXPECT_EQ(Convert(p, to, out, 16), Status::kUnsupported);
    EXPECT_EQ(out, std::vector<uint8_t>(256, kUntouched));
  }
}

// The destination must hold (rows - 1) * pitch + row bytes; one byte less,
// a short pitch or a null pointer is refused without writing.
TEST(Convert, DestinationChecks) {
  // rows_written and row_bytes are what the call covers: 4:2:0 to YUY2 or RGB drops the odd row
  // and column (5 x 3 gives 2 rows of 8 bytes, 7 x 5 gives 4 rows of 18), 4:2:2 and grey sources
  // keep them (rows of 12 and 21), and grey output keeps everything even from 4:2:0.
  struct Case {
    PackedFormat to;
    PlanarFormat from;
    int w, h;
    ptrdiff_t pitch;
    int rows_written;
    ptrdiff_t row_bytes;
  };
  const Case cases[] = {
      {PackedFormat::kYuy2, PlanarFormat::kYuv420, 5, 3, 16, 2, 8},
      {PackedFormat::kYuy2, PlanarFormat::kYuv422, 5, 3, 16, 3, 12},
      {PackedFormat::kRgb24, PlanarFormat::kYuv420, 7, 5, 24, 4, 18},
      {PackedFormat::kBgr24, PlanarFormat::kYuv422, 7, 5, 24, 5, 21},
      {PackedFormat::kRgb24, PlanarFormat::kGray, 7, 5, 24, 5, 21},
      {PackedFormat::kGray, PlanarFormat::kYuv420, 7, 5, 8, 5, 7},
  };
  for (const Case& c : cases) {
    const Planes p = Labelled(c.from, c.w, c.h);
    // For the first case exact = (2 - 1) * 16 + 8 = 24; the vector has one byte more, so a write
    // past exact would show in out.back().
    const size_t exact = (c.rows_written - 1) * c.pitch + c.row_bytes;
    std::vector<uint8_t> out(exact + 1, kUntouched);
    EXPECT_EQ(ConvertPicture(p.Picture(), {c.to, out.data(), c.pitch, exact}), Status::kOk);
    EXPECT_NE(out[exact - 1], kUntouched);
    EXPECT_EQ(out.back(), kUntouched);
    // The three refusals share one buffer that must stay untouched: a size one short, a pitch one
    // below the row bytes, and a null destination.
    std::vector<uint8_t> small(exact, kUntouched);
    EXPECT_EQ(ConvertPicture(p.Picture(), {c.to, small.data(), c.pitch, exact - 1}),
              Status::kBadArgument);
    EXPECT_EQ(ConvertPicture(p.Picture(), {c.to, small.data(), c.row_bytes - 1, exact}),
              Status::kBadArgument);
    EXPECT_EQ(ConvertPicture(p.Picture(), {c.to, nullptr, c.pitch, exact}), Status::kBadArgument);
    EXPECT_EQ(small, std::vector<uint8_t>(exact, kUntouched));
  }
}

// Pitches below the plane's row (7 for 8 luma bytes, 3 for 4 chroma bytes), a missing chroma plane
// and a zero width are all kBadArgument from ConvertPicture, where PlanarToYuy2 reports zero sizes
// as kTooSmall.
TEST(Convert, SourceChecks) {
  const Planes p = Labelled(PlanarFormat::kYuv420, 8, 4);
  std::vector<uint8_t> out(1024, kUntouched);
  const PackedPicture dst{PackedFormat::kRgb24, out.data(), 24, out.size()};
  PlanarPicture pic = p.Picture();
  pic.cb = nullptr;
  EXPECT_EQ(ConvertPicture(pic, dst), Status::kBadArgument);
  pic = p.Picture();
  pic.y_pitch = 7;
  EXPECT_EQ(ConvertPicture(pic, dst), Status::kBadArgument);
  pic = p.Picture();
  pic.cr_pitch = 3;
  EXPECT_EQ(ConvertPicture(pic, dst), Status::kBadArgument);
  pic = p.Picture();
  pic.width = 0;
  EXPECT_EQ(ConvertPicture(pic, dst), Status::kBadArgument);
  EXPECT_EQ(out, std::vector<uint8_t>(1024, kUntouched));
  // Grey output needs no chroma planes.
  pic = p.Picture();
  pic.cb = pic.cr = nullptr;
  EXPECT_EQ(ConvertPicture(pic, {PackedFormat::kGray, out.data(), 8, out.size()}), Status::kOk);
}

// A bottom-up source (negative pitches) comes out flipped.
TEST(Convert, NegativeSourcePitchesReadRowsUpwards) {
  // With two rows, moving each pointer one pitch on reaches the last row; the negated pitches then
  // step up to row 0, so output row 0 carries luma 10..13 and chroma row 1.
  const Planes p = Labelled(PlanarFormat::kYuv422, 4, 2);
  PlanarPicture flipped = p.Picture();
  flipped.y += p.y_pitch;
  flipped.cb += p.c_pitch;
  flipped.cr += p.c_pitch;
  flipped.y_pitch = -p.y_pitch;
  flipped.cb_pitch = flipped.cr_pitch = -p.c_pitch;
  std::vector<uint8_t> out(16, kUntouched);
  ASSERT_EQ(ConvertPicture(flipped, {PackedFormat::kYuy2, out.data(), 8, out.size()}), Status::kOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 110, 11, 210, 12, 111, 13, 211,  //
                                       0, 100, 1, 200, 2, 101, 3, 201}));
}

// Every source pitch equals the width, the destination pitch is four times it and the size is
// SIZE_MAX, so the refusal is not a pitch or size check; it must come before any of the four-byte
// planes is read.
TEST(Convert, HugeWidthIsRefused) {
  uint8_t plane[4] = {};
  uint8_t out[16];
  const int huge = (1 << 28) + 2;
  const PlanarPicture pic{PlanarFormat::kYuv420, huge, 2, plane, huge, plane, huge, plane, huge};
  EXPECT_EQ(ConvertPicture(pic, {PackedFormat::kYuy2, out, 4 * ptrdiff_t{huge}, SIZE_MAX}),
            Status::kBadArgument);
  EXPECT_EQ(PlanarToYuy2(pic, out, 4 * ptrdiff_t{huge}, SIZE_MAX), Status::kBadArgument);
  EXPECT_EQ(Nv12ToYuy2(plane, plane, huge, huge, 2, out, 4 * ptrdiff_t{huge}, SIZE_MAX),
            Status::kBadArgument);
}

// The size this needs, (2^30 - 1) * (PTRDIFF_MAX / 2) + 1, overflows ptrdiff_t; computed with
// wrap-around it could pass the 16-byte size check, so the call must refuse instead.
TEST(Convert, HugeRegionIsRefusedNotWrapped) {
  uint8_t y = 0;
  const PlanarPicture pic{PlanarFormat::kGray, 1, 1 << 30, &y, 1 << 30, nullptr, 0, nullptr, 0};
  uint8_t out[16];
  EXPECT_EQ(ConvertPicture(pic, {PackedFormat::kGray, out, PTRDIFF_MAX / 2, sizeof(out)}),
            Status::kBadArgument);
}

// The formula with the exact coefficients, clamped and rounded.
int Exact(double v) {
  // Clamping first keeps out-of-range results at 0 or 255; std::lround then rounds halves away
  // from zero, so 127.5 becomes 128.
  return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Every Y, Cb, Cr combination through a 4:2:2 picture: pixel pair k of row r
// of picture cr has luma k and Cb r; each result within 1 of the exact one.
TEST(Rgb, WithinOneOfExactForEveryInput) {
  for (PackedFormat to : {PackedFormat::kRgb24, PackedFormat::kBgr24}) {
    // Row r has Cb = r, and pixel pair k has luma k (Y = x / 2) and chroma column k, so pair yv of
    // output row cb holds the inputs (yv, cb) with the picture's Cr; both pixels of a pair see the
    // same inputs.
    Planes p(PlanarFormat::kYuv422, 512, 256);
    for (int r = 0; r < 256; ++r) {
      for (int x = 0; x < 512; ++x) {
        p.Y(x, r) = static_cast<uint8_t>(x / 2);
      }
      for (int x = 0; x < 256; ++x) {
        p.Cb(x, r) = static_cast<uint8_t>(r);
      }
    }
    std::vector<uint8_t> out(512 * 3 * 256);
    // R is byte 0 for RGB and byte 2 for BGR; G is byte 1 in both, and B sits at 2 - r_at.
    const int r_at = to == PackedFormat::kRgb24 ? 0 : 2;
    int worst = 0;
    int pair_differs = 0;
    // RGB runs all 256 Cr values, BGR only 0, 15, ..., 255, which is 18 pictures.
    for (int cr = 0; cr < 256; cr += (to == PackedFormat::kRgb24 ? 1 : 15)) {
      for (int r = 0; r < 256; ++r) {
        for (int x = 0; x < 256; ++x) {
          p.Cr(x, r) = static_cast<uint8_t>(cr);
        }
      }
      ASSERT_EQ(Convert(p, to, out, 512 * 3), Status::kOk);
      for (int cb = 0; cb < 256; ++cb) {
        for (int yv = 0; yv < 256; ++yv) {
          // The 1.164, 1.596, 0.392, 0.813 and 2.017 factors are the BT.601 limited-range ones;
          // each channel must land within 1 of the clamped, rounded result.
          const double l = 1.164 * (yv - 16);
          const int exp_r = Exact(l + 1.596 * (cr - 128));
          const int exp_g = Exact(l - 0.392 * (cb - 128) - 0.813 * (cr - 128));
          const int exp_b = Exact(l + 2.017 * (cb - 128));
          // Pixel 2 * yv of row cb, with 512 pixels of 3 bytes per row and no padding.
          const uint8_t* px = &out[cb * 512 * 3 + 2 * yv * 3];
          worst = std::max({worst, std::abs(px[r_at] - exp_r), std::abs(px[1] - exp_g),
                            std::abs(px[2 - r_at] - exp_b)});
          // Both pixels of a pair have equal Y, Cb and Cr, so bytes 0..2 must equal bytes 3..5
          // exactly.
          pair_differs += px[0] != px[3] || px[1] != px[4] || px[2] != px[5];
        }
      }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(pair_differs, 0);
  }
}

TEST(Rgb, KnownColours) {
  struct Case {
    uint8_t y, cb, cr;
    uint8_t r, g, b;
  };
  // Y 0 and 255 lie outside 16..235 and clamp to black and white; Y 126 gives 1.164 * 110 =
  // 128.04, mid grey; the last three cases are red, green and blue.
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},        {235, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
      {255, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128}, {81, 90, 240, 255, 0, 0},
      {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255},
  };
  for (const Case& c : cases) {
    Planes p(PlanarFormat::kYuv420, 2, 2);
    std::fill(p.y.begin(), p.y.end(), c.y);
    std::fill(p.cb.begin(), p.cb.end(), c.cb);
    std::fill(p.cr.begin(), p.cr.end(), c.cr);
    std::vector<uint8_t> out(12);
    // Pitch 6 holds two pixels per row; only pixel (0, 0) is checked against the table, and pixel
    // (1, 1) in bytes 9..11 must match it exactly.
    ASSERT_EQ(Convert(p, PackedFormat::kRgb24, out, 6), Status::kOk);
    EXPECT_NEAR(out[0], c.r, 1) << int{c.y};
    EXPECT_NEAR(out[1], c.g, 1) << int{c.y};
    EXPECT_NEAR(out[2], c.b, 1) << int{c.y};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3),
              std::vector<uint8_t>(out.begin() + 9, out.end()));
  }
}

TEST(Rgb, Yuv420SharesChromaOverTwoByTwoAndDropsOddEdges) {
  // Only chroma sample (0, 0) is coloured; sample (1, 0) is neutral and would reach only the
  // dropped third column, so the 2 x 2 block must agree in B and R, and column 2 and row 2 stay
  // kUntouched.
  Planes p(PlanarFormat::kYuv420, 3, 3);
  std::fill(p.y.begin(), p.y.end(), 126);
  p.Cb(0, 0) = 54;
  p.Cr(0, 0) = 34;
  p.Cb(1, 0) = p.Cr(1, 0) = 128;
  std::vector<uint8_t> out(9 * 3, kUntouched);
  ASSERT_EQ(Convert(p, PackedFormat::kBgr24, out, 9), Status::kOk);
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(out[r * 9 + 3 * x], out[0]);
      EXPECT_EQ(out[r * 9 + 3 * x + 2], out[2]);
    }
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + r * 9 + 6, out.begin() + r * 9 + 9),
              std::vector<uint8_t>(3, kUntouched));
  }
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 18, out.end()), std::vector<uint8_t>(9, kUntouched));
}

// A requested level either holds or falls back to kAuto, no explicit level may pick the AVX2 path,
// and a value outside the enum is accepted as kSse2 or kAuto; the level left here stays in effect
// for later tests.
TEST(CpuLevel, LevelsFallBackOrHold) {
  for (CpuLevel level : {CpuLevel::kSse2, CpuLevel::kSse3, CpuLevel::kSsse3, CpuLevel::kSse41,
                         CpuLevel::kSse42, CpuLevel::kAuto}) {
    SetCpuLevel(level);
    const CpuLevel active = ActiveCpuLevel();
    EXPECT_TRUE(active == level || active == CpuLevel::kAuto);
    const std::string name = ActivePathName();
    if (active != CpuLevel::kAuto) {
      EXPECT_NE(name, "avx2");
    }
  }
  SetCpuLevel(static_cast<CpuLevel>(42));
  EXPECT_TRUE(ActiveCpuLevel() == CpuLevel::kSse2 || ActiveCpuLevel() == CpuLevel::kAuto);
}

// Decoders convert on their own threads while a library may select its level:
// every result must equal the one computed alone, whichever path ran.
TEST(Threads, ConcurrentConversionsMatchSequentialOnes) {
  constexpr int kThreads = 4;
  std::vector<Planes> pictures;
  std::mt19937 rng(3);
  for (int t = 0; t < kThreads; ++t) {
    Planes p(PlanarFormat::kYuv420, 322, 50);
    for (auto* plane : {&p.y, &p.cb, &p.cr}) {
      for (auto& b : *plane) {
        b = static_cast<uint8_t>(rng());
      }
    }
    pictures.push_back(std::move(p));
  }
  const ptrdiff_t pitch = 3 * 322 + 2;
  std::vector<std::vector<uint8_t>> expected(kThreads, std::vector<uint8_t>(pitch * 50));
  // Expected results come from whichever level earlier tests left active; since the main thread
  // switches levels during the runs, matching them needs every path to give the same bytes.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(Convert(pictures[t], PackedFormat::kRgb24, expected[t], pitch), Status::kOk);
  }
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own mismatches slot, and reads pictures and expected results
    // that do not change once the threads have started.
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(pitch * 50);
      for (int i = 0; i < 50; ++i) {
        if (Convert(pictures[t], PackedFormat::kRgb24, out, pitch) != Status::kOk ||
            out != expected[t]) {
          ++mismatches[t];
        }
      }
    });
  }
  // The 200 switches between kSse2 and kAuto run while the threads convert, so SetCpuLevel must be
  // callable during conversions.
  for (int i = 0; i < 200; ++i) {
    SetCpuLevel(i % 2 ? CpuLevel::kSse2 : CpuLevel::kAuto);
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace colour
