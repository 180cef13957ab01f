// The decoding server's request handling over plain memory blocks and a
// recording stand-in for the front library's exports; the client registry
// clean-up; the out-of-process decision's host-name test.
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/rpc/rpc_dec_proxy.h"
#include "front/rpc/rpc_mode.h"
#include "oop/channel_message.h"
#include "oop/client_registry.h"
#include "oop/object_names.h"
#include "server/picture_copy.h"
#include "server/picture_layout.h"
#include "server/request_handler.h"

namespace {

using rpc::ChannelMessage;
using rpc::RequestCheck;

// ---------------------------------------------------------------------------
// Stand-in exports: decoders are records; every call is logged.

struct FakeDecoder {
  int32_t type;
  const uint8_t* borrowed = nullptr;  // what SetBytes was given
  std::vector<uint8_t> given;         // and its bytes at the time
  int32_t info_status = 13;           // what GetFrameInfo answers
};

std::vector<std::string> calls;
FakeDecoder* last_decoder = nullptr;

QL2Decoder FakeGetDecoder(int32_t type) {
  calls.push_back("get " + std::to_string(type));
  last_decoder = type == 999 ? nullptr : new FakeDecoder{type, nullptr, {}};
  return last_decoder;
}
void FakeReleaseDecoder(QL2Decoder handle) {
  calls.push_back("release");
  delete static_cast<FakeDecoder*>(handle);
}
int32_t FakeSetParams(QL2Decoder, const DecoderParams* params) {
  calls.push_back("params " + std::to_string(params->output_format) + " " +
                  std::to_string(params->threads) + " " + std::to_string(params->reserved2[51]));
  return 11;
}
int32_t FakeSetBytes(QL2Decoder handle,
                     const uint8_t* data,
                     uint32_t size,
                     int32_t copy,
                     int32_t new_stream,
                     int32_t frame_mode) {
  calls.push_back("bytes " + std::to_string(size) + " " + std::to_string(copy) + " " +
                  std::to_string(new_stream) + " " + std::to_string(frame_mode));
  auto* decoder = static_cast<FakeDecoder*>(handle);
  decoder->borrowed = data;
  decoder->given.assign(data, data + size);
  return 12;
}
int32_t FakeGetFrameInfo(QL2Decoder handle, int32_t* width, int32_t* height, int32_t* format) {
  calls.push_back("info");
  *width = 33;
  *height = 44;
  *format = FRAME_FORMAT_YUV422;
  return static_cast<FakeDecoder*>(handle)->info_status;
}
// Writes rows of 64 bytes at a pitch of 72 while they fit, as the software
// back end writes its 33-pixel YUY2 rows without their odd last column.
int32_t FakeGetFrame(QL2Decoder, uint8_t* dst, uint32_t size) {
  calls.push_back("frame " + std::to_string(size));
  for (uint32_t row = 0; row * 72 + 64 <= size; ++row)
    std::memset(dst + row * 72, 0xEE, 64);
  return size == 0 ? DEC_ERR_BAD_PARAMS : DEC_OK;
}

const decoders_base::DecoderExports kFakeExports = {FakeGetDecoder,   FakeReleaseDecoder,
                                                    FakeSetParams,    FakeSetBytes,
                                                    FakeGetFrameInfo, FakeGetFrame};

// The channel's blocks as plain memory. A reply larger than the request's
// block goes into a new block (unless refused).
class MemoryBlocks : public rpc::RequestBlocks {
 public:
  explicit MemoryBlocks(size_t size) : request_(size, 0) {}

  uint8_t* FindRequest(uint64_t* size) override {
    *size = request_.size();
    return request_.data();
  }
  uint8_t* GetReplyBuffer(uint32_t size) override {
    if (size <= request_.size())
      return request_.data();
    if (refuse_new_block)
      return nullptr;
    reply_.assign(size, 0);
    return reply_.data();
  }

  void Write(const ChannelMessage& header, const std::vector<uint8_t>& payload = {}) {
    rpc::WriteChannelMessage(header, request_.data());
    std::copy(payload.begin(), payload.end(), request_.begin() + rpc::kChannelHeaderSize);
  }
  std::vector<uint8_t>& request() { return request_; }
  std::vector<uint8_t>& reply() { return reply_; }
  ChannelMessage RequestHeader() const { return rpc::ReadChannelMessage(request_.data()); }
  ChannelMessage ReplyHeader() const { return rpc::ReadChannelMessage(reply_.data()); }

