// The software back end through its exports, on the committed fixtures,
// against a plain libavcodec decode of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "support/reference_decode.h"

// Exported by the software back end only; no public header declares it.
extern "C" int32_t CanCreateDecoder(int32_t type);

namespace {

using reference::Format;

const std::string kVideoDir = std::string(QL_TEST_DATA_DIR) + "/video/";
constexpr uint8_t kFill = 0xA5;

struct DecoderDeleter {
  void operator()(void* handle) const { ReleaseDecoder(handle); }
};
using Decoder = std::unique_ptr<void, DecoderDeleter>;

Decoder Make(int32_t type, int32_t output_format, int32_t threads = 1) {
  Decoder d(GetDecoder(type));
  if (d) {
    DecoderParams params{};
    params.output_format = output_format;
    params.threads = threads;
    EXPECT_EQ(SetParams(d.get(), &params), DEC_OK);
  }
  return d;
}

bool IsH264(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".h264") == 0;
}
bool IsGrey(const std::string& name) {
  return name.find("mono") != std::string::npos;
}

const reference::Stream& Reference(const std::string& name) {
  static std::map<std::string, reference::Stream> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    it = cache
             .emplace(name, reference::Decode(reference::ReadFile(kVideoDir + name), IsH264(name),
                                              IsGrey(name)))
             .first;
  }
  return it->second;
}

// Pictures a decoder gives out, each as the whole buffer GetFrame wrote to.
struct Output {
  int width = 0;
  int height = 0;
  int frame_format = 0;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int32_t> failures;  // codes other than 0 and -996
};

// GetFrameInfo once it answers, then GetFrame until it asks for more data.
void Drain(void* d, Format format, Output* out) {
  if (out->width == 0) {
    int32_t w = 0, h = 0, f = 0;
    int32_t s = GetFrameInfo(d, &w, &h, &f);
    if (s != DEC_OK) {
      if (s != DEC_ERR_NOT_ENOUGH_DATA)
        out->failures.push_back(s);
      return;
    }
    out->width = w;
    out->height = h;
    out->frame_format = f;
  }
  size_t size = reference::Pitch(format, out->width) * out->height;
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<uint8_t> buffer(size, kFill);
    int32_t s = GetFrame(d, buffer.data(), static_cast<uint32_t>(size));
    if (s == DEC_OK) {
      out->pictures.push_back(std::move(buffer));
      continue;
    }
    if (s != DEC_ERR_NOT_ENOUGH_DATA)
      out->failures.push_back(s);
    return;
  }
}

// Stream mode: the file `copies` times in `chunk`-byte pieces, borrowed from
// one buffer that is overwritten for every piece.
Output DecodeStreamMode(void* d,
                        const std::vector<uint8_t>& bytes,
                        Format format,
                        int copies,
                        size_t chunk) {
  Output out;
  std::vector<uint8_t> scratch(chunk);
  bool first = true;
  for (int c = 0; c < copies; ++c) {
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
      size_t n = std::min(chunk, bytes.size() - pos);
      std::fill(scratch.begin(), scratch.end(), 0xEE);
      std::memcpy(scratch.data(), bytes.data() + pos, n);
      EXPECT_EQ(SetBytes(d, scratch.data(), static_cast<uint32_t>(n), 0, first ? 1 : 0, 0), DEC_OK);
      first = false;
      Drain(d, format, &out);
    }
  }
  return out;
}

// Frame mode: one access unit per call, borrowed.
Output DecodeFrameMode(void* d, const reference::Stream& ref, Format format) {
  Output out;
  for (const auto& au : ref.access_units) {
    std::vector<uint8_t> copy(au);
    EXPECT_EQ(SetBytes(d, copy.data(), static_cast<uint32_t>(copy.size()), 0, 0, 1), DEC_OK);
    Drain(d, format, &out);
  }
  return out;
}

// Each output picture against the expected image of the reference picture.
void ExpectPictures(const Output& out,
                    const std::vector<reference::Picture>& expected,
                    size_t count,
                    Format format) {
  ASSERT_GE(out.pictures.size(), count);
  ASSERT_LE(count, expected.size());
  for (size_t i = 0; i < count; ++i) {
    reference::Expected e = reference::Convert(expected[i], format, kFill);
    ASSERT_TRUE(e.valid);
    const std::vector<uint8_t>& got = out.pictures[i];
    ASSERT_EQ(got.size(), e.bytes.size()) << "picture " << i;
    int tolerance = format == reference::kRgb24 || format == reference::kBgr24 ? 1 : 0;
    size_t bad = 0;
    size_t first_bad = 0;
    for (size_t b = 0; b < got.size(); ++b) {
      bool untouched = e.bytes[b] == kFill && got[b] == kFill;
      if (!untouched && std::abs(int(got[b]) - int(e.bytes[b])) > tolerance) {
        if (bad++ == 0)
          first_bad = b;
      }
    }
    ASSERT_EQ(bad, 0u) << "picture " << i << ": first difference at byte " << first_bad << " ("
                       << int(got[first_bad]) << " vs " << int(e.bytes[first_bad]) << ")";
  }
}

struct FixtureCase {
  const char* file;
  int width;
  int height;
  int frame_format;
};

