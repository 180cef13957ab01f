// The parts of the software back end below its exports: the status mapping,
// the second-generation view, the output description and the header readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_software/dec_ipp.h"
#include "backend_software/kit/media_data.h"
#include "backend_software/kit/stream_headers.h"
#include "backend_software/kit/video_data.h"
#include "support/reference_decode.h"

namespace {

struct StatusCase {
  int32_t kit;
  int32_t expected;
};

class MapKitStatusTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MapKitStatusTable, Maps) {
  EXPECT_EQ(decoder_ipp::MapKitStatus(GetParam().kit), GetParam().expected);
}

// Every status of the kit's list, and values outside it.
INSTANTIATE_TEST_SUITE_P(
    AllCodes,
    MapKitStatusTable,
    ::testing::Values(StatusCase{kit::kOk, DEC_OK},
                      StatusCase{kit::kWrnKit1, DEC_WRN_KIT_1},
                      StatusCase{kit::kWrnKit2, DEC_WRN_KIT_2},
                      StatusCase{kit::kWrnKit3, DEC_WRN_KIT_3},
                      StatusCase{kit::kErrFailed, DEC_ERR_FAILED},
                      StatusCase{kit::kErrNotInitialized, DEC_ERR_NOT_INITIALIZED},
                      StatusCase{kit::kErrNotEnoughData, DEC_ERR_NOT_ENOUGH_DATA},
                      StatusCase{kit::kErrTimeout, DEC_ERR_TIMEOUT},
                      StatusCase{kit::kErrInit, DEC_ERR_INIT_FAILED},
                      StatusCase{kit::kErrSyncCodeNotFound, DEC_ERR_NO_SYNC_CODE},
                      StatusCase{kit::kErrNotEnoughBuffer, DEC_ERR_BUFFER_SIZE},
                      StatusCase{kit::kErrEndOfStream, DEC_ERR_END_OF_STREAM},
                      StatusCase{kit::kErrOpen, DEC_ERR_OPEN},
                      StatusCase{kit::kErrAlloc, DEC_ERR_ALLOC},
                      StatusCase{kit::kErrKit882, DEC_ERR_KIT_882},
                      StatusCase{kit::kErrInvalidStream, DEC_ERR_INVALID_STREAM},
                      StatusCase{kit::kErrUnsupported, DEC_ERR_INIT_FAILED},
                      StatusCase{kit::kErrNotImplemented, DEC_ERR_NOT_IMPLEMENTED},
                      StatusCase{kit::kErrInvalidParams, DEC_ERR_BAD_PARAMS},
                      // Outside the list: between and beside the
                      // known values, and a code of our own.
                      StatusCase{-995, DEC_ERR_UNKNOWN},
                      StatusCase{4, DEC_ERR_UNKNOWN},
                      StatusCase{-1, DEC_ERR_UNKNOWN},
                      StatusCase{DEC_ERR_INPUT_TOO_LARGE, DEC_ERR_UNKNOWN}));