  bool refuse_new_block = false;

 private:
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

ChannelMessage Request(int32_t command, uint32_t payload_size = 0, int32_t slot0 = 0) {
  ChannelMessage m{};
  m.command = command;
  m.payload_size = payload_size;
  m.message_id = 77;
  m.slot[0] = slot0;
  return m;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }

  // Sends one request through `blocks`; the header the reply left there.
  ChannelMessage Handle(MemoryBlocks& blocks,
                        const ChannelMessage& request,
                        const std::vector<uint8_t>& payload = {}) {
    blocks.Write(request, payload);
    EXPECT_TRUE(session_.Handle(blocks));
    return blocks.RequestHeader();
  }

  void MakeDecoder(MemoryBlocks& blocks) {
    const ChannelMessage reply = Handle(blocks, Request(rpc::CMD_GET_DECODER, 0, 100));
    ASSERT_EQ(reply.slot[rpc::kGetDecoderResultSlot], 0);
    ASSERT_EQ(reply.message_id, 77);
    calls.clear();
  }

  rpc::ChannelSession session_{kFakeExports};
};

// ---------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  int32_t command;
  uint32_t payload_size;
  uint64_t block_size;
  int32_t slot0;
  RequestCheck expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class ValidateRequestTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ValidateRequestTable, SizesAndCommandAreCheckedAgainstTheBlock) {
  const CheckCase& c = GetParam();
  std::vector<uint8_t> block(c.block_size, 0);
  rpc::WriteChannelMessage(Request(c.command, c.payload_size, c.slot0), block.data());
  ChannelMessage header;
  const uint8_t* payload = nullptr;
  EXPECT_EQ(rpc::ValidateRequest(block.data(), block.size(), &header, &payload), c.expected);
  EXPECT_EQ(payload, c.expected == RequestCheck::kOk ? block.data() + 128 : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ValidateRequestTable,
    ::testing::Values(
        CheckCase{"get_decoder", rpc::CMD_GET_DECODER, 0, 128, 100, RequestCheck::kOk},
        CheckCase{"command_0", 0, 0, 128, 0, RequestCheck::kUnknownCommand},
        CheckCase{"command_7", 7, 0, 128, 0, RequestCheck::kUnknownCommand},
        CheckCase{"command_negative", -1, 0, 128, 0, RequestCheck::kUnknownCommand},
        CheckCase{"bytes_fill_block", rpc::CMD_SET_BYTES, 1000, 1128, 0, RequestCheck::kOk},
        CheckCase{"bytes_one_beyond", rpc::CMD_SET_BYTES, 1001, 1128, 0,
                  RequestCheck::kPayloadBeyondBlock},
        CheckCase{"bytes_huge_claim", rpc::CMD_SET_BYTES, 0xFFFFFFFF, 1128, 0,
                  RequestCheck::kPayloadBeyondBlock},
        CheckCase{"info_claims_payload", rpc::CMD_GET_FRAME_INFO, 1, 128, 0,
                  RequestCheck::kPayloadBeyondBlock},
        CheckCase{"params", rpc::CMD_SET_PARAMS, 64, 192, 0, RequestCheck::kOk},
        CheckCase{"params_short", rpc::CMD_SET_PARAMS, 63, 192, 0, RequestCheck::kPayloadTooShort},
        CheckCase{"params_beyond", rpc::CMD_SET_PARAMS, 64, 191, 0,
                  RequestCheck::kPayloadBeyondBlock},
        // The caller's buffer size bounds nothing the server allocates.
        CheckCase{"frame_large_buffer", rpc::CMD_GET_FRAME, 0, 128, -1, RequestCheck::kOk}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

TEST_F(SessionTest, FailedChecksAnswerWithoutReachingTheDecoder) {
  MemoryBlocks blocks(256);
  MakeDecoder(blocks);
  struct Bad {
    ChannelMessage request;
    int result_slot;  // -1: every slot
    int32_t status;
  };
  const std::vector<Bad> bad = {
      {Request(rpc::CMD_SET_BYTES, 129), rpc::kSetBytesResultSlot, DEC_ERR_FAILED},
      {Request(rpc::CMD_SET_PARAMS, 10), rpc::kSetParamsResultSlot, DEC_ERR_FAILED},
      {Request(rpc::CMD_GET_FRAME_INFO, 500), rpc::kFrameInfoResultSlot, DEC_ERR_FAILED},
      {Request(42), -1, DEC_ERR_FAILED},
  };
  for (const Bad& b : bad) {
    const ChannelMessage reply = Handle(blocks, b.request);
    EXPECT_EQ(reply.payload_size, 0u) << b.request.command;
    EXPECT_EQ(reply.message_id, 77);
    for (int s = 0; s < 4; ++s) {
      const bool carries = b.result_slot < 0 || s == b.result_slot;
      EXPECT_EQ(reply.slot[s], carries ? b.status : 0) << b.request.command << " slot " << s;
    }
  }
  EXPECT_EQ(calls, std::vector<std::string>{});
  EXPECT_TRUE(blocks.reply().empty());
}

TEST_F(SessionTest, CallsReachTheDecoderAndTheirResultsTheReply) {
  MemoryBlocks blocks(256);
  MakeDecoder(blocks);
  DecoderParams params{};
  params.output_format = 3;
  params.threads = 2;
  params.reserved2[51] = 9;
  std::vector<uint8_t> record(64);
  std::memcpy(record.data(), &params, 64);
  ChannelMessage reply = Handle(blocks, Request(rpc::CMD_SET_PARAMS, 64), record);
  EXPECT_EQ(reply.slot[rpc::kSetParamsResultSlot], 11);

  ChannelMessage bytes = Request(rpc::CMD_SET_BYTES, 5, 1);
  bytes.slot[1] = 0;
  bytes.slot[2] = 1;
  reply = Handle(blocks, bytes, {1, 2, 3, 4, 5});
  EXPECT_EQ(reply.slot[rpc::kSetBytesResultSlot], 12);

  reply = Handle(blocks, Request(rpc::CMD_GET_FRAME_INFO));
  EXPECT_EQ(reply.slot[0], 13);
  EXPECT_EQ(reply.slot[1], 33);
  EXPECT_EQ(reply.slot[2], 44);
  EXPECT_EQ(reply.slot[3], FRAME_FORMAT_YUV422);

  Handle(blocks, Request(rpc::CMD_RELEASE_DECODER));
  EXPECT_FALSE(session_.has_decoder());
  EXPECT_EQ(calls, (std::vector<std::string>{"params 3 2 9", "bytes 5 1 0 1", "info", "release"}));
}

TEST_F(SessionTest, WithoutADecoderEveryCallAnswersNotInitialised) {
  MemoryBlocks blocks(256);
  EXPECT_EQ(Handle(blocks, Request(rpc::CMD_SET_BYTES, 4), {1, 2, 3, 4}).slot[3],
            DEC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, 64)).slot[2], DEC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(Handle(blocks, Request(rpc::CMD_GET_FRAME_INFO)).slot[0], DEC_ERR_NOT_INITIALIZED);
  // A refused creation leaves none either.
  EXPECT_NE(Handle(blocks, Request(rpc::CMD_GET_DECODER, 0, 999)).slot[1], 0);
  EXPECT_FALSE(session_.has_decoder());
  EXPECT_EQ(calls, std::vector<std::string>{"get 999"});
}

TEST_F(SessionTest, OneDecoderPerChannelReleasedWithTheSession) {
  {
    rpc::ChannelSession session(kFakeExports);
    MemoryBlocks blocks(128);
    blocks.Write(Request(rpc::CMD_GET_DECODER, 0, 400));
    ASSERT_TRUE(session.Handle(blocks));
    EXPECT_EQ(blocks.RequestHeader().slot[1], 0);
    blocks.Write(Request(rpc::CMD_GET_DECODER, 0, 100));
    ASSERT_TRUE(session.Handle(blocks));
    EXPECT_NE(blocks.RequestHeader().slot[1], 0);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"get 400", "release"}));
}