const FixtureCase kFixtures[] = {
    {"baseline_320x240_10f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"main_bframes_320x240_16f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"high_8x8dct_320x240_10f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"high422_320x240_8f.h264", 320, 240, FRAME_FORMAT_YUV422},
    {"high444_320x240_8f.h264", 320, 240, FRAME_FORMAT_YUV444},
    {"mono_320x240_8f.h264", 320, 240, FRAME_FORMAT_GRAY},
    {"interlaced_tff_352x288_8f.h264", 352, 288, FRAME_FORMAT_YUV420},
    {"slices4_320x240_8f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"crop_641x481_444_4f.h264", 641, 481, FRAME_FORMAT_YUV444},
    {"crop_641x481_mono_4f.h264", 641, 481, FRAME_FORMAT_GRAY},
    {"crop_1366x768_3f.h264", 1366, 768, FRAME_FORMAT_YUV420},
    {"size_176x144_4f.h264", 176, 144, FRAME_FORMAT_YUV420},
    {"ibbb_norestriction_320x240_9f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"main_bframes_novui_320x240_16f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"baseline_novui_320x240_10f.h264", 320, 240, FRAME_FORMAT_YUV420},
    {"mpeg4_simple_320x240_10f.m4v", 320, 240, FRAME_FORMAT_YUV420},
    {"mpeg4_bframes_320x240_16f.m4v", 320, 240, FRAME_FORMAT_YUV420},
    {"mpeg4_641x481_4f.m4v", 641, 481, FRAME_FORMAT_YUV420},
};

struct MatrixCase {
  FixtureCase fixture;
  Format format;
  bool frame_mode;
};

std::vector<MatrixCase> AllCases() {
  std::vector<MatrixCase> cases;
  for (const FixtureCase& f : kFixtures) {
    for (Format format :
         {reference::kGray, reference::kYuy2, reference::kRgb24, reference::kBgr24}) {
      cases.push_back({f, format, false});
      cases.push_back({f, format, true});
    }
  }
  return cases;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.fixture.file << " format " << c.format << (c.frame_mode ? " frame" : " stream");
}

class FixtureMatrix : public ::testing::TestWithParam<MatrixCase> {};

// Every output format on every fixture, in stream mode and in frame mode.
// Stream mode gives pictures in display order and holds some back until more
// input arrives, so the file goes in twice and the first copy must come out
// whole; frame mode gives every picture as its access unit is decoded.
TEST_P(FixtureMatrix, MatchesReferenceDecode) {
  const MatrixCase& c = GetParam();
  const std::string name = c.fixture.file;
  const reference::Stream& ref = Reference(name);
  ASSERT_FALSE(ref.display_order.empty());
  Decoder d = Make(IsH264(name) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, c.format);
  ASSERT_TRUE(d);
  Output out = c.frame_mode ? DecodeFrameMode(d.get(), ref, c.format)
                            : DecodeStreamMode(d.get(), reference::ReadFile(kVideoDir + name),
                                               c.format, 2, 4096);
  EXPECT_TRUE(out.failures.empty()) << "first failure " << out.failures.front();
  EXPECT_EQ(out.width, c.fixture.width);
  EXPECT_EQ(out.height, c.fixture.height);
  EXPECT_EQ(out.frame_format, c.fixture.frame_format);
  bool convertible = reference::Convert(ref.display_order[0], c.format, kFill).valid;
  if (!convertible) {
    // No conversion from this picture format: every picture is dropped.
    EXPECT_TRUE(out.pictures.empty());
    return;
  }
  const auto& expected = c.frame_mode ? ref.decode_order : ref.display_order;
  if (c.frame_mode) {
    EXPECT_EQ(out.pictures.size(), expected.size());
  }
  ExpectPictures(out, expected, expected.size(), c.format);
}

std::string CaseName(const ::testing::TestParamInfo<MatrixCase>& info) {
  std::string name = info.param.fixture.file;
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  }
  static const char* kFormats[] = {"", "gray", "yuy2", "rgb24", "bgr24"};
  return name + "_" + kFormats[info.param.format] + (info.param.frame_mode ? "_frame" : "_stream");
}

INSTANTIATE_TEST_SUITE_P(AllFixtures, FixtureMatrix, ::testing::ValuesIn(AllCases()), CaseName);

// --- Exports ---------------------------------------------------------------

TEST(Exports, TypesAndNullHandles) {
  EXPECT_EQ(CanCreateDecoder(DEC_TYPE_H264), DEC_OK);
  EXPECT_EQ(CanCreateDecoder(DEC_TYPE_MPEG4), DEC_OK);
  for (int32_t type : std::initializer_list<int32_t>{0, DEC_TYPE_JPEG, DEC_TYPE_FFMPEG,
                                                     DEC_TYPE_NVIDIA, DEC_TYPE_INTEL, -1}) {
    EXPECT_EQ(CanCreateDecoder(type), DEC_ERR_UNSUPPORTED) << type;
    EXPECT_EQ(GetDecoder(type), nullptr) << type;
  }
  Decoder a(GetDecoder(DEC_TYPE_H264));
  Decoder b(GetDecoder(DEC_TYPE_MPEG4));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());

  DecoderParams params{};
  uint8_t byte = 0;
  int32_t w, h, f;
  EXPECT_EQ(SetParams(nullptr, &params), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(SetBytes(nullptr, &byte, 1, 0, 0, 0), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(GetFrameInfo(nullptr, &w, &h, &f), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(GetFrame(nullptr, &byte, 1), DEC_ERR_NULL_HANDLE);
  ReleaseDecoder(nullptr);
}

TEST(SetBytes, RefusesEmptyInput) {
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  uint8_t byte = 0;
  EXPECT_EQ(SetBytes(d.get(), nullptr, 10, 0, 0, 0), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(SetBytes(d.get(), &byte, 0, 0, 0, 0), DEC_ERR_BAD_PARAMS);

  // A refused call is no change of frame_mode: decoding goes on without a
  // re-initialisation.
  std::vector<uint8_t> file = reference::ReadFile(kVideoDir + "baseline_320x240_10f.h264");
  ASSERT_EQ(SetBytes(d.get(), file.data(), static_cast<uint32_t>(file.size()), 1, 1, 0), DEC_OK);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  std::vector<uint8_t> picture(640 * 240);
  ASSERT_EQ(GetFrame(d.get(), picture.data(), static_cast<uint32_t>(picture.size())), DEC_OK);
  EXPECT_EQ(SetBytes(d.get(), nullptr, 10, 0, 0, 1), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(SetBytes(d.get(), &byte, 0, 0, 0, 1), DEC_ERR_BAD_PARAMS);
  ASSERT_EQ(SetBytes(d.get(), file.data(), static_cast<uint32_t>(file.size()), 1, 0, 0), DEC_OK);
  EXPECT_EQ(GetFrame(d.get(), picture.data(), static_cast<uint32_t>(picture.size())), DEC_OK);
}

// 3 MiB is the most a decoder holds, borrowed or copied.
TEST(SetBytes, InputBound) {
  std::vector<uint8_t> big(3145729, 0);
  for (int copy : {0, 1}) {
    Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
    EXPECT_EQ(SetBytes(d.get(), big.data(), 3145728, copy, 1, 0), DEC_OK) << copy;
    EXPECT_EQ(SetBytes(d.get(), big.data(), 3145729, copy, 1, 0), DEC_ERR_INPUT_TOO_LARGE) << copy;
  }
  // Pending bytes count: 3 MiB - 10 held plus 11 new is too much.
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  EXPECT_EQ(SetBytes(d.get(), big.data(), 3145728 - 10, 1, 1, 0), DEC_OK);
  EXPECT_EQ(SetBytes(d.get(), big.data(), 11, 1, 0, 0), DEC_ERR_INPUT_TOO_LARGE);
  EXPECT_EQ(SetBytes(d.get(), big.data(), 10, 1, 0, 0), DEC_OK);
}

// Stream mode, borrowed: after a refused SetBytes the caller may reuse the
// buffer it handed over before; the bytes a decode left are decoded from the
// decoder's own copy.
TEST(SetBytes, RefusedInputDoesNotReadTheCallersOldBuffer) {
  const char* file = "baseline_320x240_10f.h264";
  const reference::Stream& ref = Reference(file);
  std::vector<uint8_t> caller = reference::ReadFile(kVideoDir + file);
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  ASSERT_EQ(SetBytes(d.get(), caller.data(), static_cast<uint32_t>(caller.size()), 0, 1, 0),
            DEC_OK);
  Output out;
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  out.width = w;
  out.height = h;
  std::vector<uint8_t> picture(640 * 240, kFill);
  ASSERT_EQ(GetFrame(d.get(), picture.data(), static_cast<uint32_t>(picture.size())), DEC_OK);
  out.pictures.push_back(picture);

  std::vector<uint8_t> big(3145728);
  EXPECT_EQ(SetBytes(d.get(), big.data(), static_cast<uint32_t>(big.size()), 0, 0, 0),
            DEC_ERR_INPUT_TOO_LARGE);
  std::fill(caller.begin(), caller.end(), 0xFF);
  Drain(d.get(), reference::kYuy2, &out);
  EXPECT_TRUE(out.failures.empty());
  // The parser keeps the last access unit back until more input arrives.
  EXPECT_GE(out.pictures.size(), ref.display_order.size() - 1);
  ExpectPictures(out, ref.display_order, ref.display_order.size() - 1, reference::kYuy2);

  // Borrowed bytes that no decode has consumed yet go into the decoder's own
  // copy before the refusal: the caller may overwrite its buffer, and they
  // are still decoded, from that copy.
  Decoder e = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  std::vector<uint8_t> again = reference::ReadFile(kVideoDir + file);
  ASSERT_EQ(SetBytes(e.get(), again.data(), static_cast<uint32_t>(again.size()), 0, 1, 0), DEC_OK);
  ASSERT_EQ(GetFrameInfo(e.get(), &w, &h, &f), DEC_OK);
  big.push_back(0);
  EXPECT_EQ(SetBytes(e.get(), big.data(), static_cast<uint32_t>(big.size()), 0, 0, 0),
            DEC_ERR_INPUT_TOO_LARGE);
  std::fill(again.begin(), again.end(), 0xFF);
  Output kept;
  kept.width = w;
  kept.height = h;
  Drain(e.get(), reference::kYuy2, &kept);
  EXPECT_TRUE(kept.failures.empty());
  ExpectPictures(kept, ref.display_order, ref.display_order.size() - 1, reference::kYuy2);
}

// --- Output description -------------------------------------------------

TEST(GetFrame, BufferRules) {
  const reference::Stream& ref = Reference("baseline_320x240_10f.h264");
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  std::vector<uint8_t> buffer(4 << 20);
  EXPECT_EQ(GetFrame(d.get(), nullptr, 100), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), 0), DEC_ERR_BAD_PARAMS);
  std::vector<uint8_t> au(ref.access_units[0]);
  ASSERT_EQ(SetBytes(d.get(), au.data(), static_cast<uint32_t>(au.size()), 0, 0, 1), DEC_OK);
  // No picture size known yet, whatever the buffer.
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), static_cast<uint32_t>(buffer.size())),
            DEC_ERR_BUFFER_SIZE);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(f, FRAME_FORMAT_YUV420);
  const uint32_t need = 640 * 240;
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), need - 1), DEC_ERR_BUFFER_SIZE);
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), need), DEC_OK);
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), need), DEC_ERR_NOT_ENOUGH_DATA);
}

