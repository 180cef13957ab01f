/*
 * Exercises DecoderJPEGTurbo through SetBytes, GetFrameInfo and GetFrame, comparing its packed
 * frames byte for byte with a reference that decodes the same file to TurboJPEG planes and packs
 * them with plain loops. The tests set out the call order the decoder needs: SetBytes holds the
 * input, GetFrameInfo describes it, and GetFrame decodes only a picture that matches the last
 * description. SetBytes copies the input when its third argument is 1, and borrows and rereads it
 * when that argument is 0. Each GetFrame into a canary-guarded buffer also checks that nothing is
 * written past the given size. Bad arguments, unreadable or truncated data, unsupported layouts
 * and sizes beyond 32 bits are each checked for the status they return.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_interface/decoder_status.h"
#include "front/jpeg/decoder_jpeg_turbo.h"

namespace decoder_jpeg_turbo {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole fixture file. A missing file gives an empty vector and a non-fatal failure, so
// the test goes on with no bytes.
Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(QL_TEST_DATA_DIR) + "/jpeg/" + name, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Narrows the size to the uint32_t that the decoder's size parameters take; fixtures are far below
// 4 GiB.
uint32_t SizeOf(const Bytes& bytes) {
  return static_cast<uint32_t>(bytes.size());
}

// The output we expect, computed independently: TurboJPEG decodes into planes
// of its own natural size, and plain loops pack them.
struct Expected {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  Bytes frame;
};

// Reads the width, height and subsampling from the header, then gives each component its own plane
// at TurboJPEG's padded plane size and decodes into them. The planes are then packed two bytes per
// pixel for colour and one per pixel for grey. Example: 4:2:0 at 641x481 becomes 640x480, and 640
// * 480 * 2 = 614400 bytes.
Expected Reference(const Bytes& jpeg) {
  struct Handle {
    // The destructor frees the TurboJPEG handle on every return path, including after a failed
    // EXPECT.
    tjhandle h = tjInitDecompress();
    ~Handle() { tjDestroy(h); }
  } tj;
  int w = 0, h = 0, ss = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(tj.h, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs), 0);
  Bytes planes[3];
  int strides[3] = {};
  unsigned char* dst[3] = {};
  // Grey has a single plane, so cb and cr below refer to empty vectors and are read only in the
  // colour cases.
  const int count = ss == TJSAMP_GRAY ? 1 : 3;
  for (int i = 0; i < count; ++i) {
    strides[i] = tjPlaneWidth(i, w, ss);
    // A stride of 0 makes TurboJPEG size the plane with its own plane width, and strides[i] holds
    // that same width so the row indexing below matches.
    planes[i].resize(tjPlaneSizeYUV(i, w, 0, h, ss));
    dst[i] = planes[i].data();
  }
  EXPECT_EQ(tjDecompressToYUVPlanes(tj.h, jpeg.data(), jpeg.size(), dst, 0, strides, 0, 0), 0);
  const Bytes& y = planes[0];
  const Bytes& cb = planes[1];
  const Bytes& cr = planes[2];

  Expected e;
  switch (ss) {
    case TJSAMP_GRAY:
      // Grey rounds both sides down to even: 13x7 gives 12x6, and 1x1 gives 0x0 with no bytes at
      // all.
      e.width = w & ~1;
      e.height = h & ~1;
      e.format = FRAME_FORMAT_GRAY;
      for (int r = 0; r < e.height; ++r)
        for (int c = 0; c < e.width; ++c)
          e.frame.push_back(y[r * strides[0] + c]);
      break;
    case TJSAMP_420:
    case TJSAMP_422:
      e.width = w & ~1;
      e.height = h & ~1;
      e.format = ss == TJSAMP_420 ? FRAME_FORMAT_YUV420 : FRAME_FORMAT_YUV422;
      // Each pixel pair packs as Y0, Cb, Y1, Cr. For 4:2:0, output rows 2r and 2r+1 both read
      // chroma row r; for 4:2:2 each row has its own. Example: 97x35 gives 96x34, which is 6528
      // bytes.
      for (int r = 0; r < e.height; ++r) {
        const int cr_row = ss == TJSAMP_420 ? r / 2 : r;
        for (int k = 0; k < e.width / 2; ++k) {
          e.frame.push_back(y[r * strides[0] + 2 * k]);
          e.frame.push_back(cb[cr_row * strides[1] + k]);
          e.frame.push_back(y[r * strides[0] + 2 * k + 1]);
          e.frame.push_back(cr[cr_row * strides[2] + k]);
        }
      }
      break;
    case TJSAMP_444: {
      // Rounded up to multiples of 4; the margin is zero in a fresh decoder.
      e.width = (w + 3) & ~3;
      e.height = (h + 3) & ~3;
      e.format = FRAME_FORMAT_YUV444;
      // Samples outside the real picture read as 0, matching the zero margin of a fresh decoder.
      auto at = [&](const Bytes& p, int stride, int r, int c) -> int {
        return (r < h && c < w) ? p[r * stride + c] : 0;
      };
      for (int r = 0; r < e.height; ++r) {
        for (int c = 0; c < e.width; c += 2) {
          e.frame.push_back(static_cast<uint8_t>(at(y, strides[0], r, c)));
          // Here Cr comes second and Cb fourth, each the truncated mean of the pair's two samples:
          // 100 and 103 give 101.
          e.frame.push_back(
              static_cast<uint8_t>((at(cr, strides[2], r, c) + at(cr, strides[2], r, c + 1)) / 2));
          e.frame.push_back(static_cast<uint8_t>(at(y, strides[0], r, c + 1)));
          e.frame.push_back(
              static_cast<uint8_t>((at(cb, strides[1], r, c) + at(cb, strides[1], r, c + 1)) / 2));
        }
      }
      break;
    }
    default:
      // Any other subsampling leaves Expected empty, with zero width and height.
      ADD_FAILURE() << "no reference for subsampling " << ss;
  }
  return e;
}

// kCanary is the fill pattern, and kMargin the number of guard bytes placed after the size handed
// to GetFrame.
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kMargin = 64;

// Runs GetFrame into a buffer of exactly `size` bytes plus a guarded margin
// that must stay untouched.
int32_t GetFrameGuarded(DecoderJPEGTurbo* decoder, uint32_t size, Bytes* out) {
  // The buffer is allocated with the margin but only `size` is passed. After the tail is checked,
  // the buffer is cut back so that out holds just the part the decoder was given.
  Bytes buffer(size + kMargin, kCanary);
  const int32_t status = decoder->GetFrame(buffer.data(), size);
  EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](uint8_t b) {
    return b == kCanary;
  })) << "wrote past the given size";
  buffer.resize(size);
  *out = std::move(buffer);
  return status;
}

// bytes is width * height * 2 for the colour formats and width * height for grey: 642 * 480 =
// 308160.
struct PictureCase {
  const char* file;
  int32_t width;  // as reported
  int32_t height;
  int32_t format;
  uint32_t bytes;  // written by GetFrame
};

// gtest prints a parameter through this, showing just the file name.
void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.file;
}

class DecoderJPEGTurbo_Picture : public testing::TestWithParam<PictureCase> {};

TEST_P(DecoderJPEGTurbo_Picture, ReportsGeometryAndMatchesReference) {
  const PictureCase& c = GetParam();
  const Bytes jpeg = Fixture(c.file);
  const Expected expected = Reference(jpeg);
  // Checks the table against the reference first, so that a wrong table entry is told apart from a
  // decoder fault.
  ASSERT_EQ(expected.frame.size(), c.bytes);

  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 0, 0), DEC_OK);
  int32_t width = -1, height = -1, format = -1;
  ASSERT_EQ(decoder.GetFrameInfo(&width, &height, &format), DEC_OK);
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(format, c.format);
  EXPECT_EQ(width, expected.width);
  EXPECT_EQ(height, expected.height);
  EXPECT_EQ(format, expected.format);

  Bytes frame;
  // One byte short must be refused. This is skipped for a picture with no pixels, where c.bytes -
  // 1 would wrap around to 4294967295.
  if (c.bytes > 0) {
    EXPECT_EQ(GetFrameGuarded(&decoder, c.bytes - 1, &frame), DEC_ERR_JPEG_BUFFER);
  }
  // A buffer of exactly the picture's size is enough; one of 1 byte is the
  // smallest that a picture without pixels accepts.
  EXPECT_EQ(GetFrameGuarded(&decoder, std::max<uint32_t>(c.bytes, 1), &frame), DEC_OK);
  // Needed when c.bytes is 0, where the buffer handed over was 1 byte.
  frame.resize(c.bytes);
  EXPECT_TRUE(frame == expected.frame) << "output differs from the reference";

  // The held picture decodes again, to the same bytes.
  Bytes again;
  // A buffer 100 bytes larger than needed is accepted too; only the first c.bytes bytes are
  // compared.
  EXPECT_EQ(GetFrameGuarded(&decoder, c.bytes + 100, &again), DEC_OK);
  again.resize(c.bytes);
  EXPECT_TRUE(again == frame);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures,
    DecoderJPEGTurbo_Picture,
    testing::Values(
        PictureCase{"yuv420_641x481.jpg", 640, 480, FRAME_FORMAT_YUV420, 614400},
        PictureCase{"yuv444_641x481.jpg", 644, 484, FRAME_FORMAT_YUV444, 623392},
        PictureCase{"gray_642x480.jpg", 642, 480, FRAME_FORMAT_GRAY, 308160},
        PictureCase{"yuv422_97x35.jpg", 96, 34, FRAME_FORMAT_YUV422, 96 * 34 * 2},
        PictureCase{"yuv422_64x48_restart.jpg", 64, 48, FRAME_FORMAT_YUV422, 64 * 48 * 2},
        PictureCase{"yuv420_33x17.jpg", 32, 16, FRAME_FORMAT_YUV420, 32 * 16 * 2},
        PictureCase{"yuv420_64x48_progressive.jpg", 64, 48, FRAME_FORMAT_YUV420, 64 * 48 * 2},
        PictureCase{"yuv420_64x48_arithmetic.jpg", 64, 48, FRAME_FORMAT_YUV420, 64 * 48 * 2},
        PictureCase{"yuv444_13x7.jpg", 16, 8, FRAME_FORMAT_YUV444, 16 * 8 * 2},
        PictureCase{"yuv444_1x1.jpg", 4, 4, FRAME_FORMAT_YUV444, 4 * 4 * 2},
        PictureCase{"gray_13x7.jpg", 12, 6, FRAME_FORMAT_GRAY, 12 * 6},
        PictureCase{"gray_1x1.jpg", 0, 0, FRAME_FORMAT_GRAY, 0}),
    [](const testing::TestParamInfo<PictureCase>& p) {
      // gtest test names accept only letters, digits and '_', so "yuv420_641x481.jpg" becomes
      // "yuv420_641x481_jpg".
      std::string name = p.param.file;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST(DecoderJPEGTurbo_Picture, ChromaOrderAndRowSharing) {
  // Spelled out once beside the reference: 4:2:0 rows 0 and 1 share their
  // chroma; 4:2:2 puts Cb second and Cr fourth, 4:4:4 the other way round.
  const Bytes jpeg = Fixture("yuv420_641x481.jpg");
  DecoderJPEGTurbo decoder;
  int32_t w, h, f;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 1, 0, 0), DEC_OK);
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame(614400);
  ASSERT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_OK);
  // An output row of 640 pixels is 1280 bytes, and the odd indexes hold the chroma bytes. Every
  // one of them must match between rows 0 and 1.
  const size_t row = size_t{2} * 640;
  for (size_t i = 1; i < row; i += 2)
    ASSERT_EQ(frame[i], frame[row + i]) << i;

  // The blue ramp drives Cb and the red ramp Cr, so the right half of the
  // first row has more Cr than Cb in the 4:2:0 output and the reverse order
  // in the 4:4:4 one.
  const Bytes jpeg444 = Fixture("yuv444_641x481.jpg");
  DecoderJPEGTurbo decoder444;
  ASSERT_EQ(decoder444.SetBytes(jpeg444.data(), SizeOf(jpeg444), 0, 0, 0), DEC_OK);
  ASSERT_EQ(decoder444.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame444(623392);
  ASSERT_EQ(decoder444.GetFrame(frame444.data(), SizeOf(frame444)), DEC_OK);
  // 600 / 2 * 4 = 1200, the byte offset of that pair in row 0 for either width, so +1 is its
  // second byte and +3 its fourth.
  const size_t pair = size_t{600} / 2 * 4;            // pixel pair at column 600 of row 0
  EXPECT_GT(frame[pair + 3], frame[pair + 1]);        // 4:2:0: Cr fourth
  EXPECT_GT(frame444[pair + 1], frame444[pair + 3]);  // 4:4:4: Cr second
}

class DecoderJPEGTurbo_OtherLayout : public testing::TestWithParam<const char*> {};

TEST_P(DecoderJPEGTurbo_OtherLayout, ReportedAsOtherAndNotDelivered) {
  const Bytes jpeg = Fixture(GetParam());
  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 0, 0), DEC_OK);
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(f, FRAME_FORMAT_OTHER);
  Bytes frame;
  // The buffer size is checked before the layout is refused: 6143 bytes gives DEC_ERR_JPEG_BUFFER,
  // and 6144 (two bytes per pixel) reaches the refusal.
  EXPECT_EQ(GetFrameGuarded(&decoder, 2 * 64 * 48 - 1, &frame), DEC_ERR_JPEG_BUFFER);
  EXPECT_EQ(GetFrameGuarded(&decoder, 2 * 64 * 48, &frame), DEC_ERR_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         DecoderJPEGTurbo_OtherLayout,
                         testing::Values("yuv440_64x48.jpg", "yuv411_64x48.jpg"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           // The first six characters, "yuv440" or "yuv411", make the test names.
                           return std::string(p.param).substr(0, 6);
                         });

TEST(DecoderJPEGTurbo_Picture, OnePixelColourPictureCannotBeConverted) {
  // 4:2:0 at 1x1 is reported as 0x0; the packing needs at least 2x2.
  const Bytes jpeg = Fixture("yuv420_1x1.jpg");
  DecoderJPEGTurbo decoder;
  int32_t w = -1, h = -1, f = -1;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 0, 0), DEC_OK);
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(f, FRAME_FORMAT_YUV420);
  Bytes frame;
  // Even a 1-byte buffer is refused, and its one byte keeps the canary, so nothing was written.
  EXPECT_EQ(GetFrameGuarded(&decoder, 1, &frame), DEC_ERR_FAILED);
  EXPECT_EQ(frame[0], kCanary);
}

TEST(DecoderJPEGTurbo_Empty, EveryReadRefused) {
  // Before any SetBytes, both reads are refused and leave their outputs alone. SetParams returns
  // DEC_OK both for null and for real params.
  DecoderJPEGTurbo decoder;
  int32_t w = -1, h = -1, f = -1;
  uint8_t dst[16];
  EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(decoder.GetFrame(dst, sizeof(dst)), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(decoder.SetParams(nullptr), DEC_OK);
  DecoderParams params{};
  params.output_format = OUT_FORMAT_RGB24;
  EXPECT_EQ(decoder.SetParams(&params), DEC_OK);
}

TEST(DecoderJPEGTurbo_Held, BadArgumentsRefused) {
  const Bytes jpeg = Fixture("yuv420_33x17.jpg");
  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 0, 0), DEC_OK);
  int32_t w = -1, h = -1, f = -1;
  // Each call with one null output is refused without writing the other outputs, whose pointers
  // were valid.
  EXPECT_EQ(decoder.GetFrameInfo(nullptr, &h, &f), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(decoder.GetFrameInfo(&w, nullptr, &f), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(decoder.GetFrameInfo(&w, &h, nullptr), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(w, -1);
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame(size_t{2} * 32 * 16);
  EXPECT_EQ(decoder.GetFrame(nullptr, SizeOf(frame)), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(decoder.GetFrame(frame.data(), 0), DEC_ERR_BAD_PARAMS);
  // None of these dropped the picture.
  EXPECT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_OK);
}

TEST(DecoderJPEGTurbo_Held, EmptySetBytesDropsThePicture) {
  const Bytes jpeg = Fixture("yuv420_33x17.jpg");
  // Both forms of empty input, null data with a real size and real data with size 0, are refused.
  // Each also drops the picture held before, so later reads are refused too.
  for (bool null_data : {true, false}) {
    DecoderJPEGTurbo decoder;
    ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 1, 0, 0), DEC_OK);
    int32_t w, h, f;
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    EXPECT_EQ(
        decoder.SetBytes(null_data ? nullptr : jpeg.data(), null_data ? SizeOf(jpeg) : 0, 1, 0, 0),
        DEC_ERR_BAD_PARAMS);
    Bytes frame(size_t{2} * 32 * 16);
    EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_BAD_PARAMS);
    EXPECT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_ERR_BAD_PARAMS);
  }
}

TEST(DecoderJPEGTurbo_Held, FlagsIgnored) {
  const Bytes jpeg = Fixture("yuv422_97x35.jpg");
  const Expected expected = Reference(jpeg);
  DecoderJPEGTurbo decoder;
  // The fourth and fifth arguments set to 1 leave the output equal to the reference.
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 1, 1), DEC_OK);
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame(expected.frame.size());
  ASSERT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_OK);
  EXPECT_TRUE(frame == expected.frame);
}

TEST(DecoderJPEGTurbo_Input, CopiedInputOutlivesTheCallersBuffer) {
  const Bytes original = Fixture("yuv422_97x35.jpg");
  const Expected expected = Reference(original);
  Bytes callers = original;
  DecoderJPEGTurbo decoder;
  // The third argument is 1, so the decoder keeps its own copy. Zeroing and freeing the caller's
  // vector afterwards does not change the output.
  ASSERT_EQ(decoder.SetBytes(callers.data(), SizeOf(callers), 1, 0, 0), DEC_OK);
  std::fill(callers.begin(), callers.end(), 0);
  callers.clear();
  callers.shrink_to_fit();
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame(expected.frame.size());
  ASSERT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_OK);
  EXPECT_TRUE(frame == expected.frame);
}

TEST(DecoderJPEGTurbo_Input, BorrowedInputIsReadAgain) {
  // Borrowed bytes are read by each later call: a picture swapped in place
  // (same geometry) is what GetFrame delivers, and garbage written over the
  // bytes makes the header unreadable.
  const Bytes first = Fixture("yuv420_64x48_progressive.jpg");
  const Bytes second = Fixture("yuv420_64x48_q30.jpg");
  const Expected expected = Reference(second);
  ASSERT_FALSE(Reference(first).frame == expected.frame);
  Bytes callers = first;
  // Sized to the larger picture so that the second fits in place; any bytes after the shorter one
  // stay zero.
  callers.resize(std::max(first.size(), second.size()));
  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(callers.data(), SizeOf(callers), 0, 0, 0), DEC_OK);
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  // The swap comes after GetFrameInfo, so GetFrame must read the borrowed bytes again to produce
  // the second picture.
  std::copy(second.begin(), second.end(), callers.begin());
  Bytes frame(expected.frame.size());
  ASSERT_EQ(decoder.GetFrame(frame.data(), SizeOf(frame)), DEC_OK);
  EXPECT_TRUE(frame == expected.frame);

  // Filling with 0x20 removes every marker, so the next header read fails.
  std::fill(callers.begin(), callers.end(), 0x20);
  EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_JPEG_HEADER);
}

TEST(DecoderJPEGTurbo_Input, CopyBufferReusedForSmallerAndLargerPictures) {
  DecoderJPEGTurbo decoder;
  // One decoder takes large, small, mid-size, grey and then large input again, so its copy of the
  // input is reused for both shrinking and growing sizes.
  for (const char* file : {"yuv420_641x481.jpg", "yuv420_33x17.jpg", "yuv422_97x35.jpg",
                           "gray_642x480.jpg", "yuv420_641x481.jpg"}) {
    const Bytes jpeg = Fixture(file);
    const Expected expected = Reference(jpeg);
    ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 1, 0, 0), DEC_OK) << file;
    int32_t w, h, f;
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK) << file;
    Bytes frame;
    ASSERT_EQ(GetFrameGuarded(&decoder, SizeOf(expected.frame), &frame), DEC_OK) << file;
    EXPECT_TRUE(frame == expected.frame) << file;
  }
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Position of the first byte after the marker FF `code`, or 0.
size_t AfterMarker(const Bytes& jpeg, uint8_t code) {
  // The search finds the first FF `code` pair. Its result is at least 2, so 0 unambiguously means
  // not found.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
      return i + 2;
  return 0;
}

TEST(DecoderJPEGTurbo_BadInput, UnreadableHeaderDropsTheInput) {
  const Bytes good = Fixture("yuv420_641x481.jpg");
  Bytes zero_width = good;
  const size_t sof = AfterMarker(zero_width, 0xC0);
  ASSERT_NE(sof, 0u);
  zero_width[sof + 5] = zero_width[sof + 6] = 0;  // length(2) precision(1) height(2) width(2)

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"text", Text("This is not a JPEG picture, only some text.")},
      {"header cut", Bytes(good.begin(), good.begin() + 120)},
      {"two bytes", Bytes(good.begin(), good.begin() + 2)},
      {"zero width", zero_width},
  };
  // SetBytes accepts every case, even plain text. GetFrameInfo then fails on the header without
  // writing any output and drops the input, so both later calls get DEC_ERR_BAD_PARAMS.
  for (const auto& [name, bytes] : cases) {
    DecoderJPEGTurbo decoder;
    ASSERT_EQ(decoder.SetBytes(bytes.data(), SizeOf(bytes), 0, 0, 0), DEC_OK) << name;
    int32_t w = -1, h = -1, f = -1;
    EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_JPEG_HEADER) << name;
    EXPECT_EQ(w, -1) << name;
    EXPECT_EQ(h, -1) << name;
    EXPECT_EQ(f, -1) << name;
    uint8_t dst[64];
    EXPECT_EQ(decoder.GetFrame(dst, sizeof(dst)), DEC_ERR_BAD_PARAMS) << name;
    EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_BAD_PARAMS) << name;
  }
}

TEST(DecoderJPEGTurbo_BadInput, TablesOnlyStreamIsNoPicture) {
  // SOI, the quantisation and Huffman tables of a real picture, EOI: TurboJPEG
  // accepts it as a header without giving any size.
  const Bytes good = Fixture("yuv420_33x17.jpg");
  Bytes tables = {0xFF, 0xD8};
  // Each segment is FF, a marker, then a two-byte big-endian length that counts itself, so a
  // length of 67 moves i on by 69. DQT (DB) and DHT (C4) segments are kept, and the walk stops at
  // the start of scan (DA).
  for (size_t i = 2; i + 4 < good.size();) {
    const uint8_t marker = good[i + 1];
    const size_t length = (good[i + 2] << 8) | good[i + 3];
    if (marker == 0xDB || marker == 0xC4) {
      const auto segment = good.begin() + static_cast<ptrdiff_t>(i);
      tables.insert(tables.end(), segment, segment + static_cast<ptrdiff_t>(2 + length));
    }
    if (marker == 0xDA)
      break;
    i += 2 + length;
  }
  tables.insert(tables.end(), {0xFF, 0xD9});
  // More than 100 bytes shows that the walk really found tables and did not produce just SOI and
  // EOI.
  ASSERT_GT(tables.size(), 100u);

  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(tables.data(), SizeOf(tables), 0, 0, 0), DEC_OK);
  int32_t w = -1, h = -1, f = -1;
  EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_ERR_JPEG_HEADER);
  EXPECT_EQ(w, -1);
}

TEST(DecoderJPEGTurbo_BadInput, TruncatedDataFailsToDecode) {
  const Bytes good = Fixture("yuv420_641x481.jpg");
  // Half of the file keeps the header intact, so GetFrameInfo succeeds while the decode itself
  // fails.
  const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(cut.data(), SizeOf(cut), 0, 0, 0), DEC_OK);
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes frame;
  EXPECT_EQ(GetFrameGuarded(&decoder, 614400, &frame), DEC_ERR_FAILED);
  // The whole picture afterwards decodes normally.
  ASSERT_EQ(decoder.SetBytes(good.data(), SizeOf(good), 0, 0, 0), DEC_OK);
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  EXPECT_EQ(GetFrameGuarded(&decoder, 614400, &frame), DEC_OK);
  EXPECT_TRUE(frame == Reference(good).frame);
}

TEST(DecoderJPEGTurbo_Undescribed, OtherPictureRefusedSamePictureDecoded) {
  const Bytes small = Fixture("yuv420_33x17.jpg");
  const Bytes large = Fixture("yuv420_641x481.jpg");
  const Bytes grey = Fixture("gray_642x480.jpg");
  int32_t w, h, f;
  Bytes frame;

  // Never described at all.
  {
    DecoderJPEGTurbo decoder;
    ASSERT_EQ(decoder.SetBytes(large.data(), SizeOf(large), 0, 0, 0), DEC_OK);
    // 1 << 21 = 2097152 bytes is more than any of these frames, so the refusal comes from the
    // missing description and not from the buffer size.
    EXPECT_EQ(GetFrameGuarded(&decoder, 1 << 21, &frame), DEC_ERR_FAILED);
  }
  // A larger picture, or another layout, after a description of a smaller one.
  for (const Bytes* next : {&large, &grey}) {
    DecoderJPEGTurbo decoder;
    ASSERT_EQ(decoder.SetBytes(small.data(), SizeOf(small), 0, 0, 0), DEC_OK);
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    ASSERT_EQ(decoder.SetBytes(next->data(), SizeOf(*next), 0, 0, 0), DEC_OK);
    EXPECT_EQ(GetFrameGuarded(&decoder, 1 << 21, &frame), DEC_ERR_FAILED);
    // Described, it decodes.
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    EXPECT_EQ(GetFrameGuarded(&decoder, SizeOf(Reference(*next).frame), &frame), DEC_OK);
  }
  // A picture of the same geometry needs no new description.
  {
    // Two different pictures that are both 4:2:0 at 64x48: the second decodes under the
    // description of the first.
    const Bytes a = Fixture("yuv420_64x48_progressive.jpg");
    const Bytes b = Fixture("yuv420_64x48_q30.jpg");
    ASSERT_FALSE(Reference(a).frame == Reference(b).frame);
    DecoderJPEGTurbo decoder;
    ASSERT_EQ(decoder.SetBytes(a.data(), SizeOf(a), 1, 0, 0), DEC_OK);
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    ASSERT_EQ(decoder.SetBytes(b.data(), SizeOf(b), 1, 0, 0), DEC_OK);
    EXPECT_EQ(GetFrameGuarded(&decoder, 64 * 48 * 2, &frame), DEC_OK);
    EXPECT_TRUE(frame == Reference(b).frame);
  }
}

// A picture whose frame header claims width x height: only the header is
// read before the size checks.
Bytes WithSize(Bytes jpeg, int width, int height) {
  const size_t sof = AfterMarker(jpeg, 0xC0);
  EXPECT_NE(sof, 0u);
  jpeg[sof + 3] = static_cast<uint8_t>(height >> 8);
  jpeg[sof + 4] = static_cast<uint8_t>(height);
  jpeg[sof + 5] = static_cast<uint8_t>(width >> 8);
  jpeg[sof + 6] = static_cast<uint8_t>(width);
  return jpeg;
}

// width and height are written into the header; reported_width and reported_height are what
// GetFrameInfo returns after its rounding.
struct HugeCase {
  const char* file;
  int width;
  int height;
  int32_t reported_width;
  int32_t reported_height;
  int32_t status;
};

void PrintTo(const HugeCase& c, std::ostream* os) {
  *os << c.file << " " << c.width << "x" << c.height;
}

class DecoderJPEGTurbo_Huge : public testing::TestWithParam<HugeCase> {};

TEST_P(DecoderJPEGTurbo_Huge, RefusedBeforeAnyAllocationOrWrite) {
  const HugeCase& c = GetParam();
  const Bytes jpeg = WithSize(Fixture(c.file), c.width, c.height);
  DecoderJPEGTurbo decoder;
  ASSERT_EQ(decoder.SetBytes(jpeg.data(), SizeOf(jpeg), 0, 0, 0), DEC_OK);
  int32_t w, h, f;
  ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
  EXPECT_EQ(w, c.reported_width);
  EXPECT_EQ(h, c.reported_height);
  // The size claimed is the largest a caller can give; the real buffer is
  // small, so any write at all would be caught by the sanitizer build.
  Bytes dst(16, kCanary);
  // The decoder is told the buffer holds 4294967295 bytes while it really holds 16. It must refuse
  // from the geometry alone and leave all 16 canary bytes in place.
  EXPECT_EQ(decoder.GetFrame(dst.data(), std::numeric_limits<uint32_t>::max()), c.status);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kCanary; }));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    DecoderJPEGTurbo_Huge,
    testing::Values(
        // 65500 is the largest size TurboJPEG accepts. Output larger than any
        // buffer a 32-bit size can describe:
        HugeCase{"yuv420_33x17.jpg", 65500, 65500, 65500, 65500, DEC_ERR_JPEG_BUFFER},
        HugeCase{"yuv444_13x7.jpg", 65499, 65497, 65500, 65500, DEC_ERR_JPEG_BUFFER},
        // Output that fits 32 bits but planes that do not:
        HugeCase{"gray_13x7.jpg", 65500, 65500, 65500, 65500, DEC_ERR_FAILED},
        HugeCase{"gray_13x7.jpg", 40000, 40000, 40000, 40000, DEC_ERR_FAILED}));

}  // namespace
}  // namespace decoder_jpeg_turbo