// The bytes go to the decoder from the client's block, without a copy of the
// server's, and the decoder is always asked to copy them: the client rewrites
// its block, and a picture's reply may overwrite it.
TEST_F(SessionTest, InputIsHandedFromTheBlockAndAlwaysCopiedByTheDecoder) {
  MemoryBlocks blocks(256);
  MakeDecoder(blocks);
  const std::vector<uint8_t> data = {9, 8, 7, 6, 5, 4};
  EXPECT_EQ(Handle(blocks, Request(rpc::CMD_SET_BYTES, 6, 0), data).slot[3], 12);
  EXPECT_EQ(last_decoder->borrowed, blocks.request().data() + 128);
  EXPECT_EQ(last_decoder->given, data);
  EXPECT_EQ(calls, std::vector<std::string>{"bytes 6 1 0 0"});
}

// The fake's pictures are 33 x 44 (after GetFrameInfo), YUY2 at a pitch of
// 72: the decoder needs 72 * 44 bytes, the reply carries 72 * 43 + 68.
constexpr uint32_t kFakeRoom = 3168;
constexpr uint32_t kFakePicture = 3164;

TEST_F(SessionTest, PictureInTheRequestBlockShowsNoEarlierPayload) {
  MemoryBlocks blocks(4096);
  MakeDecoder(blocks);
  Handle(blocks, Request(rpc::CMD_SET_BYTES, 3900), std::vector<uint8_t>(3900, 0xAB));
  Handle(blocks, Request(rpc::CMD_GET_FRAME_INFO));
  const ChannelMessage reply = Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, 8000));
  EXPECT_EQ(reply.slot[rpc::kGetFrameResultSlot], DEC_OK);
  ASSERT_EQ(reply.payload_size, kFakePicture);
  const uint8_t* picture = blocks.request().data() + 128;
  // What the decoder left out of each row reads zero, not the input.
  for (size_t i = 0; i < kFakePicture; ++i)
    ASSERT_EQ(picture[i], i % 72 < 64 ? 0xEE : 0) << i;
}