// Pitches are the row bytes raised to a multiple of 8; bytes past a row's
// pixels stay untouched.
TEST(GetFrame, PitchOfOddWidths) {
  struct Case {
    const char* file;
    int32_t format;
    uint32_t pitch;
    int height;
  } cases[] = {
      {"mpeg4_641x481_4f.m4v", OUT_FORMAT_YUY2, 1288, 481},
      {"mpeg4_641x481_4f.m4v", OUT_FORMAT_GRAY, 648, 481},
      {"mpeg4_641x481_4f.m4v", OUT_FORMAT_RGB24, 1928, 481},
      {"crop_1366x768_3f.h264", OUT_FORMAT_GRAY, 1368, 768},
      {"crop_1366x768_3f.h264", OUT_FORMAT_YUY2, 2736, 768},
      {"crop_1366x768_3f.h264", OUT_FORMAT_BGR24, 4104, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " format " + std::to_string(c.format));
    const reference::Stream& ref = Reference(c.file);
    Decoder d = Make(IsH264(c.file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, c.format);
    std::vector<uint8_t> au(ref.access_units[0]);
    ASSERT_EQ(SetBytes(d.get(), au.data(), static_cast<uint32_t>(au.size()), 1, 0, 1), DEC_OK);
    int32_t w, h, f;
    ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
    uint32_t need = c.pitch * c.height;
    std::vector<uint8_t> buffer(need, kFill);
    EXPECT_EQ(GetFrame(d.get(), buffer.data(), need - 1), DEC_ERR_BUFFER_SIZE);
    ASSERT_EQ(GetFrame(d.get(), buffer.data(), need), DEC_OK);
    uint32_t row_bytes = c.format == OUT_FORMAT_GRAY   ? w
                         : c.format == OUT_FORMAT_YUY2 ? 4 * ((w + 1) / 2)
                                                       : 3 * w;
    for (int r = 0; r < c.height; ++r) {
      for (uint32_t x = row_bytes; x < c.pitch; ++x)
        ASSERT_EQ(buffer[r * c.pitch + x], kFill) << "row " << r;
    }
  }
}

// Automatic output: grey for a grey stream, YUY2 for the others.
TEST(GetFrame, AutomaticFormat) {
  struct Case {
    const char* file;
    Format expected;
  } cases[] = {{"mono_320x240_8f.h264", reference::kGray},
               {"baseline_320x240_10f.h264", reference::kYuy2},
               {"mpeg4_simple_320x240_10f.m4v", reference::kYuy2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const reference::Stream& ref = Reference(c.file);
    for (int32_t automatic : {0, 5, -1}) {
      Decoder d = Make(IsH264(c.file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, automatic);
      Output out = DecodeFrameMode(d.get(), ref, c.expected);
      EXPECT_TRUE(out.failures.empty());
      ExpectPictures(out, ref.decode_order, ref.decode_order.size(), c.expected);
    }
  }
}

// --- Initialisation -----------------------------------------------------

// Without a sequence parameter set the stream information stays unknown; an
// SPS that comes later in the same stream is read when it comes. What came
// before it cannot be decoded and goes; the stream decodes from there.
TEST(GetFrameInfo, SpsThatComesLaterIsRead) {
  const reference::Stream& ref = Reference("baseline_320x240_10f.h264");
  std::vector<uint8_t> file = reference::ReadFile(kVideoDir + "baseline_320x240_10f.h264");
  std::vector<uint8_t> p_picture(ref.access_units[1]);
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  int32_t w = 1, h = 1, f = 1;
  ASSERT_EQ(SetBytes(d.get(), p_picture.data(), static_cast<uint32_t>(p_picture.size()), 1, 1, 0),
            DEC_OK);
  EXPECT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_ERR_NOT_ENOUGH_DATA);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(f, 0);
  std::vector<uint8_t> buffer(640 * 240);
  EXPECT_EQ(GetFrame(d.get(), buffer.data(), static_cast<uint32_t>(buffer.size())),
            DEC_ERR_BUFFER_SIZE);
  ASSERT_EQ(SetBytes(d.get(), file.data(), static_cast<uint32_t>(file.size()), 1, 0, 0), DEC_OK);
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  Output out;
  Drain(d.get(), reference::kYuy2, &out);
  EXPECT_TRUE(out.failures.empty());
  // The parser keeps the last access unit back until more input arrives.
  ExpectPictures(out, ref.display_order, ref.display_order.size() - 1, reference::kYuy2);
}

// Bytes without any start code: more data needed, and no decoder is ready,
// so GetFrame decodes nothing.
TEST(GetFrameInfo, NoStartCode) {
  std::vector<uint8_t> noise(5000, 0xFF);
  for (int32_t type : {DEC_TYPE_H264, DEC_TYPE_MPEG4}) {
    SCOPED_TRACE(type);
    const char* file =
        type == DEC_TYPE_H264 ? "baseline_320x240_10f.h264" : "mpeg4_simple_320x240_10f.m4v";
    const reference::Stream& ref = Reference(file);
    Decoder d = Make(type, OUT_FORMAT_GRAY);
    // A first stream sets up the output description for 320x240 grey.
    Output first = DecodeFrameMode(d.get(), ref, reference::kGray);
    ASSERT_FALSE(first.pictures.empty());
    ASSERT_EQ(SetBytes(d.get(), noise.data(), static_cast<uint32_t>(noise.size()), 0, 1, 0),
              DEC_OK);
    int32_t w, h, f;
    EXPECT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_ERR_NOT_ENOUGH_DATA);
    ASSERT_EQ(SetBytes(d.get(), noise.data(), static_cast<uint32_t>(noise.size()), 0, 0, 0),
              DEC_OK);
    std::vector<uint8_t> buffer(320 * 240);
    EXPECT_EQ(GetFrame(d.get(), buffer.data(), 320 * 240), DEC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GetFrame(d.get(), buffer.data(), 320 * 240 - 1), DEC_ERR_BUFFER_SIZE);
  }
}

// An MPEG-4 stream whose first layer header is missing gives no size.
TEST(GetFrameInfo, Mpeg4WithoutLayerHeader) {
  std::vector<uint8_t> file = reference::ReadFile(kVideoDir + "mpeg4_simple_320x240_10f.m4v");
  // Cut everything before the first picture start code (00 00 01 B6).
  size_t vop = 0;
  for (size_t i = 0; i + 4 < file.size(); ++i) {
    if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0xB6) {
      vop = i;
      break;
    }
  }
  ASSERT_GT(vop, 0u);
  Decoder d = Make(DEC_TYPE_MPEG4, OUT_FORMAT_YUY2);
  ASSERT_EQ(SetBytes(d.get(), file.data() + vop, static_cast<uint32_t>(file.size() - vop), 0, 1, 0),
            DEC_OK);
  int32_t w, h, f;
  EXPECT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(w, 0);
}

