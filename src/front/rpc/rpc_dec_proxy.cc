/*
 * Stands in for a decoder that runs in the decoding server. Each call is written as a
 * ChannelMessage header plus payload into the proxy's SharedChannel, submitted through its
 * RPCBinding, and answered in the channel's reply block. Send numbers every request and records it
 * in sent_, so Reply accepts only the block that answers that request. A proxy remembers the fork
 * generation it was made in, and in a forked child it neither writes to the channel nor tells the
 * server anything when destroyed.
 */
#include "front/rpc/rpc_dec_proxy.h"

#include <cstring>

#include "oop/object_names.h"
#include "platform/process.h"
#include "qellumo2/decoder_api.h"

namespace rpc {

// Shared by all proxies in the process, so each gets its own serial and so its own channel name.
std::atomic<uint32_t> ProxySerial{0};

RPCDecProxy::RPCDecProxy() : fork_generation_(platform::ForkGeneration()) {
  // fetch_add is atomic, so proxies made on different threads still get distinct serials.
  serial_ = ProxySerial.fetch_add(1);
  channel_name_ = ChannelBaseName(serial_);
  channel_ = std::make_unique<SharedChannel>(channel_name_);
  binding_ = std::make_unique<RPCBinding>(EndpointName(), channel_name_);
  // The result is not checked here. An unbound binding makes every SubmitRequest, and so every
  // Send, fail with DEC_ERR_FAILED.
  binding_->Bind();
  ready_ = true;
}

RPCDecProxy::~RPCDecProxy() {
  // In a forked child the connection is the parent's, so the binding is let go of without a call
  // to the server.
  if (!MadeInThisProcess())
    binding_->Abandon();
  // The context is closed while the channel's blocks still exist.
  binding_.reset();
  channel_.reset();
}

bool RPCDecProxy::MadeInThisProcess() const {
  return fork_generation_ == platform::ForkGeneration();
}

int32_t RPCDecProxy::Send(ChannelMessage request,
                          uint32_t block_size,
                          const void* payload,
                          uint32_t payload_size) {
  // Another process's channel is not ours to write.
  if (!MadeInThisProcess())
    return DEC_ERR_FAILED;
  if (!ready_)
    return DEC_ERR_NOT_INITIALIZED;
  // The channel gives a block of at least block_size bytes, or null, which is reported as an
  // allocation failure.
  uint8_t* block = channel_->GetRequestBuffer(block_size);
  if (!block)
    return DEC_ERR_ALLOC;
  // Counted also when the call then fails; wraps around.
  request.message_id = static_cast<int32_t>(next_message_id_++);
  request.payload_size = payload_size;
  // Kept so that Reply can match the answer's command and id.
  sent_ = request;
  WriteChannelMessage(request, block);
  // The payload follows the fixed header in the same block. The caller sizes block_size to hold
  // both.
  if (payload_size != 0)
    std::memcpy(block + kChannelHeaderSize, payload, payload_size);
  return binding_->SubmitRequest() ? DEC_OK : DEC_ERR_FAILED;
}

const uint8_t* RPCDecProxy::Reply(ChannelMessage* header, uint64_t* payload_room) {
  uint64_t size = 0;
  const uint8_t* block = channel_->GetReplyBuffer(&size);
  // A block too short to hold a header counts as no reply.
  if (!block || size < kChannelHeaderSize)
    return nullptr;
  *header = ReadChannelMessage(block);
  // A block that still holds an earlier answer (or another command's) is no
  // answer to this request.
  if (header->command != sent_.command || header->message_id != sent_.message_id)
    return nullptr;
  *payload_room = size - kChannelHeaderSize;
  return block;
}

int32_t RPCDecProxy::ReplyResult(int slot) {
  ChannelMessage reply;
  uint64_t room;
  // An unmatched reply yields DEC_ERR_FAILED in place of the server's result.
  return Reply(&reply, &room) ? reply.slot[slot] : DEC_ERR_FAILED;
}

int32_t RPCDecProxy::SetParams(const DecoderParams* params) {
  if (!params)
    return DEC_ERR_NULL_HANDLE;
  ChannelMessage request{};
  request.command = CMD_SET_PARAMS;
  // Sends a fixed kParamsPayloadSize bytes of the record, whatever the caller's structure holds
  // beyond it.
  const int32_t sent = Send(request, kSetParamsRequestSize, params, kParamsPayloadSize);
  return sent == DEC_OK ? ReplyResult(kSetParamsResultSlot) : sent;
}

int32_t RPCDecProxy::SetBytes(const uint8_t* data,
                              uint32_t size,
                              int32_t copy_input,
                              int32_t new_stream,
                              int32_t frame_mode) {
  if (!data || size == 0)
    return DEC_ERR_NULL_HANDLE;
  // Checked before Send, so the request block, size plus header, stays within the channel's limit.
  if (size > kMaxSetBytesData)
    return DEC_ERR_INPUT_TOO_LARGE;
  ChannelMessage request{};
  request.command = CMD_SET_BYTES;
  request.slot[kSetBytesCopySlot] = copy_input;
  request.slot[kSetBytesNewStreamSlot] = new_stream;
  request.slot[kSetBytesFrameModeSlot] = frame_mode;
  const int32_t sent = Send(request, size + kChannelHeaderSize, data, size);
  return sent == DEC_OK ? ReplyResult(kSetBytesResultSlot) : sent;
}

int32_t RPCDecProxy::GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) {
  if (!width || !height || !format)
    return DEC_ERR_NULL_HANDLE;
  ChannelMessage request{};
  request.command = CMD_GET_FRAME_INFO;
  const int32_t sent = Send(request, kPlainRequestSize, nullptr, 0);
  if (sent != DEC_OK)
    return sent;
  ChannelMessage reply;
  uint64_t room;
  // On a matched reply the outputs are written even when the result slot reports an error.
  if (!Reply(&reply, &room))
    return DEC_ERR_FAILED;
  *width = reply.slot[kFrameInfoWidthSlot];
  *height = reply.slot[kFrameInfoHeightSlot];
  *format = reply.slot[kFrameInfoFormatSlot];
  return reply.slot[kFrameInfoResultSlot];
}