// The decoder gets the picture's room, or the caller's smaller buffer; the
// reply block is sized by what it got.
TEST_F(SessionTest, PictureReplyIsSizedByThePictureNotTheBuffer) {
  MemoryBlocks blocks(256);
  MakeDecoder(blocks);
  // No size known yet: the decoder answers for a buffer of one byte.
  ChannelMessage reply = Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, 4000));
  EXPECT_EQ(reply.payload_size, 0u);
  Handle(blocks, Request(rpc::CMD_GET_FRAME_INFO));
  Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, -1));
  ASSERT_EQ(blocks.reply().size(), 128 + kFakeRoom);
  reply = blocks.ReplyHeader();
  EXPECT_EQ(reply.slot[rpc::kGetFrameResultSlot], DEC_OK);
  EXPECT_EQ(reply.payload_size, kFakePicture);
  EXPECT_EQ(blocks.reply()[128], 0xEE);
  // A smaller buffer is the decoder's to refuse; the request's block holds
  // that reply.
  EXPECT_EQ(Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, 100)).payload_size, 100u);

  // An output format set afterwards changes the layout: RGB24 rows of 99
  // bytes at a pitch of 104.
  DecoderParams params{};
  params.output_format = OUT_FORMAT_RGB24;
  std::vector<uint8_t> record(64);
  std::memcpy(record.data(), &params, 64);
  Handle(blocks, Request(rpc::CMD_SET_PARAMS, 64), record);
  blocks.refuse_new_block = true;
  reply = Handle(blocks, Request(rpc::CMD_GET_FRAME, 0, 8000));
  EXPECT_EQ(reply.slot[rpc::kGetFrameResultSlot], DEC_ERR_ALLOC);
  EXPECT_EQ(reply.payload_size, 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"frame 1", "info", "frame 3168", "frame 100",
                                             "params 3 0 0"}));
}

