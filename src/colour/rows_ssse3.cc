// SSSE3 kernels: the SSE2 arithmetic with byte shuffles for the 3-byte
// layouts. Packing to YUY2 gains nothing from SSSE3 and stays SSE2.
#include <tmmintrin.h>

#include "colour/dispatch.h"
#include "colour/rows_sse.h"
#include "colour/rows_x86.h"
#include "colour/shuffles.h"

// After the includes, so that nothing shared with other files is compiled
// for SSSE3.
// clang has no target pragma: it gives every function defined from here on
// the same target attribute instead.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

namespace colour {
namespace {

inline __m128i Mask(const uint8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// One 16-byte block of the 3-byte layout, from the masks of that block.
inline __m128i Block(const uint8_t (&m)[3][16], __m128i first, __m128i second, __m128i third) {
  return _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(first, Mask(m[0])), _mm_shuffle_epi8(second, Mask(m[1]))),
      _mm_shuffle_epi8(third, Mask(m[2])));
}

// Sixteen pixels' first, second and third bytes, each even pixels first, to
// 48 bytes at dst.
inline void Interleave3(uint8_t* dst, __m128i first, __m128i second, __m128i third) {
  const auto& m = kInterleave3EvenOdd.mask;
  Store(dst, Block(m[0], first, second, third));
  Store(dst + 16, Block(m[1], first, second, third));
  Store(dst + 32, Block(m[2], first, second, third));
}

template <bool bgr>
inline void Store3(uint8_t* dst, const Rgb16& p) {
  if (bgr) {
    Interleave3(dst, p.b, p.g, p.r);
  } else {
    Interleave3(dst, p.r, p.g, p.b);
  }
}

template <bool bgr>
void Tail(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, ptrdiff_t width) {
  if (bgr) {
    YuvToBgrRowC(y, u, v, dst, width);
  } else {
    YuvToRgbRowC(y, u, v, dst, width);
  }
}

template <bool bgr>
void YuvToPackedRowSsse3(const uint8_t* y,
                         const uint8_t* u,
                         const uint8_t* v,
                         uint8_t* dst,
                         ptrdiff_t width) {
  ptrdiff_t x = 0;
  for (; x + 16 <= width; x += 16) {
    Store3<bgr>(dst + 3 * x, CombineEvenOdd(Luma16EvenOdd(y + x), Chroma8(u + x / 2, v + x / 2)));
  }
  Tail<bgr>(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
}

// Two rows on one chroma row: the chroma terms are computed once.
template <bool bgr>
void YuvToPacked2RowsSsse3(const uint8_t* y0,
                           const uint8_t* y1,
                           const uint8_t* u,
                           const uint8_t* v,
                           uint8_t* dst0,
                           uint8_t* dst1,
                           ptrdiff_t width) {
  ptrdiff_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const Rgb16 c = Chroma8(u + x / 2, v + x / 2);
    Store3<bgr>(dst0 + 3 * x, CombineEvenOdd(Luma16EvenOdd(y0 + x), c));
    Store3<bgr>(dst1 + 3 * x, CombineEvenOdd(Luma16EvenOdd(y1 + x), c));
  }
  Tail<bgr>(y0 + x, u + x / 2, v + x / 2, dst0 + 3 * x, width - x);
  Tail<bgr>(y1 + x, u + x / 2, v + x / 2, dst1 + 3 * x, width - x);
}

void YuvToRgbRowSsse3(const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v,
                      uint8_t* dst,
                      ptrdiff_t width) {
  YuvToPackedRowSsse3<false>(y, u, v, dst, width);
}

void YuvToBgrRowSsse3(const uint8_t* y,
                      const uint8_t* u,
                      const uint8_t* v,
                      uint8_t* dst,
                      ptrdiff_t width) {
  YuvToPackedRowSsse3<true>(y, u, v, dst, width);
}

void YuvToRgb2RowsSsse3(const uint8_t* y0,
                        const uint8_t* y1,
                        const uint8_t* u,
                        const uint8_t* v,
                        uint8_t* dst0,
                        uint8_t* dst1,
                        ptrdiff_t width) {
  YuvToPacked2RowsSsse3<false>(y0, y1, u, v, dst0, dst1, width);
}

void YuvToBgr2RowsSsse3(const uint8_t* y0,
                        const uint8_t* y1,
                        const uint8_t* u,
                        const uint8_t* v,
                        uint8_t* dst0,
                        uint8_t* dst1,
                        ptrdiff_t width) {
  YuvToPacked2RowsSsse3<true>(y0, y1, u, v, dst0, dst1, width);
}

void GrayToRgbRowSsse3(const uint8_t* y, uint8_t* dst, ptrdiff_t width) {
  const auto& m = kTriple.mask;
  ptrdiff_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i g = Load(y + x);
    Store(dst + 3 * x, _mm_shuffle_epi8(g, Mask(m[0])));
    Store(dst + 3 * x + 16, _mm_shuffle_epi8(g, Mask(m[1])));
    Store(dst + 3 * x + 32, _mm_shuffle_epi8(g, Mask(m[2])));
  }
  GrayToRgbRowC(y + x, dst + 3 * x, width - x);
}

}  // namespace

const RowKernels* Ssse3Rows() {
  static constexpr RowKernels kRows = {
      "ssse3",          PackYuy2RowSse2,    PackNv12RowSse2,    YuvToRgbRowSsse3,
      YuvToBgrRowSsse3, YuvToRgb2RowsSsse3, YuvToBgr2RowsSsse3, GrayToRgbRowSsse3};
  return &kRows;
}

}  // namespace colour

#ifdef __clang__
#pragma clang attribute pop
#endif
