/*
 * Portable scalar row kernels that pack separate luma and chroma rows into YUY2, convert one or
 * two rows of Y with horizontally halved U and V into 3-byte RGB or BGR through the fixed-point
 * helpers, and copy grey into RGB. PortableRows hands them out as one RowKernels table. The SIMD
 * kernels call these functions for the pixels left after their full blocks, so each one accepts
 * any count, and zero writes nothing.
 */
#include "colour/rows.h"

namespace colour {

// Each pair of luma samples takes one U and one V and becomes Y0 U Y1 V, 4 bytes per pair. y must
// hold 2*pairs bytes, u and v pairs bytes each, and dst 4*pairs bytes.
void PackYuy2RowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t pairs) {
  for (ptrdiff_t i = 0; i < pairs; ++i) {
    dst[4 * i + 0] = y[2 * i];
    dst[4 * i + 1] = u[i];
    dst[4 * i + 2] = y[2 * i + 1];
    dst[4 * i + 3] = v[i];
  }
}

// Same output layout, but the chroma comes from one interleaved row of 2*pairs bytes. For example,
// pair 1 gives dst[4..7] = y[2], uv[2], y[3], uv[3].
void PackNv12RowC(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs) {
  for (ptrdiff_t i = 0; i < pairs; ++i) {
    dst[4 * i + 0] = y[2 * i];
    dst[4 * i + 1] = uv[2 * i];
    dst[4 * i + 2] = y[2 * i + 1];
    dst[4 * i + 3] = uv[2 * i + 1];
  }
}

namespace {

// r_at and b_at are the byte offsets of red and blue within a pixel.
template <int r_at, int b_at>
void YuvToPackedRow(const uint8_t* y,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst,
                    ptrdiff_t width) {
  // Pixels x and x+1 share chroma index x/2, so an odd width reads one more sample: width 5 reads
  // u[0..2]. The chroma terms are recomputed for every pixel.
  for (ptrdiff_t x = 0; x < width; ++x) {
    const fixed::ChromaTerms c = fixed::Chroma(u[x / 2], v[x / 2]);
    const int l = fixed::LumaTerm(y[x]);
    // Green always sits at offset 1, and the template swaps only R and B.
    dst[3 * x + r_at] = fixed::Clamp(l + c.r);
    dst[3 * x + 1] = fixed::Clamp(l + c.g);
    dst[3 * x + b_at] = fixed::Clamp(l + c.b);
  }
}

}  // namespace

void YuvToRgbRowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t width) {
  YuvToPackedRow<0, 2>(y, u, v, dst, width);
}

void YuvToBgrRowC(const uint8_t* y,
                  const uint8_t* u,
                  const uint8_t* v,
                  uint8_t* dst,
                  ptrdiff_t width) {
  YuvToPackedRow<2, 0>(y, u, v, dst, width);
}

void YuvToRgb2RowsC(const uint8_t* y0,
                    const uint8_t* y1,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst0,
                    uint8_t* dst1,
                    ptrdiff_t width) {
  // Both luma rows use the same chroma row, and here the chroma terms are converted again for each
  // row.
  YuvToRgbRowC(y0, u, v, dst0, width);
  YuvToRgbRowC(y1, u, v, dst1, width);
}

void YuvToBgr2RowsC(const uint8_t* y0,
                    const uint8_t* y1,
                    const uint8_t* u,
                    const uint8_t* v,
                    uint8_t* dst0,
                    uint8_t* dst1,
                    ptrdiff_t width) {
  YuvToBgrRowC(y0, u, v, dst0, width);
  YuvToBgrRowC(y1, u, v, dst1, width);
}

void GrayToRgbRowC(const uint8_t* y, uint8_t* dst, ptrdiff_t width) {
  for (ptrdiff_t x = 0; x < width; ++x) {
    // The grey byte is copied unchanged into all three channels, with no luma scaling.
    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = y[x];
  }
}

const RowKernels& PortableRows() {
  // Entries are positional and must follow the RowKernels field order. Being static, the table
  // outlives every caller that holds the returned reference.
  static constexpr RowKernels kRows = {"c",          PackYuy2RowC,   PackNv12RowC,   YuvToRgbRowC,
                                       YuvToBgrRowC, YuvToRgb2RowsC, YuvToBgr2RowsC, GrayToRgbRowC};
  return kRows;
}

}  // namespace colour
