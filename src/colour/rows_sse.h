// SSE2 helpers shared by the SSE2 and SSSE3 kernels. The functions are
// static, so a file built for a higher instruction set never lends its copy
// to a file built for a lower one.
#ifndef COLOUR_ROWS_SSE_H_
#define COLOUR_ROWS_SSE_H_

#include <emmintrin.h>

#include "colour/rows.h"

namespace colour {

static inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
static inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// R, G and B of 16 pixels (chroma for 8 pairs), with the arithmetic of
// fixed:: in 16-bit lanes.
struct Rgb16 {
  __m128i r, g, b;
};

static inline Rgb16 Convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(fixed::kBias);
  const __m128i half = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i luma = Load(y);
  // Y * 128: the byte in the high half, shifted down by one.
  const __m128i y_lo =
      _mm_mulhi_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(zero, luma), 1), _mm_set1_epi16(fixed::kY));
  const __m128i y_hi =
      _mm_mulhi_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(zero, luma), 1), _mm_set1_epi16(fixed::kY));
  // (C - 128) * 256, and halved to (C - 128) * 128.
  const __m128i u256 = _mm_xor_si128(_mm_unpacklo_epi8(zero, Load8(u)), half);
  const __m128i v256 = _mm_xor_si128(_mm_unpacklo_epi8(zero, Load8(v)), half);
  const __m128i u128 = _mm_srai_epi16(u256, 1);
  const __m128i v128 = _mm_srai_epi16(v256, 1);
  const __m128i cr = _mm_add_epi16(_mm_mulhi_epi16(v128, _mm_set1_epi16(fixed::kCrR)), bias);
  const __m128i cg =
      _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(u128, _mm_set1_epi16(fixed::kCbG)),
                                  _mm_mulhi_epi16(v128, _mm_set1_epi16(fixed::kCrG))),
                    bias);
  const __m128i cb = _mm_add_epi16(_mm_mulhi_epi16(u256, _mm_set1_epi16(fixed::kCbB)), bias);
  auto channel = [&](__m128i c) {
    const __m128i lo = _mm_srai_epi16(_mm_add_epi16(y_lo, _mm_unpacklo_epi16(c, c)), fixed::kShift);
    const __m128i hi = _mm_srai_epi16(_mm_add_epi16(y_hi, _mm_unpackhi_epi16(c, c)), fixed::kShift);
    return _mm_packus_epi16(lo, hi);
  };
  return {channel(cr), channel(cg), channel(cb)};
}

}  // namespace colour

#endif  // COLOUR_ROWS_SSE_H_
