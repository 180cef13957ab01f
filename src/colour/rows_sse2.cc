// SSE2 kernels: 16 pixels per step, the rest of a row by the portable kernel.
#include "colour/dispatch.h"
#include "colour/rows_sse.h"
#include "colour/rows_x86.h"

namespace colour {
namespace {

// Four 4-byte pixels to 12 bytes: the fourth byte of each is dropped and
// bytes 12..15 come out zero.
inline __m128i Drop4th(__m128i px) {
  // In each 64-bit half, keep bytes 0..2 of the first pixel, and shift the half right by 8 so that
  // the second pixel's bytes 4..6 land at 3..5. Six packed bytes now sit at 0..5 and 8..13.
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i six =
      _mm_or_si128(_mm_and_si128(px, low3), _mm_and_si128(_mm_srli_epi64(px, 8), next3));
  // The low half keeps bytes 0..5, and a 2-byte whole-register shift moves bytes 8..13 to 6..11.
  // Every other byte is masked to zero, which the ORs in Store3Of4 rely on.
  const __m128i first6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i then6 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
  return _mm_or_si128(_mm_and_si128(six, first6), _mm_and_si128(_mm_srli_si128(six, 2), then6));
}

// Sixteen 4-byte pixels (p0..p3, four each) to 48 bytes at dst.
inline void Store3Of4(uint8_t* dst, __m128i p0, __m128i p1, __m128i p2, __m128i p3) {
  // Each result holds 12 useful bytes. Block one is all of a plus b's first 4 bytes, block two is
  // b's other 8 plus c's first 8, and block three is c's last 4 plus all of d: 48 bytes for 16
  // pixels.
  const __m128i a = Drop4th(p0), b = Drop4th(p1), c = Drop4th(p2), d = Drop4th(p3);
  Store(dst, _mm_or_si128(a, _mm_slli_si128(b, 12)));
  Store(dst + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
  Store(dst + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

// Sixteen pixels' first, second and third bytes to 48 bytes at dst.
inline void Interleave3(uint8_t* dst, __m128i first, __m128i second, __m128i third) {
  // Pairing the first bytes with the second, and the third with a zero pad, gives in-order 4-byte
  // pixels, 0..7 from the low unpacks and 8..15 from the high ones. Store3Of4 then removes the pad
  // byte.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab_lo = _mm_unpacklo_epi8(first, second);
  const __m128i ab_hi = _mm_unpackhi_epi8(first, second);
  const __m128i c0_lo = _mm_unpacklo_epi8(third, zero);
  const __m128i c0_hi = _mm_unpackhi_epi8(third, zero);
  Store3Of4(dst, _mm_unpacklo_epi16(ab_lo, c0_lo), _mm_unpackhi_epi16(ab_lo, c0_lo),
            _mm_unpacklo_epi16(ab_hi, c0_hi), _mm_unpackhi_epi16(ab_hi, c0_hi));
}

template <bool bgr>
void YuvToPackedRowSse2(const uint8_t* y,
                        const uint8_t* u,
                        const uint8_t* v,
                        uint8_t* dst,
                        ptrdiff_t width) {
  ptrdiff_t x = 0;
  // Only full 16-pixel blocks are done here. For width 37 the loop runs at x = 0 and 16, and the 5
  // pixels from x = 32 go to the portable kernel. x stays even, so x / 2 is the chroma of pixel x.
  for (; x + 16 <= width; x += 16) {
    // Reads 16 luma bytes and 8 bytes each of u and v.
    const Rgb16 p = Convert16(y + x, u + x / 2, v + x / 2);
    if (bgr) {
      Interleave3(dst + 3 * x, p.b, p.g, p.r);
    } else {
      Interleave3(dst + 3 * x, p.r, p.g, p.b);
    }
  }
  // Called even when width - x is zero, and the portable loop then writes nothing.
  if (bgr) {
    YuvToBgrRowC(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
  } else {
    YuvToRgbRowC(y + x, u + x / 2, v + x / 2, dst + 3 * x, width - x);
  }
}

void YuvToRgbRowSse2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width) {
  YuvToPackedRowSse2<false>(y, u, v, dst, width);
}

void YuvToBgrRowSse2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t width) {
  YuvToPackedRowSse2<true>(y, u, v, dst, width);
}

void YuvToRgb2RowsSse2(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* u,
                       const uint8_t* v,
                       uint8_t* dst0,
                       uint8_t* dst1,
                       ptrdiff_t width) {
  // Each row converts the shared chroma again.
  YuvToPackedRowSse2<false>(y0, u, v, dst0, width);
  YuvToPackedRowSse2<false>(y1, u, v, dst1, width);
}

void YuvToBgr2RowsSse2(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* u,
                       const uint8_t* v,
                       uint8_t* dst0,
                       uint8_t* dst1,
                       ptrdiff_t width) {
  YuvToPackedRowSse2<true>(y0, u, v, dst0, width);
  YuvToPackedRowSse2<true>(y1, u, v, dst1, width);
}

void GrayToRgbRowSse2(const uint8_t* y, uint8_t* dst, ptrdiff_t width) {
  ptrdiff_t x = 0;
  // Doubling each grey byte twice yields four copies per pixel, and Store3Of4 drops the fourth.
  for (; x + 16 <= width; x += 16) {
    const __m128i g = Load(y + x);
    const __m128i gg_lo = _mm_unpacklo_epi8(g, g);
    const __m128i gg_hi = _mm_unpackhi_epi8(g, g);
    Store3Of4(dst + 3 * x, _mm_unpacklo_epi16(gg_lo, gg_lo), _mm_unpackhi_epi16(gg_lo, gg_lo),
              _mm_unpacklo_epi16(gg_hi, gg_hi), _mm_unpackhi_epi16(gg_hi, gg_hi));
  }
  GrayToRgbRowC(y + x, dst + 3 * x, width - x);
}

}  // namespace

void PackYuy2RowSse2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t pairs) {
  ptrdiff_t i = 0;
  // Eight pairs per step. Unpacking u with v gives U V alternately, and interleaving that with 16
  // luma bytes gives Y U Y V for 32 output bytes. With 20 pairs, two steps run and 4 pairs go to
  // the portable kernel.
  for (; i + 8 <= pairs; i += 8) {
    const __m128i luma = Load(y + 2 * i);
    const __m128i uv = _mm_unpacklo_epi8(Load8(u + i), Load8(v + i));
    Store(dst + 4 * i, _mm_unpacklo_epi8(luma, uv));
    Store(dst + 4 * i + 16, _mm_unpackhi_epi8(luma, uv));
  }
  PackYuy2RowC(y + 2 * i, u + i, v + i, dst + 4 * i, pairs - i);
}

void PackNv12RowSse2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs) {
  ptrdiff_t i = 0;
  // The chroma row is already interleaved, so 16 of its bytes load directly.
  for (; i + 8 <= pairs; i += 8) {
    const __m128i luma = Load(y + 2 * i);
    const __m128i chroma = Load(uv + 2 * i);
    Store(dst + 4 * i, _mm_unpacklo_epi8(luma, chroma));
    Store(dst + 4 * i + 16, _mm_unpackhi_epi8(luma, chroma));
  }
  PackNv12RowC(y + 2 * i, uv + 2 * i, dst + 4 * i, pairs - i);
}

const RowKernels* Sse2Rows() {
  // Entries are positional in RowKernels order, and the static table keeps the returned pointer
  // valid.
  static constexpr RowKernels kRows = {
      "sse2",          PackYuy2RowSse2,   PackNv12RowSse2,   YuvToRgbRowSse2,
      YuvToBgrRowSse2, YuvToRgb2RowsSse2, YuvToBgr2RowsSse2, GrayToRgbRowSse2};
  return &kRows;
}

}  // namespace colour
