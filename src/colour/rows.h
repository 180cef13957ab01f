// Row kernels behind the conversions in colour.h, and the fixed-point
// arithmetic that every path shares. Each SIMD path handles whole blocks and
// hands the tail of a row to the portable kernel, so all paths agree byte for
// byte.
#ifndef COLOUR_ROWS_H_
#define COLOUR_ROWS_H_

#include <cstddef>
#include <cstdint>

namespace colour {

// BT.601 studio range to full range. The coefficients are in 1/65536 but are
// multiples of 4 (of 8 for Cb to B), so that the products fit 16-bit lanes:
// 1.164 = 76284, 1.596 = 104596, 0.392 = 25692, 0.813 = 53280, 2.017 = 132184.
// Each term is (sample * 2^s * k) >> 16 with the sample scaled so that the
// term keeps 5 fraction bits; the sum is rounded and clamped. Against the
// exact formula the result is off by less than 0.11 before the final rounding,
// so never by more than 1.
namespace fixed {
constexpr int kY = 19071;     // 76284 / 4, applied to Y * 128
constexpr int kCrR = 26149;   // 104596 / 4, applied to (Cr - 128) * 128
constexpr int kCbG = -6423;   // -25692 / 4, applied to (Cb - 128) * 128
constexpr int kCrG = -13320;  // -53280 / 4, applied to (Cr - 128) * 128
constexpr int kCbB = 16523;   // 132184 / 8, applied to (Cb - 128) * 256
// -16 * 1.164 in 1/32, plus one half for the rounding shift.
constexpr int kBias = -596 + 16;
constexpr int kShift = 5;

// The high half of a signed 16 x 16 bit product, as the SIMD multiply gives it.
static inline int MulHigh(int a, int b) {
  return (a * b) >> 16;
}

static inline int LumaTerm(int y) {
  return MulHigh(y * 128, kY);
}

static inline uint8_t Clamp(int v) {
  v >>= kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The chroma part of each channel, bias included.
struct ChromaTerms {
  int r, g, b;
};

static inline ChromaTerms Chroma(int cb, int cr) {
  const int u = cb - 128;
  const int v = cr - 128;
  return {MulHigh(v * 128, kCrR) + kBias, MulHigh(u * 128, kCbG) + MulHigh(v * 128, kCrG) + kBias,
          MulHigh(u * 256, kCbB) + kBias};
}
}  // namespace fixed

// One set of row kernels. Widths are in pixels; `pairs` counts pixel pairs.
struct RowKernels {
  const char* name;
  // dst gets Y0 U Y1 V for each pair.
  void (*pack_yuy2)(const uint8_t* y,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst,
                    ptrdiff_t pairs);
  // dst gets Y0 U Y1 V for each pair, U and V from the interleaved uv row.
  void (*pack_nv12)(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs);
  // Pixel x takes chroma sample x / 2; rgb writes R G B, bgr writes B G R.
  void (*yuv_to_rgb)(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width);
  void (*yuv_to_bgr)(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width);
  // Two rows that share one chroma row (4:2:0), as two calls of the above.
  void (*yuv_to_rgb_2rows)(const uint8_t* y0,
                           const uint8_t* y1,
                           const uint8_t* u,
                           const uint8_t* v,
                           uint8_t* dst0,
                           uint8_t* dst1,
                           ptrdiff_t width);
  void (*yuv_to_bgr_2rows)(const uint8_t* y0,
                           const uint8_t* y1,
                           const uint8_t* u,
                           const uint8_t* v,
                           uint8_t* dst0,
                           uint8_t* dst1,
                           ptrdiff_t width);
  // The grey value in all three bytes.
  void (*gray_to_rgb)(const uint8_t* y, uint8_t* dst, ptrdiff_t width);
};

// The portable kernels; SIMD kernels call them for row tails.
const RowKernels& PortableRows();
void PackYuy2RowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t pairs);
void PackNv12RowC(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs);
void YuvToRgbRowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t width);
void YuvToBgrRowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t width);
void YuvToRgb2RowsC(const uint8_t* y0,
                    const uint8_t* y1,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst0,
                    uint8_t* dst1,
                    ptrdiff_t width);
void YuvToBgr2RowsC(const uint8_t* y0,
                    const uint8_t* y1,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst0,
                    uint8_t* dst1,
                    ptrdiff_t width);
void GrayToRgbRowC(const uint8_t* y, uint8_t* dst, ptrdiff_t width);

}  // namespace colour

#endif  // COLOUR_ROWS_H_