int32_t RPCDecProxy::GetFrame(uint8_t* dst, uint32_t dst_size) {
  if (!dst || dst_size == 0)
    return DEC_ERR_NULL_HANDLE;
  ChannelMessage request{};
  request.command = CMD_GET_FRAME;
  request.slot[kGetFrameSizeSlot] = static_cast<int32_t>(dst_size);
  const int32_t sent = Send(request, kPlainRequestSize, nullptr, 0);
  if (sent != DEC_OK)
    return sent;
  ChannelMessage reply;
  uint64_t room;
  const uint8_t* block = Reply(&reply, &room);
  // The payload size comes from another process: it must lie in the block.
  if (!block || reply.payload_size > room)
    return DEC_ERR_FAILED;
  // When the frame does not fit, the caller's buffer is zeroed rather than left partly written.
  if (reply.payload_size > dst_size) {
    std::memset(dst, 0, dst_size);
    return DEC_ERR_OUTPUT_TOO_SMALL;
  }
  if (reply.payload_size != 0)
    std::memcpy(dst, block + kChannelHeaderSize, reply.payload_size);
  return reply.slot[kGetFrameResultSlot];
}

bool RPCDecProxy::CreateRemoteDecoder(int32_t type) {
  ChannelMessage request{};
  request.command = CMD_GET_DECODER;
  request.slot[kGetDecoderTypeSlot] = type;
  if (Send(request, kPlainRequestSize, nullptr, 0) != DEC_OK)
    return false;
  ChannelMessage reply;
  uint64_t room;
  // A result of 0 from the server means the remote decoder was made.
  return Reply(&reply, &room) && reply.slot[kGetDecoderResultSlot] == 0;
}

void RPCDecProxy::ReleaseRemoteDecoder() {
  ChannelMessage request{};
  request.command = CMD_RELEASE_DECODER;
  if (Send(request, kPlainRequestSize, nullptr, 0) != DEC_OK)
    return;
  // Taken as the protocol has it (the channel follows the server's block);
  // its content is not read.
  ChannelMessage reply;
  uint64_t room;
  Reply(&reply, &room);
}

}  // namespace rpc
