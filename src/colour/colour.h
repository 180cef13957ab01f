// Picture conversions used by the decoders: planar YCbCr and grey to packed
// grey, YUY2, RGB24 and BGR24, and two-plane NV12 to YUY2. Every conversion
// has a portable path and SIMD paths chosen once from the CPU level; all paths
// give bit-identical output. No conversion allocates or writes outside the
// destination region it is given.
#ifndef COLOUR_COLOUR_H_
#define COLOUR_COLOUR_H_

#include <cstddef>
#include <cstdint>

namespace colour {

// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] Status {
  kOk,
  kBadArgument,  // null pointer, size or pitch that cannot hold the region
  kTooSmall,     // region below what the conversion accepts
  kUnsupported,  // no conversion between these formats
};
// clang-format on

// The CPU levels a library can ask for (its configuration's init_type 1..5).
enum class CpuLevel { kAuto = 0, kSse2 = 1, kSse3 = 2, kSsse3 = 3, kSse41 = 4, kSse42 = 5 };

// Chooses the SIMD paths of every conversion for this process. A level the
// machine lacks falls back to automatic detection; AVX2 paths are used only
// under automatic detection. Call once at library load, before converting.
// Without a call, the first conversion selects by automatic detection. The
// choice holds for the library that links this module (each shared library
// has its own copy), so the front library's level leaves the back ends'
// paths alone. Conversions may run on many threads at once, also while the
// level changes: every path gives the same bytes.
void SetCpuLevel(CpuLevel level);
// The level in force: the one asked for, or kAuto after a fallback.
CpuLevel ActiveCpuLevel();
// Name of the instruction set whose paths are in use ("avx2", "ssse3", "c"...).
const char* ActivePathName();

enum class PlanarFormat { kGray, kYuv420, kYuv422, kYuv444 };
enum class PackedFormat { kGray, kYuy2, kRgb24, kBgr24 };

// An 8-bit planar picture. cb/cr are unused for kGray.
struct PlanarPicture {
  PlanarFormat format;
  int width;
  int height;
  const uint8_t* y;
  ptrdiff_t y_pitch;
  const uint8_t* cb;
  ptrdiff_t cb_pitch;
  const uint8_t* cr;
  ptrdiff_t cr_pitch;
};

// Packed destination: rows start at data, `pitch` bytes apart; `size` bytes
// are writable. Bytes between a row's pixels and the next row are untouched.
struct PackedPicture {
  PackedFormat format;
  uint8_t* data;
  ptrdiff_t pitch;
  size_t size;
};

// The software decoder's colour-conversion filter: one picture from planar
// to packed.
//   YUV420/422/444, GRAY -> GRAY: luma rows copied.
//   YUV420 -> YUY2: each chroma row serves two output rows.
//   YUV422 -> YUY2: chroma rows one to one.
//   YUV420/422 -> RGB24/BGR24: BT.601 studio range to full range in fixed
//     point (1/65536), within 1 of the exactly rounded result.
//   GRAY -> RGB24/BGR24: the grey value in all three bytes.
//   YUV444 -> YUY2/RGB/BGR and GRAY -> YUY2: kUnsupported.
// Horizontal chroma: each sample serves the two pixels of its pair. From
// 4:2:0 to YUY2, RGB24 and BGR24 an odd last column and odd last row are not
// written; from 4:2:2 to YUY2 an odd last pixel is written with its Y as Y1.
// Destination: pitch at least the row's bytes, size at least
// (rows - 1) x pitch + the row's bytes. Source pitches may be negative.
Status ConvertPicture(const PlanarPicture& src, const PackedPicture& dst);

// Planar 4:2:0 or 4:2:2 (src.format) to packed Y0 Cb Y1 Cr over a region of
// src.width x src.height, destination pitch dst_pitch, chroma replicated.
// kTooSmall below 2 pixels wide, and for 4:2:0 below 2 rows. An odd last
// column (and for 4:2:0 an odd last row) is not written.
Status PlanarToYuy2(const PlanarPicture& src, uint8_t* dst, ptrdiff_t dst_pitch, size_t dst_size);

// Two-plane NV12 (luma plane y, interleaved Cb/Cr plane uv, both at `pitch`)
// to packed Y0 Cb Y1 Cr. Region: width and height rounded down to even; rows
// at dst + r * dst_pitch. Nothing is written when either is below 2.
Status Nv12ToYuy2(const uint8_t* y,
                  const uint8_t* uv,
                  ptrdiff_t pitch,
                  int width,
                  int height,
                  uint8_t* dst,
                  ptrdiff_t dst_pitch,
                  size_t dst_size);

}  // namespace colour

#endif  // COLOUR_COLOUR_H_
