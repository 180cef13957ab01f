// AVX2 kernels: 32 pixels per step. Byte unpacks and shuffles work within
// each 128-bit half, so the halves are arranged to meet that and put in
// order when stored.
#include <immintrin.h>

#include "colour/dispatch.h"
#include "colour/rows.h"
#include "colour/shuffles.h"

// After the includes, so that nothing shared with other files is compiled
// for AVX2.
// clang has no target pragma: it gives every function defined from here on
// the same target attribute instead.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace colour {
namespace {

inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// _mm_load_si128 is an aligned load, so each mask row must start on a 16-byte boundary. The same
// 16 bytes go to both halves because byte shuffles act on each half alone.
inline __m256i Mask(const uint8_t* m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// lo and hi hold output bytes [0, 16) and [32, 48), and [16, 32) and [48, 64).
inline void StoreUnpacked(uint8_t* dst, __m256i lo, __m256i hi) {
  // Selector 0x20 joins the low halves of lo and hi, giving output bytes [0, 32); 0x31 joins their
  // high halves, giving [32, 64).
  Store(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Each half of o0, o1, o2 holds the three 16-byte blocks of 16 pixels.
inline void StoreBlocks(uint8_t* dst, __m256i o0, __m256i o1, __m256i o2) {
  // o0 holds blocks 0 and 3, o1 blocks 1 and 4, and o2 blocks 2 and 5. Selector 0x30 takes o2's
  // low half, bytes [32, 48), and o0's high half, bytes [48, 64), so the three stores write the 96
  // bytes of 32 pixels in order.
  Store(dst, _mm256_permute2x128_si256(o0, o1, 0x20));
  Store(dst + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
  Store(dst + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
}

void PackYuy2RowAvx2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t pairs) {
  ptrdiff_t i = 0;
  // Each step takes 16 pairs: 32 luma bytes and 16 bytes of each chroma plane, giving 64 output
  // bytes.
  for (; i + 16 <= pairs; i += 16) {
    const __m256i luma = Load(y + 2 * i);
    const __m128i cu = Load16(u + i), cv = Load16(v + i);
    // The low half gets U0 V0 .. U7 V7 and the high half U8 V8 .. U15 V15. The in-half low unpack
    // then pairs luma 0..7 and 16..23 with the chroma of pairs 0..3 and 8..11, which is the split
    // StoreUnpacked expects.
    const __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(cu, cv)),
                                               _mm_unpackhi_epi8(cu, cv), 1);
    StoreUnpacked(dst + 4 * i, _mm256_unpacklo_epi8(luma, uv), _mm256_unpackhi_epi8(luma, uv));
  }
  // The remaining pairs, fewer than 16, go to the portable kernel. With 37 pairs the loop covers
  // 32 and the C kernel writes the last 5 starting at output byte 128.
  PackYuy2RowC(y + 2 * i, u + i, v + i, dst + 4 * i, pairs - i);
}

void PackNv12RowAvx2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs) {
  ptrdiff_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    const __m256i luma = Load(y + 2 * i);
    const __m256i chroma = Load(uv + 2 * i);
    // The uv row is already interleaved U V, so 32 of its bytes match 32 luma bytes and the planar
    // unpack layout applies unchanged.
    StoreUnpacked(dst + 4 * i, _mm256_unpacklo_epi8(luma, chroma),
                  _mm256_unpackhi_epi8(luma, chroma));
  }
  PackNv12RowC(y + 2 * i, uv + 2 * i, dst + 4 * i, pairs - i);
}

// The constants of the RGB kernels, loaded once per call.
struct RgbConstants {
  // low_byte keeps each word's low byte, the even pixel. odd_luma masks the word shifted right by
  // 1, leaving the odd pixel times 128 with no bits of its even neighbour.
  __m256i low_byte = _mm256_set1_epi16(0xFF);
  __m256i odd_luma = _mm256_set1_epi16(0x7F80);
  __m256i bias = _mm256_set1_epi16(fixed::kBias);
  // XOR with 0x8000 flips the sign bit, turning a sample s in the high byte into (s - 128) * 256;
  // s = 0 gives -32768 and s = 128 gives 0.
  __m256i half = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  __m256i k_y = _mm256_set1_epi16(fixed::kY);
  __m256i k_cr_r = _mm256_set1_epi16(fixed::kCrR);
  __m256i k_cb_g = _mm256_set1_epi16(fixed::kCbG);
  __m256i k_cr_g = _mm256_set1_epi16(fixed::kCrG);
  __m256i k_cb_b = _mm256_set1_epi16(fixed::kCbB);
  // masks[j][c] builds output block j from channel c, with c ordered as first channel, G, third
  // channel.
  __m256i masks[3][3];
  RgbConstants() {
    const auto& m = kInterleave3EvenOdd.mask;
    for (int j = 0; j < 3; ++j) {
      for (int c = 0; c < 3; ++c) {
        masks[j][c] = Mask(m[j][c]);
      }
    }
  }
};

struct Rgb32 {
  __m256i r, g, b;
};

// Y * 1.164 of 32 pixels, even and odd pixels apart in each half, so that
// the chroma of each pair lines up with both (the shuffles restore order).
struct Luma32 {
  __m256i even, odd;
};

// Both results equal fixed::LumaTerm. y * 128 is at most 32640 and fits a signed word, and
// _mm256_mulhi_epi16 yields the high half just as fixed::MulHigh does.
inline Luma32 LumaEvenOdd(const uint8_t* y, const RgbConstants& k) {
  const __m256i luma = Load(y);
  return {_mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_and_si256(luma, k.low_byte), 7), k.k_y),
          _mm256_mulhi_epi16(_mm256_and_si256(_mm256_srli_epi16(luma, 1), k.odd_luma), k.k_y)};
}

