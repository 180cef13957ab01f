#include "server/request_handler.h"

#include <algorithm>
#include <cstring>
#include <new>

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

int32_t CheckStatus(RequestCheck check) {
  return check == RequestCheck::kBufferTooLarge ? DEC_ERR_ALLOC : DEC_ERR_FAILED;
}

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
  if (request->command == CMD_SET_BYTES && request->payload_size > kMaxServerBuffer)
    return RequestCheck::kBufferTooLarge;
  if (request->command == CMD_GET_FRAME &&
      static_cast<uint32_t>(request->slot[kGetFrameSizeSlot]) > kMaxServerBuffer)
    return RequestCheck::kBufferTooLarge;
  *payload = block + kChannelHeaderSize;
  return RequestCheck::kOk;
}

ChannelSession::ChannelSession(const decoders_base::DecoderExports& exports) : exports_(exports) {}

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
  if (check == RequestCheck::kOk)
    largest_payload_ = std::max(largest_payload_, request.payload_size);

  ChannelMessage reply = ReplyTo(request);
  if (check != RequestCheck::kOk) {
    FailureReply(request.command, CheckStatus(check), &reply);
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
        decoder_ = exports_.GetDecoder(request.slot[kGetDecoderTypeSlot]);
        if (decoder_)
          break;
      }
      // Refused, or a second decoder asked for: a channel has one at most.
      FailureReply(command, DEC_ERR_FAILED, reply);
      break;
    case CMD_RELEASE_DECODER:
      if (decoder_)
        exports_.ReleaseDecoder(decoder_);
      decoder_ = nullptr;
      std::vector<uint8_t>().swap(input_);
      break;
    case CMD_SET_PARAMS: {
      DecoderParams params;
      std::memcpy(&params, payload, sizeof(params));
      reply->slot[kSetParamsResultSlot] = exports_.SetParams(decoder_, &params);
      break;
    }
    case CMD_SET_BYTES:
      try {
        input_.assign(payload, payload + request.payload_size);
      } catch (const std::bad_alloc&) {
        FailureReply(command, DEC_ERR_ALLOC, reply);
        break;
      }
      reply->slot[kSetBytesResultSlot] = exports_.SetBytes(
          decoder_, input_.data(), request.payload_size, request.slot[kSetBytesCopySlot],
          request.slot[kSetBytesNewStreamSlot], request.slot[kSetBytesFrameModeSlot]);
      break;
    case CMD_GET_FRAME_INFO: {
      int32_t width = 0, height = 0, format = 0;
      reply->slot[kFrameInfoResultSlot] = exports_.GetFrameInfo(decoder_, &width, &height, &format);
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

void ChannelSession::CallGetFrame(RequestBlocks& blocks,
                                  const ChannelMessage& request,
                                  uint8_t* block) {
  ChannelMessage reply = ReplyTo(request);
  const uint32_t dst_size = static_cast<uint32_t>(request.slot[kGetFrameSizeSlot]);
  uint8_t* reply_block = blocks.GetReplyBuffer(kChannelHeaderSize + dst_size);
  if (!reply_block) {
    FailureReply(CMD_GET_FRAME, DEC_ERR_ALLOC, &reply);
    WriteChannelMessage(reply, block);
    return;
  }
  uint8_t* dst = reply_block + kChannelHeaderSize;
  // A new block is all zero; the request's own may still hold the client's
  // bytes where the picture leaves some untouched.
  if (reply_block == block)
    std::memset(dst, 0, std::min(dst_size, largest_payload_));
  const int32_t status = exports_.GetFrame(decoder_, dst, dst_size);
  reply.slot[kGetFrameResultSlot] = status;
  reply.payload_size = status >= 0 ? dst_size : 0;
  WriteChannelMessage(reply, reply_block);
}

}  // namespace rpc