// A buffer of no bytes is answered by the server with the code the
// channel's decoder gives in process, before a decoder or a staging buffer
// is touched: no decoder is asked to write to nowhere.
TEST_F(SessionTest, ZeroSizeBufferGetsTheInProcessCodeWithoutTheDecoder) {
  const decoders_base::DecoderConfig plain{};
  decoders_base::DecoderConfig intel{};
  intel.force_decoder = 3;
  intel.max_decoders_intel = 1;
  constexpr int32_t kBad = DEC_ERR_BAD_PARAMS;
  constexpr int32_t kNotSetUp = DEC_ERR_INIT_FAILED;
  const struct {
    const char* name;
    int32_t type;
    decoders_base::DecoderConfig config;
    // Before any GetFrameInfo, after one that succeeded, after one that failed.
    int32_t codes[3];
  } cases[] = {
      {"software", DEC_TYPE_H264, plain, {kBad, kBad, kBad}},
      {"jpeg", DEC_TYPE_JPEG, plain, {kBad, kBad, kBad}},
      // The hardware back end is not initialised until GetFrameInfo succeeds.
      {"hardware", DEC_TYPE_H264, intel, {kNotSetUp, kBad, kNotSetUp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    rpc::ChannelSession session(kFakeExports, c.config);
    MemoryBlocks blocks(128);
    const auto send = [&](const ChannelMessage& request) {
      blocks.Write(request);
      EXPECT_TRUE(session.Handle(blocks));
      return blocks.RequestHeader();
    };
    ASSERT_EQ(send(Request(rpc::CMD_GET_DECODER, 0, c.type)).slot[rpc::kGetDecoderResultSlot], 0);
    for (int state = 0; state < 3; ++state) {
      if (state > 0) {
        last_decoder->info_status = state == 1 ? DEC_OK : DEC_ERR_FAILED;
        send(Request(rpc::CMD_GET_FRAME_INFO));
      }
      const ChannelMessage reply = send(Request(rpc::CMD_GET_FRAME, 0, 0));
      EXPECT_EQ(reply.slot[rpc::kGetFrameResultSlot], c.codes[state]) << state;
      EXPECT_EQ(reply.message_id, 77);
      EXPECT_EQ(reply.payload_size, 0u);
    }
    EXPECT_TRUE(blocks.reply().empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"get " + std::to_string(c.type), "info", "info"}));
  }
}

// The layouts the header documents, as the server sizes replies by them.
TEST(PictureLayout, ExtentAndRoomPerDecoderAndFormat) {
  using rpc::PictureFamily;
  struct Case {
    PictureFamily family;
    int32_t output_format, width, height, frame_format;
    uint64_t extent, room;
  };
  const Case cases[] = {
      {PictureFamily::kSoftware, OUT_FORMAT_YUY2, 1366, 768, FRAME_FORMAT_YUV420, 2736 * 767 + 2732,
       2101248},
      {PictureFamily::kSoftware, 0, 1366, 768, FRAME_FORMAT_YUV420, 2736 * 767 + 2732, 2101248},
      {PictureFamily::kSoftware, 0, 641, 481, FRAME_FORMAT_GRAY, 648 * 480 + 641, 648 * 481},
      {PictureFamily::kSoftware, 77, 641, 481, FRAME_FORMAT_YUV420, 1288 * 480 + 1284, 1288 * 481},
      {PictureFamily::kSoftware, OUT_FORMAT_BGR24, 33, 2, FRAME_FORMAT_YUV420, 104 + 99, 208},
      {PictureFamily::kSoftware, OUT_FORMAT_GRAY, 33, 2, FRAME_FORMAT_YUV420, 40 + 33, 80},
      {PictureFamily::kJpeg, OUT_FORMAT_RGB24, 642, 480, FRAME_FORMAT_GRAY, 642 * 480, 642 * 480},
      {PictureFamily::kJpeg, 0, 642, 480, FRAME_FORMAT_YUV444, 1284 * 480, 1284 * 480},
      {PictureFamily::kPacked, OUT_FORMAT_GRAY, 1366, 768, FRAME_FORMAT_YUV420, 2732 * 768,
       2732 * 768},
      {PictureFamily::kOther, 0, 33, 2, FRAME_FORMAT_YUV420, 104 + 99, 208},
      {PictureFamily::kSoftware, 0, 0, 768, FRAME_FORMAT_YUV420, 0, 0},
      {PictureFamily::kSoftware, 0, 1366, -1, FRAME_FORMAT_YUV420, 0, 0},
  };
  for (const Case& c : cases) {
    const rpc::PictureLayout layout =
        rpc::LayoutOf(c.family, c.output_format, c.width, c.height, c.frame_format);
    EXPECT_EQ(layout.extent(), c.extent) << c.width << "x" << c.height;
    EXPECT_EQ(layout.room(), c.room) << c.width << "x" << c.height;
  }
}