// A new stream with another picture size sets the output up again.
TEST(GetFrameInfo, NewStreamNewSize) {
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_RGB24);
  const char* files[] = {"baseline_320x240_10f.h264", "crop_1366x768_3f.h264",
                         "size_176x144_4f.h264"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const reference::Stream& ref = Reference(file);
    std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + file);
    // Twice: stream mode gives held pictures out only as more input arrives.
    Output out;
    for (int32_t new_stream : {1, 0}) {
      ASSERT_EQ(
          SetBytes(d.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, new_stream, 0),
          DEC_OK);
      Drain(d.get(), reference::kRgb24, &out);
    }
    EXPECT_EQ(out.width, ref.display_order[0].width);
    EXPECT_EQ(out.height, ref.display_order[0].height);
    EXPECT_TRUE(out.failures.empty());
    ASSERT_FALSE(out.pictures.empty());
    ExpectPictures(out, ref.display_order, std::min(out.pictures.size(), ref.display_order.size()),
                   reference::kRgb24);
  }
}

// A size change inside a stream, without a new stream: GetFrameInfo answers
// with the size it reported until GetFrame reaches the first picture of the
// new size. That GetFrame writes nothing and answers DEC_ERR_NOT_INITIALIZED,
// as every GetFrame does until GetFrameInfo has reported the new size; then
// GetFrame gives that picture and the ones after it.
TEST(GetFrameInfo, SizeChangeInsideAStream) {
  const reference::Stream& a = Reference("baseline_320x240_10f.h264");
  const reference::Stream& b = Reference("size_176x144_4f.h264");
  std::vector<uint8_t> first = reference::ReadFile(kVideoDir + "baseline_320x240_10f.h264");
  std::vector<uint8_t> second = reference::ReadFile(kVideoDir + "size_176x144_4f.h264");
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  ASSERT_EQ(SetBytes(d.get(), first.data(), static_cast<uint32_t>(first.size()), 1, 1, 0), DEC_OK);
  Output out;
  Drain(d.get(), reference::kYuy2, &out);
  ASSERT_EQ(out.width, 320);
  ASSERT_EQ(out.pictures.size(), a.display_order.size() - 1);

  // The second stream, then the first again, which gives the second's last
  // pictures out.
  std::vector<uint8_t> both(second);
  both.insert(both.end(), first.begin(), first.end());
  ASSERT_EQ(SetBytes(d.get(), both.data(), static_cast<uint32_t>(both.size()), 1, 0, 0), DEC_OK);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  const size_t old_size = reference::Pitch(reference::kYuy2, 320) * 240;
  std::vector<uint8_t> picture(old_size, kFill);
  ASSERT_EQ(GetFrame(d.get(), picture.data(), static_cast<uint32_t>(old_size)), DEC_OK);
  out.pictures.push_back(picture);
  ExpectPictures(out, a.display_order, a.display_order.size(), reference::kYuy2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint8_t> untouched(old_size, kFill);
    EXPECT_EQ(GetFrame(d.get(), untouched.data(), static_cast<uint32_t>(old_size)),
              DEC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(untouched, std::vector<uint8_t>(old_size, kFill));
  }
  ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 144);
  EXPECT_EQ(f, FRAME_FORMAT_YUV420);
  Output next;
  next.width = w;
  next.height = h;
  Drain(d.get(), reference::kYuy2, &next);
  // Every picture of the second stream, up to the first of the third.
  EXPECT_EQ(next.failures, std::vector<int32_t>{DEC_ERR_NOT_INITIALIZED});
  EXPECT_EQ(next.pictures.size(), b.display_order.size());
  ExpectPictures(next, b.display_order, b.display_order.size(), reference::kYuy2);
}

