#include "colour/colour.h"

#include <cstring>

#include "colour/dispatch.h"

namespace colour {
namespace {

// Kernels index a row with int byte offsets of up to 4 bytes a pixel; wider
// rows are refused.
constexpr int kMaxWidth = 1 << 28;

// Row counts and pitches are checked in 64 bits; a region whose byte count
// does not fit is refused rather than wrapped.
bool DestinationHolds(const uint8_t* data,
                      ptrdiff_t pitch,
                      size_t size,
                      int64_t rows,
                      int64_t row_bytes) {
  if (data == nullptr || pitch < row_bytes) {
    return false;
  }
  if (rows == 0) {
    return true;
  }
  uint64_t last_row = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(rows - 1), static_cast<uint64_t>(pitch),
                             &last_row)) {
    return false;
  }
  return last_row <= size && static_cast<uint64_t>(row_bytes) <= size - last_row;
}

// A source plane: rows may run either way, but must not overlap.
bool PlaneHolds(const uint8_t* data, ptrdiff_t pitch, int64_t row_bytes) {
  return data != nullptr && (pitch >= row_bytes || -pitch >= row_bytes);
}

bool IsPlanarYuv(PlanarFormat f) {
  return f == PlanarFormat::kYuv420 || f == PlanarFormat::kYuv422;
}

bool Supported(PlanarFormat from, PackedFormat to) {
  switch (to) {
    case PackedFormat::kGray:
      return from == PlanarFormat::kGray || IsPlanarYuv(from) || from == PlanarFormat::kYuv444;
    case PackedFormat::kYuy2:
      return IsPlanarYuv(from);
    case PackedFormat::kRgb24:
    case PackedFormat::kBgr24:
      return IsPlanarYuv(from) || from == PlanarFormat::kGray;
  }
  return false;
}

// Planar 4:2:0 / 4:2:2 to YUY2 over `rows` rows of `pairs` pixel pairs.
// odd_tail adds one pixel after the pairs whose Y1 repeats its Y0, since a
// 4:2:2 picture of odd width has no luma sample to pair the last one with.
void PackYuy2(const RowKernels& k,
              const PlanarPicture& src,
              uint8_t* dst,
              ptrdiff_t dst_pitch,
              int rows,
              ptrdiff_t pairs,
              bool odd_tail) {
  const bool halved = src.format == PlanarFormat::kYuv420;
  for (int r = 0; r < rows; ++r) {
    const int cr = halved ? r / 2 : r;
    const uint8_t* y = src.y + r * src.y_pitch;
    const uint8_t* u = src.cb + cr * src.cb_pitch;
    const uint8_t* v = src.cr + cr * src.cr_pitch;
    uint8_t* out = dst + r * dst_pitch;
    k.pack_yuy2(y, u, v, out, pairs);
    if (odd_tail) {
      uint8_t* p = out + 4 * pairs;
      p[0] = y[2 * pairs];
      p[1] = u[pairs];
      p[2] = y[2 * pairs];
      p[3] = v[pairs];
    }
  }
}

}  // namespace

