// The parts of the software back end below its exports: the status mapping,
// the second-generation view, the output description and the header readers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "backend_software/dec_ipp.h"
#include "backend_software/kit/media_data.h"
#include "backend_software/kit/picture_pool.h"
#include "backend_software/kit/stream_headers.h"
#include "backend_software/kit/video_data.h"
#include "support/reference_decode.h"

namespace {

// A kit status, and the decoder status MapKitStatus must return for it.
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

// Each decoder type is reached through its DecoderBase2 reference. GetDecType2 gives back the type
// the decoder was built with. The two unimplemented calls report DEC_ERR_NOT_IMPLEMENTED whatever
// pointer they get. SetParams2 accepts zeroed params, while SetParams refuses a null pointer.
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
    // The whole file is handed over in one call before the frame size is asked for.
    ASSERT_EQ(decoder.SetBytes(file.data(), static_cast<uint32_t>(file.size()), 0, 1, 1), DEC_OK);
    int32_t w, h, f;
    ASSERT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    // 320x240 at one byte a pixel for grey and two for YUY2 is 76800 or 153600 bytes. The buffer
    // is twice that, so only the size passed decides the result.
    uint32_t need = 320 * 240 * (format == OUT_FORMAT_GRAY ? 1 : 2);
    std::vector<uint8_t> buffer(2 * need);
    // Exactly need bytes is the boundary: one byte fewer is refused.
    EXPECT_EQ(decoder.GetFrame(buffer.data(), need - 1), DEC_ERR_BUFFER_SIZE);
    EXPECT_EQ(decoder.GetFrame(buffer.data(), need), DEC_OK);
  }
}

// Width, height and format go in; the expected pitch and plane size (pitch times height) come out.
struct PitchCase {
  int width;
  int height;
  kit::ColorFormat format;
  ptrdiff_t pitch;
  size_t size;
};

class OutputDescription : public ::testing::TestWithParam<PitchCase> {};

// With alignment 8, the pitch is the row's bytes rounded up to a multiple of 8. SetBufferPointer
// takes a buffer only if it holds plane_size bytes.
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

// A 1366-wide grey row needs 1366 bytes, raised to 1368, and 1368 x 768 = 1050624. A 641-wide YUY2
// row is 321 pairs of 4 bytes, 1284, raised to 1288. A 1x1 YUY2 picture still needs one pair, 4
// bytes, raised to 8.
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
  // The test expects the 320x240 grey description to survive Reset as well as the failed zero-size
  // Init that follows it.
  out.Reset();
  out.SetAlignment(8);
  EXPECT_NE(out.Init(0, 0, kit::ColorFormat::kYuy2, 0), kit::kOk);
  EXPECT_EQ(out.format(), kit::ColorFormat::kGray);
  EXPECT_EQ(out.plane_size(), 320u * 240u);
  // A VideoData never initialised has no plane, so even a one-byte buffer is refused.
  kit::VideoData empty;
  uint8_t byte = 0;
  EXPECT_EQ(empty.SetBufferPointer(&byte, 1), kit::kErrNotEnoughBuffer);
}

// A view over 10 bytes starts with no data. SetDataSize clamps 20 to the buffer's 10, and
// MoveDataPointer(4) leaves 6. A move past the end leaves 0 rather than wrapping, and Reset puts
// the data pointer back at the buffer's start.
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

// FindStartCode returns the offset just after a 0 0 1 prefix found at or after the given position,
// or the length when none is left. In a, the first prefix gives 3 and the four-byte 0 0 0 1 gives
// 8. The trailing 0 0 is no start code, and a two-byte or empty buffer gives its own length.
TEST(StreamHeaders, FindStartCode) {
  const uint8_t a[] = {0, 0, 1, 7, 0, 0, 0, 1, 8, 0, 0};
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 0), 3u);
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 3), 8u);
  EXPECT_EQ(kit::FindStartCode(a, sizeof(a), 8), sizeof(a));
  const uint8_t b[] = {0, 0};
  EXPECT_EQ(kit::FindStartCode(b, sizeof(b), 0), sizeof(b));
  EXPECT_EQ(kit::FindStartCode(b, 0, 0), 0u);
}