// Pictures with samples wider than 8 bits pass no conversion: the stream
// information is reported, and no picture comes out in any format.
TEST(GetFrame, TenBitPicturesAreDropped) {
  std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + "high10_320x240_4f.h264");
  for (int32_t format :
       std::initializer_list<int32_t>{OUT_FORMAT_GRAY, OUT_FORMAT_YUY2, OUT_FORMAT_RGB24, 0}) {
    for (int frame_mode : {0, 1}) {
      SCOPED_TRACE(std::to_string(format) + (frame_mode ? " frame" : " stream"));
      Decoder d = Make(DEC_TYPE_H264, format);
      Output out;
      for (int copy = 0; copy < 2; ++copy) {
        ASSERT_EQ(
            SetBytes(d.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 0, frame_mode),
            DEC_OK);
        Drain(d.get(), format == OUT_FORMAT_GRAY ? reference::kGray : reference::kRgb24, &out);
      }
      EXPECT_EQ(out.width, 320);
      EXPECT_EQ(out.height, 240);
      EXPECT_EQ(out.frame_format, FRAME_FORMAT_YUV420);
      EXPECT_TRUE(out.pictures.empty());
      EXPECT_TRUE(out.failures.empty());
    }
  }
}

// A long stream whose pictures are all dropped must not pile up input: each
// GetFrame answers "more data" only once the input is used up.
TEST(GetFrame, DroppedPicturesDoNotStallTheStream) {
  std::vector<uint8_t> file = reference::ReadFile(kVideoDir + "high444_320x240_8f.h264");
  std::vector<uint8_t> chunk;
  while (chunk.size() < 256 * 1024)
    chunk.insert(chunk.end(), file.begin(), file.end());
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_YUY2);
  Output out;
  for (int i = 0; i < 16; ++i) {  // 4 MiB in all, more than the input bound
    ASSERT_EQ(SetBytes(d.get(), chunk.data(), static_cast<uint32_t>(chunk.size()), 0, i == 0, 0),
              DEC_OK)
        << "call " << i;
    Drain(d.get(), reference::kYuy2, &out);
  }
  EXPECT_TRUE(out.pictures.empty());
  EXPECT_TRUE(out.failures.empty());
}

