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

// R, G and B in 16-bit lanes, or as bytes, depending on the stage.
struct Rgb16 {
  __m128i r, g, b;
};

// The chroma terms of fixed::Chroma for 8 Cb and Cr samples, bias included.
static inline Rgb16 Chroma8(const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(fixed::kBias);
  const __m128i half = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  // (C - 128) * 256, and halved to (C - 128) * 128.
  const __m128i u256 = _mm_xor_si128(_mm_unpacklo_epi8(zero, Load8(u)), half);
  const __m128i v256 = _mm_xor_si128(_mm_unpacklo_epi8(zero, Load8(v)), half);
  const __m128i u128 = _mm_srai_epi16(u256, 1);
  const __m128i v128 = _mm_srai_epi16(v256, 1);
  const __m128i r = _mm_add_epi16(_mm_mulhi_epi16(v128, _mm_set1_epi16(fixed::kCrR)), bias);
  const __m128i g = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(u128, _mm_set1_epi16(fixed::kCbG)),
                                                _mm_mulhi_epi16(v128, _mm_set1_epi16(fixed::kCrG))),
                                  bias);
  const __m128i b = _mm_add_epi16(_mm_mulhi_epi16(u256, _mm_set1_epi16(fixed::kCbB)), bias);
  return {r, g, b};
}

// R, G and B bytes of 16 pixels in order (chroma for 8 pairs).
static inline Rgb16 Convert16(const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma = Load(y);
  // Y * 128: the byte in the high half, shifted down by one.
  const __m128i y_lo =
      _mm_mulhi_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(zero, luma), 1), _mm_set1_epi16(fixed::kY));
  const __m128i y_hi =
      _mm_mulhi_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(zero, luma), 1), _mm_set1_epi16(fixed::kY));
  const Rgb16 c = Chroma8(u, v);
  auto channel = [&](__m128i t) {
    const __m128i lo = _mm_srai_epi16(_mm_add_epi16(y_lo, _mm_unpacklo_epi16(t, t)), fixed::kShift);
    const __m128i hi = _mm_srai_epi16(_mm_add_epi16(y_hi, _mm_unpackhi_epi16(t, t)), fixed::kShift);
    return _mm_packus_epi16(lo, hi);
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

// Y * 1.164 of 16 pixels, even pixels and odd pixels apart, so that each
// pair's chroma lines up with both of its luma samples; that saves widening
// the chroma when a byte shuffle puts the pixels in order anyway.
struct LumaEvenOdd {
  __m128i even, odd;
};

static inline LumaEvenOdd Luma16EvenOdd(const uint8_t* y) {
  const __m128i luma = Load(y);
  const __m128i k_y = _mm_set1_epi16(fixed::kY);
  return {_mm_mulhi_epi16(_mm_slli_epi16(_mm_and_si128(luma, _mm_set1_epi16(0xFF)), 7), k_y),
          _mm_mulhi_epi16(_mm_and_si128(_mm_srli_epi16(luma, 1), _mm_set1_epi16(0x7F80)), k_y)};
}

// R, G and B bytes of 16 pixels, even pixels in bytes 0..7 and odd ones in
// 8..15, from their luma and the chroma terms of their 8 pairs.
static inline Rgb16 CombineEvenOdd(const LumaEvenOdd& l, const Rgb16& c) {
  auto channel = [&](__m128i t) {
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(l.even, t), fixed::kShift),
                            _mm_srai_epi16(_mm_add_epi16(l.odd, t), fixed::kShift));
  };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

}  // namespace colour

#endif  // COLOUR_ROWS_SSE_H_