// Chroma terms of 16 pairs: pairs 0..7 in the low half, 8..15 in the high.
inline Rgb32 Chroma16(const uint8_t* u, const uint8_t* v, const RgbConstants& k) {
  // cvtepu8 widens the 16 samples in order, so samples 0..7 land in the low half and 8..15 in the
  // high half. This lines them up word for word with each half's even and odd luma.
  const __m256i u256 =
      _mm256_xor_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(Load16(u)), 8), k.half);
  const __m256i v256 =
      _mm256_xor_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(Load16(v)), 8), k.half);
  // The arithmetic shift gives (s - 128) * 128, the scale fixed::Chroma uses for every term except
  // Cb to B, which keeps the * 256 value.
  const __m256i u128 = _mm256_srai_epi16(u256, 1);
  const __m256i v128 = _mm256_srai_epi16(v256, 1);
  return {_mm256_add_epi16(_mm256_mulhi_epi16(v128, k.k_cr_r), k.bias),
          _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(u128, k.k_cb_g),
                                            _mm256_mulhi_epi16(v128, k.k_cr_g)),
                           k.bias),
          _mm256_add_epi16(_mm256_mulhi_epi16(u256, k.k_cb_b), k.bias)};
}

// Converts and stores 32 pixels as R G B (or B G R).
template <bool bgr>
inline void Store32(uint8_t* dst, const Luma32& l, const Rgb32& c, const RgbConstants& k) {
  // The shift by kShift and the unsigned saturating pack together do fixed::Clamp. Packs work per
  // half, so each half holds its 8 even pixels followed by its 8 odd ones.
  auto channel = [&](__m256i t) {
    return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(l.even, t), fixed::kShift),
                               _mm256_srai_epi16(_mm256_add_epi16(l.odd, t), fixed::kShift));
  };
  const __m256i r = channel(c.r), g = channel(c.g), b = channel(c.b);
  // For BGR, R and B trade places; G stays in the middle.
  const __m256i first = bgr ? b : r;
  const __m256i third = bgr ? r : b;
  // The three shuffles are ORed, so at each output byte only one mask may select a byte; the
  // others must zero it by setting the high bit.
  auto block = [&](const __m256i* mj) {
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(first, mj[0]), _mm256_shuffle_epi8(g, mj[1])),
        _mm256_shuffle_epi8(third, mj[2]));
  };
  StoreBlocks(dst, block(k.masks[0]), block(k.masks[1]), block(k.masks[2]));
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
void YuvToPackedRowAvx2(const uint8_t* y,
                        const uint8_t* u,
                        const uint8_t* v,
                        uint8_t* dst,
                        ptrdiff_t width) {
  const RgbConstants k;
  ptrdiff_t x = 0;
  // Each step converts 32 pixels with chroma from u + x / 2 and writes 96 bytes. x stays a
  // multiple of 32, so the tail's chroma starts on a pair boundary. With width 70, two steps cover
  // 64 pixels and the portable kernel converts the last 6 from chroma sample 32.
  for (; x + 32 <= width; x += 32) {
    Store32<bgr>(dst + 3 * x, LumaEvenOdd(y + x, k), Chroma16(u + x / 2, v + x / 2, k), k);
  }
  Tail<bgr>(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
}

// Two rows on one chroma row: the chroma terms are computed once.
template <bool bgr>
void YuvToPacked2RowsAvx2(const uint8_t* y0,
                          const uint8_t* y1,
                          const uint8_t* u,
                          const uint8_t* v,
                          uint8_t* dst0,
                          uint8_t* dst1,
                          ptrdiff_t width) {
  const RgbConstants k;
  ptrdiff_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // Computed once for both rows, since both luma rows take the same chroma samples; the bytes
    // match two single-row calls.
    const Rgb32 c = Chroma16(u + x / 2, v + x / 2, k);
    Store32<bgr>(dst0 + 3 * x, LumaEvenOdd(y0 + x, k), c, k);
    Store32<bgr>(dst1 + 3 * x, LumaEvenOdd(y1 + x, k), c, k);
  }
  // Both tails start at the same x and share one chroma offset.
  Tail<bgr>(y0 + x, u + x / 2, v + x / 2, dst0 + 3 * x, width - x);
  Tail<bgr>(y1 + x, u + x / 2, v + x / 2, dst1 + 3 * x, width - x);
}