// --- Frame mode and stream mode with B-frames ----------------------------

// Frame mode gives each picture as soon as its access unit is decoded
// (decode order), draining without ending the stream, so the references
// survive and every later picture still decodes bit-exact.
TEST(FrameMode, BFramesOnePicturePerAccessUnit) {
  for (const char* file : {"main_bframes_320x240_16f.h264", "mpeg4_bframes_320x240_16f.m4v",
                           "high_8x8dct_320x240_10f.h264"}) {
    SCOPED_TRACE(file);
    const reference::Stream& ref = Reference(file);
    std::vector<int> decode_indices;
    for (const auto& p : ref.display_order)
      decode_indices.push_back(p.decode_index);
    ASSERT_FALSE(std::is_sorted(decode_indices.begin(), decode_indices.end()))
        << "fixture has no reordering";
    for (int threads : {1, 4}) {
      Decoder d = Make(IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, OUT_FORMAT_YUY2, threads);
      Output out;
      size_t picture = 0;
      for (const auto& au : ref.access_units) {
        std::vector<uint8_t> copy(au);
        ASSERT_EQ(SetBytes(d.get(), copy.data(), static_cast<uint32_t>(copy.size()), 0, 0, 1),
                  DEC_OK);
        size_t before = out.pictures.size();
        Drain(d.get(), reference::kYuy2, &out);
        // One picture for every access unit that carries one, right away.
        while (picture < ref.decode_order.size() &&
               ref.decode_order[picture].decode_index <
                   static_cast<int>(&au - ref.access_units.data()) + 1)
          ++picture;
        EXPECT_EQ(out.pictures.size(), picture)
            << "after access unit " << (&au - &ref.access_units[0]);
        EXPECT_LE(out.pictures.size() - before, 1u);
      }
      EXPECT_TRUE(out.failures.empty());
      ExpectPictures(out, ref.decode_order, ref.decode_order.size(), reference::kYuy2);
    }
  }
}

// Several pictures in one frame-mode call come out one per GetFrame; the
// last one through the drain. Draining ends with the next SetBytes.
TEST(FrameMode, ManyPicturesInOneCall) {
  const char* file = "main_bframes_320x240_16f.h264";
  const reference::Stream& ref = Reference(file);
  std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + file);
  Decoder d = Make(DEC_TYPE_H264, OUT_FORMAT_GRAY);
  size_t half = 0;
  for (size_t i = 0; i < 8; ++i)
    half += ref.access_units[i].size();
  ASSERT_EQ(SetBytes(d.get(), bytes.data(), static_cast<uint32_t>(half), 0, 0, 1), DEC_OK);
  Output out;
  Drain(d.get(), reference::kGray, &out);
  EXPECT_EQ(out.pictures.size(), 8u);
  ASSERT_EQ(
      SetBytes(d.get(), bytes.data() + half, static_cast<uint32_t>(bytes.size() - half), 0, 0, 1),
      DEC_OK);
  Drain(d.get(), reference::kGray, &out);
  EXPECT_TRUE(out.failures.empty());
  EXPECT_EQ(out.pictures.size(), ref.decode_order.size());
  ExpectPictures(out, ref.decode_order, ref.decode_order.size(), reference::kGray);
}

// Stream mode with frame threads: pictures come out in display order, those
// held back only as more input arrives, and none is lost.
TEST(StreamMode, BFramesWithThreads) {
  for (const char* file : {"main_bframes_320x240_16f.h264", "high_8x8dct_320x240_10f.h264",
                           "mpeg4_bframes_320x240_16f.m4v"}) {
    SCOPED_TRACE(file);
    const reference::Stream& ref = Reference(file);
    std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + file);
    for (int threads : {1, 4, 0}) {
      Decoder d = Make(IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, OUT_FORMAT_YUY2, threads);
      Output once = DecodeStreamMode(d.get(), bytes, reference::kYuy2, 1, 1500);
      EXPECT_LT(once.pictures.size(), ref.display_order.size());
      // Without input, nothing more comes out.
      std::vector<uint8_t> buffer(640 * 240);
      EXPECT_EQ(GetFrame(d.get(), buffer.data(), 640 * 240), DEC_ERR_NOT_ENOUGH_DATA);

      Decoder d3 = Make(IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, OUT_FORMAT_YUY2, threads);
      Output out = DecodeStreamMode(d3.get(), bytes, reference::kYuy2, 3, 1500);
      EXPECT_TRUE(out.failures.empty());
      ExpectPictures(out, ref.display_order, ref.display_order.size(), reference::kYuy2);
    }
  }
}

