// Requests as the decoding server finds them in a channel's block: validated,
// handed to the decoder, answered. The decoder is a stand-in that reads every
// byte it is given and writes every byte of its output buffer, so that a
// request reaching it with a size its block does not hold shows up under the
// sanitizers.
//
// Input: one control byte, then the block (header and payload). Control bit
// 0: the channel has a decoder first; bit 1: a picture request follows in the
// same block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "oop/channel_message.h"
#include "server/request_handler.h"

namespace {

uint8_t decoder_object;

QL2Decoder FakeGetDecoder(int32_t type) {
  return type == 0 ? nullptr : &decoder_object;
}
void FakeReleaseDecoder(QL2Decoder handle) {
  if (handle != &decoder_object)
    __builtin_trap();
}
int32_t FakeSetParams(QL2Decoder, const DecoderParams* params) {
  fuzz::TouchBytes(reinterpret_cast<const uint8_t*>(params), sizeof(*params));
  return DEC_OK;
}
int32_t FakeSetBytes(QL2Decoder, const uint8_t* data, uint32_t size, int32_t, int32_t, int32_t) {
  fuzz::TouchBytes(data, size);
  return DEC_OK;
}
int32_t FakeGetFrameInfo(QL2Decoder, int32_t* width, int32_t* height, int32_t* format) {
  *width = *height = *format = 1;
  return DEC_OK;
}
int32_t FakeGetFrame(QL2Decoder, uint8_t* dst, uint32_t size) {
  // The server answers a request without a buffer itself.
  if (!dst || size == 0)
    __builtin_trap();
  std::memset(dst, 0x5A, size);
  return DEC_OK;
}

const decoders_base::DecoderExports kExports = {FakeGetDecoder, FakeReleaseDecoder, FakeSetParams,
                                                FakeSetBytes,   FakeGetFrameInfo,   FakeGetFrame};

// The request's block, and a new block for a larger reply up to 1 MiB.
class Blocks : public rpc::RequestBlocks {
 public:
  explicit Blocks(std::vector<uint8_t> block) : block_(std::move(block)) {}
  uint8_t* FindRequest(uint64_t* size) override {
    *size = block_.size();
    return block_.data();
  }
  uint8_t* GetReplyBuffer(uint32_t size) override {
    if (size <= block_.size())
      return block_.data();
    if (size > (1u << 20))
      return nullptr;
    // The new block becomes the channel's current one.
    block_.assign(size, 0);
    return block_.data();
  }
  std::vector<uint8_t>& block() { return block_; }

 private:
  std::vector<uint8_t> block_;
};

void Send(rpc::ChannelSession& session, Blocks& blocks, const rpc::ChannelMessage& request) {
  if (blocks.block().size() < rpc::kChannelHeaderSize)
    return;
  rpc::WriteChannelMessage(request, blocks.block().data());
  session.Handle(blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const uint8_t control = data[0];
  rpc::ChannelSession session(kExports);
  Blocks blocks(std::vector<uint8_t>(data + 1, data + size));
  if (control & 1) {
    Blocks first(std::vector<uint8_t>(rpc::kChannelHeaderSize, 0));
    rpc::ChannelMessage create{};
    create.command = rpc::CMD_GET_DECODER;
    create.slot[rpc::kGetDecoderTypeSlot] = DEC_TYPE_H264;
    Send(session, first, create);
  }
  const bool handled = session.Handle(blocks);
  if (handled != (size - 1 >= rpc::kChannelHeaderSize))
    __builtin_trap();
  if (handled)
    fuzz::TouchBytes(blocks.block().data(), blocks.block().size());
  if (control & 2) {
    rpc::ChannelMessage picture{};
    picture.command = rpc::CMD_GET_FRAME;
    picture.slot[rpc::kGetFrameSizeSlot] = static_cast<int32_t>(blocks.block().size() / 2);
    Send(session, blocks, picture);
  }
  return 0;
}
