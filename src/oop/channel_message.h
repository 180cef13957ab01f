// One request or reply in a channel's data block: a 128-byte header and a
// payload behind it. The decoder proxy writes requests and reads replies; the
// decoding server reads requests and writes replies. Whoever reads a block
// copies the header out once and checks every size against the block.
#ifndef OOP_CHANNEL_MESSAGE_H_
#define OOP_CHANNEL_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace rpc {

struct ChannelMessage {
  uint32_t unused0;
  int32_t command;        // ChannelCommand
  uint32_t payload_size;  // bytes of payload from offset 128
  int32_t message_id;     // the proxy's running request number
  uint8_t unused16[48];
  int32_t slot[4];  // arguments of a request, results of a reply
  uint8_t unused80[48];
};

inline constexpr uint32_t kChannelHeaderSize = 128;

static_assert(sizeof(ChannelMessage) == kChannelHeaderSize, "header size");
static_assert(offsetof(ChannelMessage, command) == 4, "command offset");
static_assert(offsetof(ChannelMessage, payload_size) == 8, "payload_size offset");
static_assert(offsetof(ChannelMessage, message_id) == 12, "message_id offset");
static_assert(offsetof(ChannelMessage, slot) == 64, "slot 0 offset");
static_assert(offsetof(ChannelMessage, slot) + 3 * sizeof(int32_t) == 76, "slot 3 offset");

// One command per decoder function.
enum ChannelCommand : int32_t {
  CMD_GET_DECODER = 1,
  CMD_RELEASE_DECODER = 2,
  CMD_SET_PARAMS = 3,
  CMD_SET_BYTES = 4,
  CMD_GET_FRAME_INFO = 5,
  CMD_GET_FRAME = 6,
};

// Slots, per command.
inline constexpr int kGetDecoderTypeSlot = 0;
inline constexpr int kGetDecoderResultSlot = 1;  // 0: made; anything else: refused
inline constexpr int kSetParamsResultSlot = 0;
inline constexpr int kSetBytesCopySlot = 0;
inline constexpr int kSetBytesNewStreamSlot = 1;
inline constexpr int kSetBytesFrameModeSlot = 2;
inline constexpr int kSetBytesResultSlot = 3;
inline constexpr int kFrameInfoResultSlot = 0;
inline constexpr int kFrameInfoWidthSlot = 1;
inline constexpr int kFrameInfoHeightSlot = 2;
inline constexpr int kFrameInfoFormatSlot = 3;
inline constexpr int kGetFrameSizeSlot = 0;  // the caller's buffer size, as uint32
inline constexpr int kGetFrameResultSlot = 2;

// Request block sizes: the header alone, or the header and its payload.
inline constexpr uint32_t kPlainRequestSize = kChannelHeaderSize;
inline constexpr uint32_t kParamsPayloadSize = 64;
inline constexpr uint32_t kSetParamsRequestSize = kChannelHeaderSize + kParamsPayloadSize;
// The most data one SetBytes request can carry: its block size is a uint32.
inline constexpr uint32_t kMaxSetBytesData =
    std::numeric_limits<uint32_t>::max() - kChannelHeaderSize;

// The header of the message at `block`, copied out.
inline ChannelMessage ReadChannelMessage(const uint8_t* block) {
  ChannelMessage message;
  std::memcpy(&message, block, sizeof(message));
  return message;
}

inline void WriteChannelMessage(const ChannelMessage& message, uint8_t* block) {
  std::memcpy(block, &message, sizeof(message));
}

}  // namespace rpc

#endif  // OOP_CHANNEL_MESSAGE_H_