TEST(DecIPP, SecondGenerationView) {
  for (int32_t type : {DEC_TYPE_H264, DEC_TYPE_MPEG4}) {
    decoder_ipp::DecIPP decoder(type);
    decoders_base::DecoderBase2& view = decoder;
    EXPECT_EQ(view.GetDecType2(), type);
    int dummy = 0;
    EXPECT_EQ(view.SetParser2(&dummy), DEC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(view.GetFrame2(&dummy), DEC_ERR_NOT_IMPLEMENTED);
    DecoderParams params{};
    EXPECT_EQ(view.SetParams2(&params), DEC_OK);
    EXPECT_EQ(decoder.SetParams(nullptr), DEC_ERR_NULL_HANDLE);
  }
}

// SetParams2 sets the output format just as SetParams does: grey needs
// w x h bytes, YUY2 twice that.
TEST(DecIPP, SetParams2ChoosesTheOutput) {
  std::vector<uint8_t> file =
      reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_simple_320x240_10f.m4v");
  for (int32_t format : {OUT_FORMAT_GRAY, OUT_FORMAT_YUY2}) {
    decoder_ipp::DecIPP decoder(DEC_TYPE_MPEG4);
    DecoderParams params{};
    params.output_format = format;
    ASSERT_EQ(decoder.SetParams2(&params), DEC_OK);
    ASSERT_EQ(decoder.SetBytes(file.data(), static_cast<uint32_t>(file.size()), 0, 1, 1), DEC_OK);
    int32_t w, h, f;
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    uint32_t need = 320 * 240 * (format == OUT_FORMAT_GRAY ? 1 : 2);
    std::vector<uint8_t> buffer(2 * need);
    EXPECT_EQ(decoder.GetFrame(buffer.data(), need - 1), DEC_ERR_BUFFER_SIZE);
    EXPECT_EQ(decoder.GetFrame(buffer.data(), need), DEC_OK);
  }
}

struct PitchCase {
  int width;
  int height;
  kit::ColorFormat format;
  ptrdiff_t pitch;
  size_t size;
};

class OutputDescription : public ::testing::TestWithParam<PitchCase> {};

TEST_P(OutputDescription, PitchIsRowBytesRaisedToEight) {
  const PitchCase& c = GetParam();
  kit::VideoData out;
  out.SetAlignment(8);
  ASSERT_EQ(out.Init(c.width, c.height, c.format, 0), kit::kOk);
  EXPECT_EQ(out.pitch(), c.pitch);
  EXPECT_EQ(out.plane_size(), c.size);
  std::vector<uint8_t> buffer(c.size);
  EXPECT_EQ(out.SetBufferPointer(buffer.data(), c.size - 1), kit::kErrNotEnoughBuffer);
  EXPECT_EQ(out.SetBufferPointer(buffer.data(), c.size), kit::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    OutputDescription,
    ::testing::Values(PitchCase{1920, 1080, kit::ColorFormat::kGray, 1920, 2073600},
                      PitchCase{1920, 1080, kit::ColorFormat::kYuy2, 3840, 4147200},
                      PitchCase{1920, 1080, kit::ColorFormat::kRgb24, 5760, 6220800},
                      PitchCase{1920, 1080, kit::ColorFormat::kBgr24, 5760, 6220800},
                      PitchCase{1366, 768, kit::ColorFormat::kGray, 1368, 1050624},
                      PitchCase{1366, 768, kit::ColorFormat::kYuy2, 2736, 2101248},
                      PitchCase{1366, 768, kit::ColorFormat::kRgb24, 4104, 3151872},
                      PitchCase{641, 481, kit::ColorFormat::kYuy2, 1288, 1288 * 481},
                      PitchCase{1, 1, kit::ColorFormat::kYuy2, 8, 8}));

// A failed set-up keeps the planes of the one before.
TEST(VideoData, FailedInitKeepsEarlierPlanes) {
  kit::VideoData out;
  out.SetAlignment(8);
  ASSERT_EQ(out.Init(320, 240, kit::ColorFormat::kGray, 0), kit::kOk);
  out.Reset();
  out.SetAlignment(8);
  EXPECT_NE(out.Init(0, 0, kit::ColorFormat::kYuy2, 0), kit::kOk);
  EXPECT_EQ(out.format(), kit::ColorFormat::kGray);
  EXPECT_EQ(out.plane_size(), 320u * 240u);
  kit::VideoData empty;
  uint8_t byte = 0;
  EXPECT_EQ(empty.SetBufferPointer(&byte, 1), kit::kErrNotEnoughBuffer);
}

TEST(MediaData, ConsumesWithinItsData) {
  uint8_t bytes[10] = {};
  kit::MediaData view;
  view.SetBufferPointer(bytes, 10);
  EXPECT_EQ(view.GetDataSize(), 0u);
  view.SetDataSize(20);
  EXPECT_EQ(view.GetDataSize(), 10u);
  view.MoveDataPointer(4);
  EXPECT_EQ(view.GetDataPointer(), bytes + 4);
  EXPECT_EQ(view.GetDataSize(), 6u);
  view.MoveDataPointer(100);
  EXPECT_EQ(view.GetDataSize(), 0u);
  view.Reset();
  EXPECT_EQ(view.GetDataPointer(), bytes);
}

TEST(StreamHeaders, FindStartCode) {
  const uint8_t a[] = {0, 0, 1, 7, 0, 0, 0, 1, 8, 0, 0};
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 0), 3u);
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 3), 8u);
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 8), sizeof(a));
  const uint8_t b[] = {0, 0};
  EXPECT_EQ(kit::FindStartCode(b, sizeof(b), 0), sizeof(b));
  EXPECT_EQ(kit::FindStartCode(b, 0, 0), 0u);
}

