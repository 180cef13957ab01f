// SSSE3 kernels: the SSE2 arithmetic with byte shuffles for the 3-byte
// layouts. Packing to YUY2 gains nothing from SSSE3 and stays SSE2.
#include <tmmintrin.h>

#include "colour/dispatch.h"
#include "colour/rows_sse.h"
#include "colour/rows_x86.h"
#include "colour/shuffles.h"

#pragma GCC target("ssse3")

namespace colour {
namespace {

inline __m128i Mask(const uint8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Sixteen pixels' first, second and third bytes to 48 bytes at dst.
inline void Interleave3(uint8_t* dst, __m128i first, __m128i second, __m128i third) {
  const auto& m = kInterleave3.mask;
  for (int j = 0; j < 3; ++j) {
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, Mask(m[j][0])),
                                                  _mm_shuffle_epi8(second, Mask(m[j][1]))),
                                     _mm_shuffle_epi8(third, Mask(m[j][2])));
    Store(dst + 16 * j, out);
  }
}

template <bool bgr>
void YuvToPackedRowSsse3(const uint8_t* y,
                         const uint8_t* u,
                         const uint8_t* v,
                         uint8_t* dst,
                         int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Rgb16 p = Convert16(y + x, u + x / 2, v + x / 2);
    if (bgr) {
      Interleave3(dst + 3 * x, p.b, p.g, p.r);
    } else {
      Interleave3(dst + 3 * x, p.r, p.g, p.b);
    }
  }
  if (bgr) {
    YuvToBgrRowC(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
  } else {
    YuvToRgbRowC(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
  }
}

void YuvToRgbRowSsse3(const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v,
                      uint8_t* dst,
                      int width) {
  YuvToPackedRowSsse3<false>(y, u, v, dst, width);
}

void YuvToBgrRowSsse3(const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v,
                      uint8_t* dst,
                      int width) {
  YuvToPackedRowSsse3<true>(y, u, v, dst, width);
}

void GrayToRgbRowSsse3(const uint8_t* y, uint8_t* dst, int width) {
  const auto& m = kTriple.mask;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i g = Load(y + x);
    for (int j = 0; j < 3; ++j) {
      Store(dst + 3 * x + 16 * j, _mm_shuffle_epi8(g, Mask(m[j])));
    }
  }
  GrayToRgbRowC(y + x, dst + 3 * x, width - x);
}

}  // namespace

const RowKernels* Ssse3Rows() {
  static constexpr RowKernels kRows = {"ssse3",          PackYuy2RowSse2,  PackNv12RowSse2,
                                       YuvToRgbRowSsse3, YuvToBgrRowSsse3, GrayToRgbRowSsse3};
  return &kRows;
}

}  // namespace colour