Status ConvertPicture(const PlanarPicture& src, const PackedPicture& dst) {
  if (!Supported(src.format, dst.format)) {
    return Status::kUnsupported;
  }
  if (src.width <= 0 || src.height <= 0 || src.width > kMaxWidth) {
    return Status::kBadArgument;
  }
  const int64_t w = src.width;
  const bool halved = src.format == PlanarFormat::kYuv420;
  const bool chroma = dst.format != PackedFormat::kGray && IsPlanarYuv(src.format);

  // The region written: 4:2:0 drops an odd last column and row except in grey.
  int64_t cols = w;
  int64_t rows = src.height;
  if (halved && dst.format != PackedFormat::kGray) {
    cols &= ~int64_t{1};
    rows &= ~int64_t{1};
  }
  int64_t row_bytes = 0;
  switch (dst.format) {
    case PackedFormat::kGray:
      row_bytes = cols;
      break;
    case PackedFormat::kYuy2:
      row_bytes = 4 * ((cols + 1) / 2);
      break;
    case PackedFormat::kRgb24:
    case PackedFormat::kBgr24:
      row_bytes = 3 * cols;
      break;
  }
  if (!PlaneHolds(src.y, src.y_pitch, cols) ||
      (chroma && (!PlaneHolds(src.cb, src.cb_pitch, (cols + 1) / 2) ||
                  !PlaneHolds(src.cr, src.cr_pitch, (cols + 1) / 2))) ||
      !DestinationHolds(dst.data, dst.pitch, dst.size, rows, row_bytes)) {
    return Status::kBadArgument;
  }

  const RowKernels& k = ActiveRows();
  const int n_rows = static_cast<int>(rows);
  const int n_cols = static_cast<int>(cols);
  switch (dst.format) {
    case PackedFormat::kGray:
      if (src.y_pitch == cols && dst.pitch == cols) {
        std::memcpy(dst.data, src.y, static_cast<size_t>(cols * rows));
        break;
      }
      for (int r = 0; r < n_rows; ++r) {
        std::memcpy(dst.data + r * dst.pitch, src.y + r * src.y_pitch, n_cols);
      }
      break;
    case PackedFormat::kYuy2:
      PackYuy2(k, src, dst.data, dst.pitch, n_rows, n_cols / 2, (n_cols & 1) != 0);
      break;
    case PackedFormat::kRgb24:
    case PackedFormat::kBgr24: {
      if (src.format == PlanarFormat::kGray) {
        for (int r = 0; r < n_rows; ++r) {
          k.gray_to_rgb(src.y + r * src.y_pitch, dst.data + r * dst.pitch, n_cols);
        }
        break;
      }
      const bool rgb = dst.format == PackedFormat::kRgb24;
      if (halved) {
        // Rows come in pairs here (an odd last row is not written).
        const auto rows2 = rgb ? k.yuv_to_rgb_2rows : k.yuv_to_bgr_2rows;
        for (int r = 0; r < n_rows; r += 2) {
          rows2(src.y + r * src.y_pitch, src.y + (r + 1) * src.y_pitch,
                src.cb + (r / 2) * src.cb_pitch, src.cr + (r / 2) * src.cr_pitch,
                dst.data + r * dst.pitch, dst.data + (r + 1) * dst.pitch, n_cols);
        }
        break;
      }
      const auto row = rgb ? k.yuv_to_rgb : k.yuv_to_bgr;
      for (int r = 0; r < n_rows; ++r) {
        row(src.y + r * src.y_pitch, src.cb + r * src.cb_pitch, src.cr + r * src.cr_pitch,
            dst.data + r * dst.pitch, n_cols);
      }
      break;
    }
  }
  return Status::kOk;
}

Status PlanarToYuy2(const PlanarPicture& src, uint8_t* dst, ptrdiff_t dst_pitch, size_t dst_size) {
  if (!IsPlanarYuv(src.format)) {
    return Status::kUnsupported;
  }
  const bool halved = src.format == PlanarFormat::kYuv420;
  if (src.width < 2 || src.height < (halved ? 2 : 1)) {
    return Status::kTooSmall;
  }
  if (src.width > kMaxWidth) {
    return Status::kBadArgument;
  }
  // An odd last column (and for 4:2:0 an odd last row) has no chroma of its
  // own and is left unwritten.
  const int pairs = src.width / 2;
  const int rows = halved ? src.height & ~1 : src.height;
  if (!PlaneHolds(src.y, src.y_pitch, 2 * int64_t{pairs}) ||
      !PlaneHolds(src.cb, src.cb_pitch, pairs) || !PlaneHolds(src.cr, src.cr_pitch, pairs) ||
      !DestinationHolds(dst, dst_pitch, dst_size, rows, 4 * int64_t{pairs})) {
    return Status::kBadArgument;
  }
  PackYuy2(ActiveRows(), src, dst, dst_pitch, rows, pairs, false);
  return Status::kOk;
}

Status Nv12ToYuy2(const uint8_t* y,
                  const uint8_t* uv,
                  ptrdiff_t pitch,
                  int width,
                  int height,
                  uint8_t* dst,
                  ptrdiff_t dst_pitch,
                  size_t dst_size) {
  if (width < 2 || height < 2) {
    return Status::kTooSmall;
  }
  if (width > kMaxWidth) {
    return Status::kBadArgument;
  }
  const int pairs = width / 2;
  const int rows = height & ~1;
  if (!PlaneHolds(y, pitch, 2 * int64_t{pairs}) || !PlaneHolds(uv, pitch, 2 * int64_t{pairs}) ||
      !DestinationHolds(dst, dst_pitch, dst_size, rows, 4 * int64_t{pairs})) {
    return Status::kBadArgument;
  }
  const RowKernels& k = ActiveRows();
  for (int r = 0; r < rows; ++r) {
    k.pack_nv12(y + r * pitch, uv + (r / 2) * pitch, dst + r * dst_pitch, pairs);
  }
  return Status::kOk;
}

}  // namespace colour