TEST(PictureLayout, WhatADecoderMaySkipIsCleared) {
  // 3 rows of 9 pixels in YUY2: rows of 20 bytes at a pitch of 24.
  const rpc::PictureLayout layout =
      rpc::LayoutOf(rpc::PictureFamily::kSoftware, OUT_FORMAT_YUY2, 9, 3, FRAME_FORMAT_YUV420);
  std::vector<uint8_t> buffer(80, 0x55);
  rpc::ClearUnwritten(rpc::PictureFamily::kSoftware, layout, buffer.data(), layout.room());
  for (size_t i = 0; i < buffer.size(); ++i) {
    // Each row's last 8 bytes and padding, the odd last row whole.
    const bool cleared = i < 72 && (i >= 48 || i % 24 >= 12);
    ASSERT_EQ(buffer[i], cleared ? 0 : 0x55) << i;
  }
  // The hardware back end leaves out an odd last column and row too: 3 rows
  // of 9 pixels, 18 bytes each.
  const rpc::PictureLayout packed_layout =
      rpc::LayoutOf(rpc::PictureFamily::kPacked, 0, 9, 3, FRAME_FORMAT_YUV420);
  std::vector<uint8_t> packed(80, 0x55);
  rpc::ClearUnwritten(rpc::PictureFamily::kPacked, packed_layout, packed.data(),
                      packed_layout.room());
  for (size_t i = 0; i < packed.size(); ++i) {
    const bool cleared = i < 54 && (i >= 36 || i % 18 >= 10);
    ASSERT_EQ(packed[i], cleared ? 0 : 0x55) << i;
  }
  // JPEG rows are written whole.
  std::vector<uint8_t> jpeg(80, 0x55);
  rpc::ClearUnwritten(rpc::PictureFamily::kJpeg, layout, jpeg.data(), jpeg.size());
  EXPECT_EQ(jpeg, std::vector<uint8_t>(80, 0x55));
}

// The copy into the reply block gives exactly the bytes, whatever the
// alignment of either side and the size around its 64-byte lines, and
// writes nothing beyond them.
TEST(PictureCopy, ExactBytesAtEveryAlignmentAndSize) {
  std::vector<uint8_t> src(5000);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 4096 + 37}) {
    for (size_t dst_offset : {0, 1, 8, 15}) {
      for (size_t src_offset : {0, 3}) {
        std::vector<uint8_t> dst(size + 48, 0x5A);
        rpc::CopyPastCache(dst.data() + 16 + dst_offset, src.data() + src_offset, size);
        for (size_t i = 0; i < dst.size(); ++i) {
          const bool inside = i >= 16 + dst_offset && i < 16 + dst_offset + size;
          ASSERT_EQ(dst[i], inside ? src[src_offset + i - 16 - dst_offset] : 0x5A)
              << "size " << size << " offsets " << dst_offset << "/" << src_offset << " at " << i;
        }
      }
    }
  }
}