void YuvToRgbRowAvx2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width) {
  YuvToPackedRowAvx2<false>(y, u, v, dst, width);
}

void YuvToBgrRowAvx2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width) {
  YuvToPackedRowAvx2<true>(y, u, v, dst, width);
}

void YuvToRgb2RowsAvx2(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* u,
                       const uint8_t* v,
                       uint8_t* dst0,
                       uint8_t* dst1,
                       ptrdiff_t width) {
  YuvToPacked2RowsAvx2<false>(y0, y1, u, v, dst0, dst1, width);
}

void YuvToBgr2RowsAvx2(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* u,
                       const uint8_t* v,
                       uint8_t* dst0,
                       uint8_t* dst1,
                       ptrdiff_t width) {
  YuvToPacked2RowsAvx2<true>(y0, y1, u, v, dst0, dst1, width);
}

void GrayToRgbRowAvx2(const uint8_t* y, uint8_t* dst, ptrdiff_t width) {
  // Each of kTriple's masks builds one 16-byte block from a half's 16 grey bytes, each byte
  // appearing three times. StoreBlocks then puts the six blocks in order.
  const auto& m = kTriple.mask;
  const __m256i m0 = Mask(m[0]), m1 = Mask(m[1]), m2 = Mask(m[2]);
  ptrdiff_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i g = Load(y + x);
    StoreBlocks(dst + 3 * x, _mm256_shuffle_epi8(g, m0), _mm256_shuffle_epi8(g, m1),
                _mm256_shuffle_epi8(g, m2));
  }
  GrayToRgbRowC(y + x, dst + 3 * x, width - x);
}

}  // namespace

// The initialiser follows RowKernels' field order. Returning a non-null table is what lets RowsOf,
// and so Select, treat the AVX2 path as built in.
const RowKernels* Avx2Rows() {
  static constexpr RowKernels kRows = {
      "avx2",          PackYuy2RowAvx2,   PackNv12RowAvx2,   YuvToRgbRowAvx2,
      YuvToBgrRowAvx2, YuvToRgb2RowsAvx2, YuvToBgr2RowsAvx2, GrayToRgbRowAvx2};
  return &kRows;
}

}  // namespace colour

#ifdef __clang__
#pragma clang attribute pop
#endif