struct SpsCase {
  const char* file;
  int width;
  int height;
  int chroma;
};

class SpsOfFixtures : public ::testing::TestWithParam<SpsCase> {};

// The first SPS of each fixture: size after cropping and chroma format.
TEST_P(SpsOfFixtures, SizeAndChroma) {
  std::vector<uint8_t> file =
      reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/" + GetParam().file);
  size_t pos = kit::FindStartCode(file.data(), file.size(), 0);
  bool found = false;
  while (pos < file.size()) {
    size_t next = kit::FindStartCode(file.data(), file.size(), pos);
    if ((file[pos] & 0x1f) == 7) {
      kit::H264Sps sps;
      ASSERT_TRUE(kit::ParseH264Sps(file.data() + pos, next - pos, &sps));
      EXPECT_EQ(sps.width, GetParam().width);
      EXPECT_EQ(sps.height, GetParam().height);
      EXPECT_EQ(sps.chroma_format_idc, GetParam().chroma);
      found = true;
      break;
    }
    pos = next;
  }
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         SpsOfFixtures,
                         ::testing::Values(SpsCase{"baseline_320x240_10f.h264", 320, 240, 1},
                                           SpsCase{"high422_320x240_8f.h264", 320, 240, 2},
                                           SpsCase{"high444_320x240_8f.h264", 320, 240, 3},
                                           SpsCase{"mono_320x240_8f.h264", 320, 240, 0},
                                           SpsCase{"interlaced_tff_352x288_8f.h264", 352, 288, 1},
                                           SpsCase{"crop_641x481_444_4f.h264", 641, 481, 3},
                                           SpsCase{"crop_641x481_mono_4f.h264", 641, 481, 0},
                                           SpsCase{"crop_1366x768_3f.h264", 1366, 768, 1}));

TEST(StreamHeaders, RejectsDamagedSps) {
  const uint8_t not_sps[] = {0x68, 0xee, 0x3c, 0x80};
  kit::H264Sps sps;
  EXPECT_FALSE(kit::ParseH264Sps(not_sps, sizeof(not_sps), &sps));
  const uint8_t truncated[] = {0x67, 0x64, 0x00};
  EXPECT_FALSE(kit::ParseH264Sps(truncated, sizeof(truncated), &sps));
  // Frame cropping larger than the picture.
  const uint8_t over_crop[] = {0x67, 0x42, 0x00, 0x1e, 0xfb, 0xe2, 0x7c};
  EXPECT_FALSE(kit::ParseH264Sps(over_crop, sizeof(over_crop), &sps));
  // The same with a crop that fits: 16x16 less 2 columns on the left.
  const uint8_t fits[] = {0x67, 0x42, 0x00, 0x1e, 0xfb, 0xeb, 0xc0};
  ASSERT_TRUE(kit::ParseH264Sps(fits, sizeof(fits), &sps));
  EXPECT_EQ(sps.width, 14);
  EXPECT_EQ(sps.height, 16);
  EXPECT_EQ(sps.crop_left, 2);
}

TEST(StreamHeaders, Mpeg4LayerSize) {
  std::vector<uint8_t> file =
      reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_641x481_4f.m4v");
  for (size_t pos = kit::FindStartCode(file.data(), file.size(), 0); pos < file.size();
       pos = kit::FindStartCode(file.data(), file.size(), pos)) {
    if (file[pos] >= 0x20 && file[pos] <= 0x2f) {
      kit::Mpeg4Vol vol;
      ASSERT_TRUE(kit::ParseMpeg4Vol(file.data() + pos + 1, file.size() - pos - 1, &vol));
      EXPECT_EQ(vol.width, 641);
      EXPECT_EQ(vol.height, 481);
      EXPECT_FALSE(kit::ParseMpeg4Vol(file.data() + pos + 1, 4, &vol));
      return;
    }
  }
  FAIL() << "no video object layer header";
}

}  // namespace