// The expected cropped size and chroma_format_idc of a fixture's first SPS: 0 is monochrome, 1 is
// 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
struct SpsCase {
  const char* file;
  int width;
  int height;
  int chroma;
};

class SpsOfFixtures : public ::testing::TestWithParam<SpsCase> {};

// The first SPS of a fixture.
bool FirstSps(const char* name, kit::H264Sps* sps) {
  std::vector<uint8_t> file = reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/" + name);
  for (size_t pos = kit::FindStartCode(file.data(), file.size(), 0); pos < file.size();) {
    size_t next = kit::FindStartCode(file.data(), file.size(), pos);
    // The low five bits of the byte after a start code are the H.264 NAL unit type, and 7 marks an
    // SPS. The unit passed runs up to the offset FindStartCode returns for the next start code.
    if ((file[pos] & 0x1f) == 7)
      return kit::ParseH264Sps(file.data() + pos, next - pos, sps);
    pos = next;
  }
  // A fixture without an SPS makes the calling test fail at its ASSERT_TRUE.
  return false;
}

// The first SPS of each fixture: size after cropping and chroma format.
TEST_P(SpsOfFixtures, SizeAndChroma) {
  kit::H264Sps sps;
  ASSERT_TRUE(FirstSps(GetParam().file, &sps));
  EXPECT_EQ(sps.width, GetParam().width);
  EXPECT_EQ(sps.height, GetParam().height);
  EXPECT_EQ(sps.chroma_format_idc, GetParam().chroma);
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

// What the SPS says of reordering, and the depth the output process needs.
struct ReorderCase {
  const char* file;
  bool vui;
  bool restriction;
  int depth;
};

class ReorderOfFixtures : public ::testing::TestWithParam<ReorderCase> {};

// H264ReorderDepth is expected to use max_num_reorder_frames when the VUI has bitstream
// restrictions. Otherwise it takes the level's buffer from H264MaxDpbFrames, so a VUI without
// restrictions still gives 7.
TEST_P(ReorderOfFixtures, DepthFromSpsOrLevel) {
  kit::H264Sps sps;
  ASSERT_TRUE(FirstSps(GetParam().file, &sps));
  EXPECT_EQ(sps.vui_present, GetParam().vui);
  EXPECT_EQ(sps.bitstream_restriction, GetParam().restriction);
  EXPECT_EQ(kit::H264ReorderDepth(sps), GetParam().depth);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         ReorderOfFixtures,
                         ::testing::Values(
                             // Picture order type 2: the output order is the decoding order.
                             ReorderCase{"baseline_320x240_10f.h264", true, true, 0},
                             ReorderCase{"baseline_novui_320x240_10f.h264", false, false, 0},
                             // x264 gives max_num_reorder_frames.
                             ReorderCase{"main_bframes_320x240_16f.h264", true, true, 2},
                             ReorderCase{"interlaced_tff_352x288_8f.h264", true, true, 2},
                             // Without it, the level's buffer: 2376 macroblocks at level 1.3 hold
                             // 7 frames of 20 x 15.
                             ReorderCase{"main_bframes_novui_320x240_16f.h264", false, false, 7},
                             ReorderCase{"ibbb_norestriction_320x240_9f.h264", true, false, 7}));

TEST(StreamHeaders, LevelBufferSize) {
  struct Case {
    int profile;
    bool set3;
    int level;
    int width_mbs;
    int height_mbs;
    int frames;
  } cases[] = {
      {100, false, 40, 120, 68, 4},   // 1920x1088 at level 4: 32768 / 8160
      {100, false, 51, 120, 68, 16},  // 184320 / 8160 = 22, at most 16
      {66, true, 11, 11, 9, 4},       // level 1b: 396 / 99
      {100, true, 11, 11, 9, 9},      // level 1.1 in High profiles: 900 / 99
      {100, false, 30, 120, 68, 16},  // too large for its level: the level is wrong
      {100, false, 7, 20, 15, 16},    // unknown level
  };
  for (const Case& c : cases) {
    kit::H264Sps sps;
    sps.profile_idc = c.profile;
    sps.constraint_set3 = c.set3;
    sps.level_idc = c.level;
    sps.width_mbs = c.width_mbs;
    sps.height_mbs = c.height_mbs;
    // Streaming c.level names the failing case.
    EXPECT_EQ(kit::H264MaxDpbFrames(sps), c.frames) << c.level;
  }
}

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

// Frame cropping offsets near 2^32 whose 32-bit sum wraps to 16: a 48x16
// picture would have passed with a left offset of 2^32 - 2 pixels.
TEST(StreamHeaders, RejectsCropOffsetsThatWrap) {
  // Builds the SPS bit by bit. put writes the n low bits of value, most significant first, into
  // acc and appends a byte every 8 bits.
  std::vector<uint8_t> nal = {0x67, 0x42, 0x00, 0x1e};
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | static_cast<uint32_t>((value >> i) & 1);
      if (++bits == 8) {
        nal.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  // Exp-Golomb coding: length zero bits, then value + 1 in length + 1 bits. Value 2 becomes 3 =
  // 0b11, so length is 1 and the bits are 0 11. The 64-bit value lets value + 1 go past 32 bits.
  auto ue = [&](uint64_t value) {
    int length = 0;
    while ((value + 1) >> (length + 1))
      ++length;
    put(0, length);
    put(value + 1, length + 1);
  };
  ue(0);  // seq_parameter_set_id
  ue(0);  // log2_max_frame_num_minus4
  ue(0);  // pic_order_cnt_type
  ue(0);  // log2_max_pic_order_cnt_lsb_minus4
  ue(1);  // max_num_ref_frames
  // gaps_in_frame_num_value_allowed_flag, which comes after max_num_ref_frames in the SPS.
  put(0, 1);
  ue(2);  // three macroblocks wide
  // pic_height_in_map_units_minus1: one macroblock row, 16 lines.
  ue(0);
  put(0b111, 3);  // frame_mbs_only, direct_8x8_inference, frame_cropping
  // The left and right offsets sum to 2^32 + 16 crop units, which a 32-bit sum sees as only 16.
  ue(0x7fffffff);
  ue(0x80000011);
  // The top and bottom offsets are 0.
  ue(0);
  ue(0);
  put(0, 1);  // no VUI
  put(1, 1);  // stop bit
  // Zero bits up to the byte boundary, since put appends only whole bytes.
  while (bits != 0)
    put(0, 1);
  kit::H264Sps sps;
  EXPECT_FALSE(kit::ParseH264Sps(nal.data(), nal.size(), &sps));
}

TEST(StreamHeaders, Mpeg4LayerSize) {
  std::vector<uint8_t> file =
      reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_641x481_4f.m4v");
  for (size_t pos = kit::FindStartCode(file.data(), file.size(), 0); pos < file.size();
       pos = kit::FindStartCode(file.data(), file.size(), pos)) {
    // After 00 00 01, a code byte from 0x20 to 0x2f starts an MPEG-4 video object layer header.
    // ParseMpeg4Vol gets the bytes after that code byte.
    if (file[pos] >= 0x20 && file[pos] <= 0x2f) {
      kit::Mpeg4Vol vol;
      ASSERT_TRUE(kit::ParseMpeg4Vol(file.data() + pos + 1, file.size() - pos - 1, &vol));
      EXPECT_EQ(vol.width, 641);
      EXPECT_EQ(vol.height, 481);
      // The same header cut to four bytes must be refused.
      EXPECT_FALSE(kit::ParseMpeg4Vol(file.data() + pos + 1, 4, &vol));
      // Only the first layer header is checked.
      return;
    }
  }
  FAIL() << "no video object layer header";
}

// --- Picture pool ---------------------------------------------------------

struct CodecContextFree {
  // Deleters that free the libavcodec objects through their own free functions when the unique_ptr
  // lets go.
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Context = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// An open H.264 decoder context, as libavcodec's allocator needs one.
Context H264Context(AVPixelFormat format) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  Context ctx(avcodec_alloc_context3(codec));
  // EXPECT rather than ASSERT, so a failed open is reported and the context is still returned to
  // the caller.
  EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
  ctx->pix_fmt = format;
  return ctx;
}

// Only format, width and height are set. The frame has no buffers until an allocator fills data,
// linesize and buf.
Frame Picture(AVPixelFormat format, int width, int height) {
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return frame;
}

// Rows and planes as libavcodec lays them out itself, in one zeroed block.
TEST(PicturePool, LayoutOfTheDefaultAllocator) {
  const struct {
    AVPixelFormat format;
    int width;
    int height;
  } cases[] = {{AV_PIX_FMT_YUV420P, 1920, 1080},
               {AV_PIX_FMT_YUV422P, 641, 481},
               {AV_PIX_FMT_YUV444P, 13, 7},
               {AV_PIX_FMT_GRAY8, 320, 240},
               {AV_PIX_FMT_YUV420P10LE, 352, 288}};
  // The pool keeps up to 64 MiB of idle blocks, each for at most 10 seconds.
  kit::PicturePool pool(size_t{64} << 20, std::chrono::seconds(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(av_get_pix_fmt_name(c.format));
    Context ctx = H264Context(c.format);
    Frame ours = Picture(c.format, c.width, c.height);
    Frame theirs = Picture(c.format, c.width, c.height);
    // Both allocators get the same frame description, and 0 means success for both.
    ASSERT_EQ(pool.Get(ctx.get(), ours.get(), 0), 0);
    ASSERT_EQ(avcodec_default_get_buffer2(ctx.get(), theirs.get(), 0), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ours->linesize[i], theirs->linesize[i]) << "plane " << i;
      EXPECT_EQ(ours->data[i] == nullptr, theirs->data[i] == nullptr) << "plane " << i;
      if (ours->data[i]) {
        // Each plane the pool hands out starts on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ours->data[i]) % 64, 0u) << "plane " << i;
      }
    }
    ASSERT_NE(ours->buf[0], nullptr);
    // Each plane, padding included, lies inside the block, and is zero.
    const uint8_t* end = ours->buf[0]->data + ours->buf[0]->size;
    const int chroma_shift = av_pix_fmt_desc_get(c.format)->log2_chroma_h;
    for (int i = 0; i < 3 && ours->data[i]; ++i) {
      // -((-h) >> s) is h divided by 2^s rounded up: 481 rows at shift 1 give 241.
      int rows = i == 0 ? c.height : -((-c.height) >> chroma_shift);
      size_t bytes = static_cast<size_t>(ours->linesize[i]) * rows;
      // Sixteen bytes past each plane's last row must still lie inside the block.
      EXPECT_LE(ours->data[i] + bytes + 16, end) << "plane " << i;
      // The last byte of the plane's rows must read 0, as a fresh block is zeroed.
      EXPECT_EQ(ours->data[i][bytes - 1], 0);
    }
  }
  // Every block came back with its frame.
  EXPECT_EQ(pool.idle_blocks(), std::size(cases));
}

// A block comes back when the last reference goes, and the next picture of
// its size gets it as it is: reused memory is not zeroed again.
TEST(PicturePool, ReusesBlocksOfTheSameSize) {
  kit::PicturePool pool(size_t{64} << 20, std::chrono::seconds(10));
  Context ctx = H264Context(AV_PIX_FMT_YUV420P);
  Frame a = Picture(AV_PIX_FMT_YUV420P, 320, 240);
  ASSERT_EQ(pool.Get(ctx.get(), a.get(), 0), 0);
  // The 0x5A mark shows whether the block is handed out again unchanged.
  uint8_t* block = a->data[0];
  block[0] = 0x5A;
  Frame held(av_frame_alloc());
  ASSERT_EQ(av_frame_ref(held.get(), a.get()), 0);
  av_frame_unref(a.get());
  EXPECT_EQ(pool.idle_blocks(), 0u);  // still referenced
  av_frame_unref(held.get());
  EXPECT_EQ(pool.idle_blocks(), 1u);

  Frame b = Picture(AV_PIX_FMT_YUV420P, 320, 240);
  ASSERT_EQ(pool.Get(ctx.get(), b.get(), 0), 0);
  // The same size gets the same block back, with its mark intact.
  EXPECT_EQ(b->data[0], block);
  EXPECT_EQ(b->data[0][0], 0x5A);
  EXPECT_EQ(pool.idle_blocks(), 0u);
  // Another size needs another block.
  Frame c = Picture(AV_PIX_FMT_YUV420P, 176, 144);
  ASSERT_EQ(pool.Get(ctx.get(), c.get(), 0), 0);
  EXPECT_NE(c->data[0], block);
}

// Idle blocks are bounded in bytes (the oldest go first) and in age.
TEST(PicturePool, IdleBlocksAreBounded) {
  Context ctx = H264Context(AV_PIX_FMT_YUV420P);
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    frames.push_back(Picture(AV_PIX_FMT_YUV420P, 320, 240));
  }
  {
    // A pool with no idle allowance serves only to measure one 320x240 block. That sets the next
    // pool's limit at exactly two blocks.
    kit::PicturePool probe(0, std::chrono::seconds(10));
    Frame one = Picture(AV_PIX_FMT_YUV420P, 320, 240);
    ASSERT_EQ(probe.Get(ctx.get(), one.get(), 0), 0);
    const size_t block = one->buf[0]->size;

    kit::PicturePool pool(block * 2, std::chrono::seconds(10));
    for (Frame& f : frames)
      ASSERT_EQ(pool.Get(ctx.get(), f.get(), 0), 0);
    uint8_t* newest = frames[2]->data[0];
    // The three blocks go back in order, and the two-block limit drops the oldest, the block of
    // frames[0].
    for (Frame& f : frames)
      av_frame_unref(f.get());
    EXPECT_EQ(pool.idle_blocks(), 2u);
    EXPECT_EQ(pool.idle_bytes(), 2 * block);
    Frame again = Picture(AV_PIX_FMT_YUV420P, 320, 240);
    ASSERT_EQ(pool.Get(ctx.get(), again.get(), 0), 0);
    // The block handed out is the one returned last.
    EXPECT_EQ(again->data[0], newest);
  }

  // With a 1 ms age limit, a block idle for 20 ms is dropped at the next Get, even one for another
  // size that would not reuse it.
  kit::PicturePool pool(size_t{64} << 20, std::chrono::milliseconds(1));
  Frame f = Picture(AV_PIX_FMT_YUV420P, 320, 240);
  ASSERT_EQ(pool.Get(ctx.get(), f.get(), 0), 0);
  av_frame_unref(f.get());
  EXPECT_EQ(pool.idle_blocks(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Frame other = Picture(AV_PIX_FMT_YUV420P, 176, 144);
  ASSERT_EQ(pool.Get(ctx.get(), other.get(), 0), 0);
  EXPECT_EQ(pool.idle_blocks(), 0u);  // the old block went at this use
}

// A decoder after another decodes in the pictures the first one left: a
// second identical decode takes no new memory from the pool.
TEST(PicturePool, DecodersShareThePictures) {
  std::vector<uint8_t> file =
      reference::ReadFile(std::string(QL_TEST_DATA_DIR) + "/video/main_bframes_320x240_16f.h264");
  auto decode = [&] {
    decoder_ipp::DecIPP decoder(DEC_TYPE_H264);
    DecoderParams params{};
    params.output_format = OUT_FORMAT_YUY2;
    params.threads = 1;
    // One thread and YUY2 output. The picture buffer holds 320 x 240 x 2 = 153600 bytes, one whole
    // output picture.
    decoder.SetParams(&params);
    decoder.SetBytes(file.data(), static_cast<uint32_t>(file.size()), 0, 1, 0);
    int32_t w = 0, h = 0, f = 0;
    EXPECT_EQ(decoder.GetFrameInfo(&w, &h, &f), DEC_OK);
    std::vector<uint8_t> picture(640 * 240);
    int pictures = 0;
    // GetFrame is called until it returns anything but DEC_OK, which ends the count.
    while (decoder.GetFrame(picture.data(), static_cast<uint32_t>(picture.size())) == DEC_OK)
      ++pictures;
    return pictures;
  };
  // The decoders take their pictures from Shared(). The first decode leaves blocks idle there; the
  // second must reuse those blocks and return them, leaving the same count.
  kit::PicturePool& shared = kit::PicturePool::Shared();
  EXPECT_GT(decode(), 0);
  const size_t after_first = shared.idle_blocks();
  EXPECT_GT(after_first, 0u);
  EXPECT_GT(decode(), 0);
  EXPECT_EQ(shared.idle_blocks(), after_first);
}

}  // namespace