TEST_F(SessionTest, ABlockWithoutRoomForAHeaderGetsNoReply) {
  MemoryBlocks blocks(127);
  EXPECT_FALSE(session_.Handle(blocks));
  EXPECT_EQ(calls, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> Registry(const std::vector<std::string>& names) {
  std::vector<uint8_t> view(rpc::kClientRegistrySize, 0);
  for (const std::string& name : names)
    EXPECT_EQ(rpc::AppendClient(view.data(), view.size(), name), rpc::RegisterResult::kRegistered);
  return view;
}

std::vector<std::string> Names(const std::vector<uint8_t>& view) {
  std::vector<std::string> names;
  const uint32_t count = rpc::RegisteredClientCount(view.data(), view.size());
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    EXPECT_TRUE(rpc::RegisteredClientName(view.data(), view.size(), i, &name));
    names.push_back(name);
  }
  return names;
}

// Clients named "..._live" are alive, "..._dead" gone, any other could not
// be looked up.
rpc::ClientState StateByName(const std::string& name) {
  if (name.find("_live") != std::string::npos)
    return rpc::ClientState::kAlive;
  if (name.find("_dead") != std::string::npos)
    return rpc::ClientState::kGone;
  return rpc::ClientState::kUnknown;
}

TEST(ClientRegistry_RemoveDeadClients, KeepsTheLivingInOrderAndClearsTheRest) {
  std::vector<uint8_t> view = Registry({"a_live", "b_dead", "c_live_long_name", "d_dead"});
  EXPECT_EQ(rpc::RemoveDeadClients(view.data(), view.size(), StateByName), 2u);
  EXPECT_EQ(Names(view), (std::vector<std::string>{"a_live", "c_live_long_name"}));
  // Nothing of the dropped names is left beyond the living entries.
  for (size_t i = rpc::kClientEntriesOffset + 2 * rpc::kClientEntrySize; i < view.size(); ++i)
    ASSERT_EQ(view[i], 0) << i;
  // A client appending afterwards lands behind the living.
  EXPECT_EQ(rpc::AppendClient(view.data(), view.size(), "e_live"),
            rpc::RegisterResult::kRegistered);
  EXPECT_EQ(Names(view), (std::vector<std::string>{"a_live", "c_live_long_name", "e_live"}));
}

// A client whose block could not be looked up (no descriptor left, a look-up
// that timed out) may be alive: it stays, and keeps the server serving.
TEST(ClientRegistry_RemoveDeadClients, ClientsThatCouldNotBeLookedUpStay) {
  std::vector<uint8_t> view = Registry({"a_unknown", "b_dead", "c_unknown"});
  EXPECT_EQ(rpc::RemoveDeadClients(view.data(), view.size(), StateByName), 2u);
  EXPECT_EQ(Names(view), (std::vector<std::string>{"a_unknown", "c_unknown"}));
  EXPECT_EQ(rpc::RemoveDeadClients(view.data(), view.size(), StateByName), 2u);
  EXPECT_EQ(Names(view), (std::vector<std::string>{"a_unknown", "c_unknown"}));
}

TEST(ClientRegistry_RemoveDeadClients, UntrustedContentIsDropped) {
  std::vector<uint8_t> view = Registry({"a_unknown", "b_live"});
  // An entry without a terminator, and a count beyond the table whose
  // further entries are empty: they name nothing, whatever a look-up says.
  std::memset(view.data() + rpc::kClientEntriesOffset, 'x', rpc::kClientEntrySize);
  const uint32_t count = 1000;
  std::memcpy(view.data() + rpc::kClientCountOffset, &count, sizeof(count));
  EXPECT_EQ(rpc::RemoveDeadClients(view.data(), view.size(), StateByName), 1u);
  EXPECT_EQ(Names(view), std::vector<std::string>{"b_live"});
  // A block too small for the registry is not touched.
  std::vector<uint8_t> small(100, 7);
  EXPECT_EQ(rpc::RemoveDeadClients(small.data(), small.size(), StateByName), 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(100, 7));
}

// A proxy whose server cannot be reached: what it refuses locally is never
// sent, the rest fails as a failed call. (A SetBytes beyond what a request
// can carry is refused before the data is read.)
TEST(DecoderProxy_NoServer, LocalRefusalsAndFailedCalls) {
  rpc::InitObjectNames();
  rpc::RPCDecProxy first;
  rpc::RPCDecProxy second;
  EXPECT_EQ(second.serial(), first.serial() + 1);
  EXPECT_EQ(second.channel_name(), rpc::ChannelBaseName(second.serial()));
  uint8_t byte = 0;
  int32_t w = -1, h = -1, f = -1;
  EXPECT_EQ(first.SetBytes(&byte, rpc::kMaxSetBytesData + 1, 1, 0, 0), DEC_ERR_INPUT_TOO_LARGE);
  EXPECT_EQ(first.SetBytes(&byte, 0xFFFFFFFF, 1, 0, 0), DEC_ERR_INPUT_TOO_LARGE);
  EXPECT_EQ(first.SetBytes(nullptr, 1, 1, 0, 0), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(first.GetFrame(&byte, 0), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(first.SetBytes(&byte, 1, 1, 0, 0), DEC_ERR_FAILED);
  EXPECT_EQ(first.GetFrameInfo(&w, &h, &f), DEC_ERR_FAILED);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(first.GetFrame(&byte, 1), DEC_ERR_FAILED);
  EXPECT_FALSE(first.CreateRemoteDecoder(DEC_TYPE_H264));
}

TEST(ProcessMode_HostFileName, TheServerItselfStaysInProcess) {
  const std::map<std::string, bool> cases = {
      {"QelLumo2RPCServer_64.exe", true},
      {"QelLumo2RPCServer.exe", true},
      {"qellumo2rpcserver", true},
      {"my_QELLUMO2RPCSERVER_copy", true},
      {"QelLumo2RPC_Server.exe", false},
      {"host", false},
      {"", false},
  };
  for (const auto& [name, server] : cases)
    EXPECT_EQ(rpc::IsDecodingServerFile(name), server) << name;
}

}  // namespace