// Between two pictures of a stream the decoder already works on the next
// one; whatever the caller does meanwhile must act as if it had not: a new
// output format applies to the next picture, a buffer too small gives that
// picture up to no one, the stream information stays, and a new stream
// drops what was decoded of the old one. Bytes are lent: the caller changes
// them only at its next SetBytes.
TEST(StreamMode, CallsBetweenPicturesTakeEffectInOrder) {
  const Format formats[] = {reference::kYuy2, reference::kRgb24, reference::kGray,
                            reference::kBgr24};
  for (const char* file : {"main_bframes_320x240_16f.h264", "mpeg4_bframes_320x240_16f.m4v"}) {
    const reference::Stream& ref = Reference(file);
    const std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + file);
    const int32_t type = IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(file) + " threads " + std::to_string(threads));
      Decoder d = Make(type, OUT_FORMAT_YUY2, threads);
      std::vector<uint8_t> lent(1500);
      std::vector<std::vector<uint8_t>> pictures;
      std::vector<Format> used;
      int32_t w = 0, h = 0, f = 0;
      for (int copy = 0; copy < 3; ++copy) {
        for (size_t pos = 0; pos < bytes.size(); pos += lent.size()) {
          const size_t n = std::min(lent.size(), bytes.size() - pos);
          std::fill(lent.begin(), lent.end(), 0xEE);
          std::memcpy(lent.data(), bytes.data() + pos, n);
          ASSERT_EQ(SetBytes(d.get(), lent.data(), static_cast<uint32_t>(n), 0,
                             copy == 0 && pos == 0 ? 1 : 0, 0),
                    DEC_OK);
          if (w == 0 && GetFrameInfo(d.get(), &w, &h, &f) != DEC_OK)
            continue;
          for (;;) {
            const Format format = formats[pictures.size() % 4];
            std::vector<uint8_t> picture(reference::Pitch(format, w) * h, kFill);
            const int32_t s =
                GetFrame(d.get(), picture.data(), static_cast<uint32_t>(picture.size()));
            if (s == DEC_ERR_NOT_ENOUGH_DATA)
              break;
            ASSERT_EQ(s, DEC_OK);
            pictures.push_back(std::move(picture));
            used.push_back(format);
            // The next picture's format, a refused call, and a question.
            DecoderParams params{};
            params.output_format = formats[pictures.size() % 4];
            params.threads = threads;
            ASSERT_EQ(SetParams(d.get(), &params), DEC_OK);
            std::vector<uint8_t> small(reference::Pitch(formats[pictures.size() % 4], w) * h - 1);
            EXPECT_EQ(GetFrame(d.get(), small.data(), static_cast<uint32_t>(small.size())),
                      DEC_ERR_BUFFER_SIZE);
            int32_t w2 = 0, h2 = 0, f2 = 0;
            EXPECT_EQ(GetFrameInfo(d.get(), &w2, &h2, &f2), DEC_OK);
            EXPECT_EQ(w2 * 10000 + h2, w * 10000 + h);
          }
        }
      }
      const size_t n = ref.display_order.size();
      ASSERT_GE(pictures.size(), 2 * n);
      for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        Output one;
        one.pictures.push_back(pictures[i]);
        ExpectPictures(one, {ref.display_order[i % n]}, 1, used[i]);
      }

      // One picture into a stream, then a new one: its pictures start over.
      ASSERT_EQ(SetBytes(d.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0),
                DEC_OK);
      ASSERT_EQ(GetFrameInfo(d.get(), &w, &h, &f), DEC_OK);
      std::vector<uint8_t> picture(reference::Pitch(reference::kYuy2, w) * h);
      DecoderParams yuy2{};
      yuy2.output_format = OUT_FORMAT_YUY2;
      yuy2.threads = threads;
      ASSERT_EQ(SetParams(d.get(), &yuy2), DEC_OK);
      ASSERT_EQ(GetFrame(d.get(), picture.data(), static_cast<uint32_t>(picture.size())), DEC_OK);
      Output again;
      for (int32_t new_stream : {1, 0}) {
        ASSERT_EQ(
            SetBytes(d.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, new_stream, 0),
            DEC_OK);
        Drain(d.get(), reference::kYuy2, &again);
      }
      EXPECT_TRUE(again.failures.empty());
      ExpectPictures(again, ref.display_order, n, reference::kYuy2);
    }
  }
}

// Streams whose SPS does not bound their reordering (no bitstream
// restriction, or no VUI at all), as many encoders write them. libavcodec
// left to guess drops pictures here; stream mode must give every one out, in
// display order, holding back no more than the output process needs: the
// level's picture buffer, or nothing when the picture order cannot differ
// from the decoding order.
struct UnboundedCase {
  const char* file;
  int held;  // pictures held back for reordering at one thread
};

struct UnboundedRun {
  UnboundedCase stream;
  Format format;
  int threads;
};

std::vector<UnboundedRun> UnboundedRuns() {
  const UnboundedCase streams[] = {
      {"ibbb_norestriction_320x240_9f.h264", 7},   // level 1.3 at 320x240: 7 frames
      {"main_bframes_novui_320x240_16f.h264", 7},  // the same
      {"baseline_novui_320x240_10f.h264", 0},      // picture order type 2
  };
  std::vector<UnboundedRun> runs;
  for (const UnboundedCase& c : streams) {
    for (Format format :
         {reference::kGray, reference::kYuy2, reference::kRgb24, reference::kBgr24}) {
      for (int threads : {1, 8})
        runs.push_back({c, format, threads});
    }
  }
  return runs;
}

class StreamModeUnbounded : public ::testing::TestWithParam<UnboundedRun> {};

