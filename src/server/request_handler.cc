#include "server/request_handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server/picture_copy.h"

namespace rpc {
namespace {

// The slot that carries the command's result; -1 for none.
int ResultSlot(int32_t command) {
  switch (command) {
    case CMD_GET_DECODER:
      return kGetDecoderResultSlot;
    case CMD_SET_PARAMS:
      return kSetParamsResultSlot;
    case CMD_SET_BYTES:
      return kSetBytesResultSlot;
    case CMD_GET_FRAME_INFO:
      return kFrameInfoResultSlot;
    case CMD_GET_FRAME:
      return kGetFrameResultSlot;
    default:
      return -1;
  }
}

// A reply that carries `status` as the command's result and nothing else;
// for a command the server does not know, in every slot.
void FailureReply(int32_t command, int32_t status, ChannelMessage* reply) {
  reply->payload_size = 0;
  std::fill(std::begin(reply->slot), std::end(reply->slot), 0);
  const int slot = ResultSlot(command);
  if (slot >= 0) {
    reply->slot[slot] = status;
  } else if (command != CMD_RELEASE_DECODER) {
    std::fill(std::begin(reply->slot), std::end(reply->slot), status);
  }
}

ChannelMessage ReplyTo(const ChannelMessage& request) {
  ChannelMessage reply{};
  reply.command = request.command;
  reply.message_id = request.message_id;
  return reply;
}

}  // namespace

RequestCheck ValidateRequest(const uint8_t* block,
                             uint64_t block_size,
                             ChannelMessage* request,
                             const uint8_t** payload) {
  *payload = nullptr;
  // One copy: the client may rewrite its block while this runs.
  *request = ReadChannelMessage(block);
  switch (request->command) {
    case CMD_GET_DECODER:
    case CMD_RELEASE_DECODER:
    case CMD_SET_PARAMS:
    case CMD_SET_BYTES:
    case CMD_GET_FRAME_INFO:
    case CMD_GET_FRAME:
      break;
    default:
      return RequestCheck::kUnknownCommand;
  }
  if (request->payload_size > block_size - kChannelHeaderSize)
    return RequestCheck::kPayloadBeyondBlock;
  if (request->command == CMD_SET_PARAMS && request->payload_size < kParamsPayloadSize)
    return RequestCheck::kPayloadTooShort;
  *payload = block + kChannelHeaderSize;
  return RequestCheck::kOk;
}

ChannelSession::ChannelSession(const decoders_base::DecoderExports& exports,
                               const decoders_base::DecoderConfig& config)
    : exports_(exports), config_(config) {}

ChannelSession::~ChannelSession() {
  if (decoder_)
    exports_.ReleaseDecoder(decoder_);
}

bool ChannelSession::Handle(RequestBlocks& blocks) {
  uint64_t size = 0;
  uint8_t* block = blocks.FindRequest(&size);
  if (!block || size < kChannelHeaderSize)
    return false;

  ChannelMessage request;
  const uint8_t* payload = nullptr;
  const RequestCheck check = ValidateRequest(block, size, &request, &payload);

  ChannelMessage reply = ReplyTo(request);
  if (check != RequestCheck::kOk) {
    // A request that fails its checks is malformed.
    FailureReply(request.command, DEC_ERR_FAILED, &reply);
  } else if (request.command == CMD_GET_FRAME && decoder_) {
    CallGetFrame(blocks, request, block);
    return true;
  } else {
    Call(request, payload, &reply);
  }
  WriteChannelMessage(reply, block);
  return true;
}

void ChannelSession::Call(const ChannelMessage& request,
                          const uint8_t* payload,
                          ChannelMessage* reply) {
  const int32_t command = request.command;
  if (!decoder_ && command != CMD_GET_DECODER && command != CMD_RELEASE_DECODER) {
    FailureReply(command, DEC_ERR_NOT_INITIALIZED, reply);
    return;
  }
  switch (command) {
    case CMD_GET_DECODER:
      if (!decoder_) {
        const int32_t type = request.slot[kGetDecoderTypeSlot];
        decoder_ = exports_.GetDecoder(type);
        if (decoder_) {
          // The front library of this process reads the same configuration;
          // with several decoding threads it starts software decoders in YUY2.
          family_ = FamilyOfType(type, config_);
          output_format_ =
              family_ == PictureFamily::kSoftware && config_.dec_threads != 1 ? OUT_FORMAT_YUY2 : 0;
          width_ = height_ = frame_format_ = 0;
          frame_info_ok_ = false;
          break;
        }
      }
      // Refused, or a second decoder asked for: a channel has one at most.
      FailureReply(command, DEC_ERR_FAILED, reply);
      break;
    case CMD_RELEASE_DECODER:
      if (decoder_)
        exports_.ReleaseDecoder(decoder_);
      decoder_ = nullptr;
      break;
    case CMD_SET_PARAMS: {
      DecoderParams params;
      std::memcpy(&params, payload, sizeof(params));
      const int32_t status = exports_.SetParams(decoder_, &params);
      if (status >= 0)
        output_format_ = params.output_format;
      reply->slot[kSetParamsResultSlot] = status;
      break;
    }
    case CMD_SET_BYTES:
      // Straight from the client's block, and always copied by the decoder:
      // the client rewrites that block, and the picture's reply may overwrite
      // it, before the decoder reads its input again. A refused input thus
      // costs the server nothing.
      reply->slot[kSetBytesResultSlot] = exports_.SetBytes(decoder_, payload, request.payload_size,
                                                           1, request.slot[kSetBytesNewStreamSlot],
                                                           request.slot[kSetBytesFrameModeSlot]);
      break;
    case CMD_GET_FRAME_INFO: {
      int32_t width = 0, height = 0, format = 0;
      const int32_t status = exports_.GetFrameInfo(decoder_, &width, &height, &format);
      // A failure keeps the last size: a decoder that still gives pictures
      // gives them at that size.
      frame_info_ok_ = status >= 0;
      if (status >= 0) {
        width_ = width;
        height_ = height;
        frame_format_ = format;
      }
      reply->slot[kFrameInfoResultSlot] = status;
      reply->slot[kFrameInfoWidthSlot] = width;
      reply->slot[kFrameInfoHeightSlot] = height;
      reply->slot[kFrameInfoFormatSlot] = format;
      break;
    }
    default:
      FailureReply(command, DEC_ERR_FAILED, reply);
      break;
  }
}

PictureLayout ChannelSession::Layout() const {
  return LayoutOf(family_, output_format_, width_, height_, frame_format_);
}

void ChannelSession::CallGetFrame(RequestBlocks& blocks,
                                  const ChannelMessage& request,
                                  uint8_t* block) {
  ChannelMessage reply = ReplyTo(request);
  const auto refuse = [&](int32_t status) {
    FailureReply(CMD_GET_FRAME, status, &reply);
    WriteChannelMessage(reply, block);
  };
  const uint32_t dst_size = static_cast<uint32_t>(request.slot[kGetFrameSizeSlot]);
  // A buffer of no bytes (the front library never asks for one) is refused
  // here, before any memory is staged and without the decoder, with the code
  // decoders give for it in process. The hardware back end first says that
  // it is not set up, which it is only after a successful GetFrameInfo.
  if (dst_size == 0) {
    refuse(family_ == PictureFamily::kPacked && !frame_info_ok_ ? DEC_ERR_INIT_FAILED
                                                                : DEC_ERR_BAD_PARAMS);
    return;
  }
  // The decoder gets the room its picture needs, or the caller's buffer when
  // that is smaller: it then refuses with its own code, as in process. It
  // never gets more than the reply block holds, and the reply carries the
  // picture's rows only. Without a known size no picture can come, and one
  // byte gives the decoder's code for that.
  const PictureLayout layout = Layout();
  if (layout.room() > kMaxPictureReply) {
    refuse(DEC_ERR_ALLOC);
    return;
  }
  const uint32_t room =
      static_cast<uint32_t>(std::min<uint64_t>(dst_size, std::max<uint64_t>(layout.room(), 1)));
  uint8_t* reply_block = blocks.GetReplyBuffer(kChannelHeaderSize + room);
  if (!reply_block) {
    refuse(DEC_ERR_ALLOC);
    return;
  }
  uint8_t* dst = reply_block + kChannelHeaderSize;
  // The picture is made in memory of our own, then copied past the cache
  // (picture_copy.h); pictures too large for that go straight in.
  if (room > staging_size_ && room <= kMaxStagedPicture) {
    staging_.reset(new (std::nothrow) uint8_t[room]());
    staging_size_ = staging_ ? room : 0;
  }
  uint8_t* const target = room <= staging_size_ ? staging_.get() : dst;
  // What the decoder leaves unwritten (row padding, an odd last row or
  // column) reads zero: a new block is all zero, the request's own may hold
  // the client's bytes or an earlier picture, and so may our own memory.
  if (target != dst || reply_block == block)
    ClearUnwritten(family_, layout, target, room);
  const int32_t status = exports_.GetFrame(decoder_, target, room);
  reply.slot[kGetFrameResultSlot] = status;
  reply.payload_size =
      status >= 0 ? static_cast<uint32_t>(std::min<uint64_t>(room, layout.extent())) : 0;
  if (target != dst)
    CopyPastCache(dst, target, reply.payload_size);
  WriteChannelMessage(reply, reply_block);
}

}  // namespace rpc
