// The software back end through its exports, on the committed fixtures,
// against a plain libavcodec decode of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qellumo2/decoder_api.h"
#include "support/reference_decode.h"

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
    it = cache.emplace(name, reference::Decode(reference::ReadFile(kVideoDir + name), IsH264(name),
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
Output DecodeStreamMode(void* d, const std::vector<uint8_t>& bytes, Format format, int copies,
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
void ExpectPictures(const Output& out, const std::vector<reference::Picture>& expected,
                    size_t count, Format format) {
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
    for (Format format : {reference::kGray, reference::kYuy2, reference::kRgb24,
                          reference::kBgr24}) {
      cases.push_back({f, format, false});
      cases.push_back({f, format, true});
    }
  }
  return cases;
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
  Output out = c.frame_mode
                   ? DecodeFrameMode(d.get(), ref, c.format)
                   : DecodeStreamMode(d.get(), reference::ReadFile(kVideoDir + name), c.format, 2,
                                      4096);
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

}  // namespace