TEST_P(StreamModeUnbounded, EveryPictureInDisplayOrder) {
  const UnboundedRun& run = GetParam();
  const std::string name = run.stream.file;
  const reference::Stream& ref = Reference(name);
  const size_t n = ref.display_order.size();
  ASSERT_EQ(n, ref.access_units.size()) << "the reference decode dropped pictures";
  std::vector<uint8_t> bytes = reference::ReadFile(kVideoDir + name);
  Decoder d = Make(DEC_TYPE_H264, run.format, run.threads);

  // Once through: the pictures so far, in display order; held back are the
  // reordering depth, the pictures in flight on the decoding threads and the
  // last access unit, which the parser keeps until more input arrives.
  Output out = DecodeStreamMode(d.get(), bytes, run.format, 1, 1500);
  EXPECT_TRUE(out.failures.empty()) << "first failure " << out.failures.front();
  const size_t held = static_cast<size_t>(run.stream.held + run.threads - 1 + 1);
  if (run.threads == 1)
    EXPECT_EQ(out.pictures.size(), n > held ? n - held : 0);
  else
    EXPECT_GE(out.pictures.size() + held, n);
  ExpectPictures(out, ref.display_order, out.pictures.size(), run.format);

  // More of the stream, without a new stream: the held pictures follow as
  // pictures come in behind them (libavcodec does not give them all out at
  // the IDR picture that starts each copy).
  int copies = 1;
  for (; copies < 4 && out.pictures.size() < n; ++copies) {
    for (size_t pos = 0; pos < bytes.size(); pos += 1500) {
      size_t len = std::min<size_t>(1500, bytes.size() - pos);
      ASSERT_EQ(SetBytes(d.get(), bytes.data() + pos, static_cast<uint32_t>(len), 1, 0, 0), DEC_OK);
      Drain(d.get(), run.format, &out);
    }
  }
  EXPECT_TRUE(out.failures.empty());
  ASSERT_GE(out.pictures.size(), n);
  std::vector<reference::Picture> expected;
  for (int c = 0; c < copies; ++c)
    expected.insert(expected.end(), ref.display_order.begin(), ref.display_order.end());
  ExpectPictures(out, expected, out.pictures.size(), run.format);
}

std::string UnboundedName(const ::testing::TestParamInfo<UnboundedRun>& info) {
  std::string name = info.param.stream.file;
  name = name.substr(0, name.find('.'));
  static const char* kFormats[] = {"", "gray", "yuy2", "rgb24", "bgr24"};
  return name + "_" + kFormats[info.param.format] + "_threads" + std::to_string(info.param.threads);
}

INSTANTIATE_TEST_SUITE_P(NoReorderBound,
                         StreamModeUnbounded,
                         ::testing::ValuesIn(UnboundedRuns()),
                         UnboundedName);

// Decoders on different threads decode at once; their (re)initialisations
// take turns on the process-wide lock. Each must give what it gives alone.
TEST(Threads, DecodersOnSeveralThreads) {
  const char* files[] = {"main_bframes_320x240_16f.h264", "mpeg4_bframes_320x240_16f.m4v",
                         "high422_320x240_8f.h264", "slices4_320x240_8f.h264"};
  std::vector<const reference::Stream*> refs;
  for (const char* file : files)
    refs.push_back(&Reference(file));
  std::vector<Output> outputs(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < outputs.size(); ++t) {
    threads.emplace_back([&, t] {
      const char* file = files[t % 4];
      for (int round = 0; round < 3; ++round) {
        Decoder d = Make(IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, OUT_FORMAT_YUY2, 2);
        outputs[t] = DecodeFrameMode(d.get(), *refs[t % 4], reference::kYuy2);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (size_t t = 0; t < outputs.size(); ++t) {
    SCOPED_TRACE(files[t % 4]);
    EXPECT_TRUE(outputs[t].failures.empty());
    EXPECT_EQ(outputs[t].pictures.size(), refs[t % 4]->decode_order.size());
    ExpectPictures(outputs[t], refs[t % 4]->decode_order, refs[t % 4]->decode_order.size(),
                   reference::kYuy2);
  }
}

// --- Damaged input ------------------------------------------------------

// Truncated, corrupted and random streams give status codes, never a crash
// (the sanitizer build runs these too).
TEST(DamagedInput, OnlyStatusCodes) {
  std::mt19937 rng(1234);
  const char* files[] = {"main_bframes_320x240_16f.h264", "interlaced_tff_352x288_8f.h264",
                         "mono_320x240_8f.h264",          "mpeg4_bframes_320x240_16f.m4v",
                         "crop_641x481_444_4f.h264",      "ibbb_norestriction_320x240_9f.h264"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> clean = reference::ReadFile(kVideoDir + file);
    for (int variant = 0; variant < 5; ++variant) {
      std::vector<uint8_t> bytes(clean);
      if (variant < 2) {
        bytes.resize(bytes.size() * (variant + 1) / 3);
      } else if (variant < 4) {
        // Flip about one byte in 200 (variant 2 spares the headers).
        size_t from = variant == 2 ? 1000 : 0;
        for (size_t i = from; i < bytes.size(); ++i) {
          if (rng() % 200 == 0)
            bytes[i] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
      } else {
        // Noise rich in start codes. Kept short: a noise layer header may
        // announce pictures of up to 8191 x 8191.
        bytes.resize(3000);
        for (auto& b : bytes)
          b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng() % 4 == 0 ? 1 : rng());
      }
      for (int32_t format : {OUT_FORMAT_YUY2, OUT_FORMAT_RGB24}) {
        for (int frame_mode : {0, 1}) {
          Decoder d =
              Make(IsH264(file) ? DEC_TYPE_H264 : DEC_TYPE_MPEG4, format, frame_mode ? 1 : 2);
          Output out;
          std::vector<uint8_t> chunk;
          for (size_t pos = 0; pos < bytes.size(); pos += 2000) {
            chunk.assign(bytes.begin() + pos, bytes.begin() + std::min(bytes.size(), pos + 2000));
            ASSERT_EQ(SetBytes(d.get(), chunk.data(), static_cast<uint32_t>(chunk.size()), 0, 0,
                               frame_mode),
                      DEC_OK);
            Drain(d.get(), static_cast<Format>(format), &out);
          }
          for (int32_t s : out.failures)
            EXPECT_TRUE(s == DEC_ERR_NOT_INITIALIZED || s == DEC_ERR_BUFFER_SIZE) << s;
        }
      }
    }
  }
}

}  // namespace
