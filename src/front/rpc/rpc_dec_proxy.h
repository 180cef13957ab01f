// The decoder handle of the out-of-process mode: every operation is one
// request written into the proxy's shared-memory channel, one call that has
// the decoding server carry it out, and its reply read back from the channel.
//
// Results: the server's decoder result, unchanged, or
//   DEC_ERR_NULL_HANDLE      a null pointer or zero size among the arguments
//                            (nothing is sent)
//   DEC_ERR_NOT_INITIALIZED  the proxy is not ready
//   DEC_ERR_ALLOC            no request block in the channel
//   DEC_ERR_FAILED           the call failed (server gone, not bound), or no
//                            usable reply: no reply block, a block too small
//                            for a header, a header whose command and message
//                            id are not the request's, or a payload beyond
//                            the block
//   DEC_ERR_OUTPUT_TOO_SMALL GetFrame: a picture larger than the buffer,
//                            which is then zero-filled
//   DEC_ERR_INPUT_TOO_LARGE  SetBytes: more data than one request can carry
//                            (above kMaxSetBytesData bytes; nothing is sent)
// Outputs and the caller's buffer are left untouched unless a reply says
// otherwise. A proxy whose server went away answers DEC_ERR_FAILED until it
// is released, and so does a proxy in a child made by fork whose parent made
// it: its channel and connection are the parent's, so the child neither
// writes nor sends anything through them, not even when it frees the proxy.
#ifndef FRONT_RPC_RPC_DEC_PROXY_H_
#define FRONT_RPC_RPC_DEC_PROXY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "decoder_interface/decoder_base.h"
#include "front/rpc/rpc_binding.h"
#include "oop/channel_message.h"
#include "oop/shared_channel.h"

namespace rpc {

// Serial of the next proxy of the process; the first proxy gets 0.
extern std::atomic<uint32_t> ProxySerial;

class RPCDecProxy : public decoders_base::DecoderBase {
 public:
  // Takes the next serial, makes the channel of that serial and binds to the
  // server. Never fails: an unusable channel or binding shows at the first
  // request.
  RPCDecProxy();
  // Unbinds (closing the channel context), then closes the channel.
  ~RPCDecProxy() override;
  RPCDecProxy(const RPCDecProxy&) = delete;
  RPCDecProxy& operator=(const RPCDecProxy&) = delete;

  int32_t SetParams(const DecoderParams* params) override;
  int32_t SetBytes(const uint8_t* data,
                   uint32_t size,
                   int32_t copy_input,
                   int32_t new_stream,
                   int32_t frame_mode) override;
  int32_t GetFrameInfo(int32_t* width, int32_t* height, int32_t* format) override;
  int32_t GetFrame(uint8_t* dst, uint32_t dst_size) override;

  // The creation exchange: asks the server for a decoder of `type`, passed
  // unchanged. True when the server made one.
  bool CreateRemoteDecoder(int32_t type);
  // The release exchange: asks the server to release the decoder; its
  // outcome is not looked at.
  void ReleaseRemoteDecoder();

  uint32_t serial() const { return serial_; }
  bool MadeInThisProcess() const;
  const std::string& channel_name() const { return channel_name_; }

 private:
  // Writes a request of `block_size` bytes (header zeroed, then `request`
  // with the command set by the caller, the next message id and `payload`)
  // and makes the call. DEC_OK once the server has handled it, else the
  // failure code.
  int32_t Send(ChannelMessage request,
               uint32_t block_size,
               const void* payload,
               uint32_t payload_size);
  // The reply to the request just sent: its block, with the header copied
  // out and *payload_room set to the bytes the block holds beyond the
  // header. Null when there is no block that can hold a reply, or when the
  // block's command and message id are not those of the request.
  const uint8_t* Reply(ChannelMessage* header, uint64_t* payload_room);
  // The reply's `slot`, or DEC_ERR_FAILED when there is no reply.
  int32_t ReplyResult(int slot);

  std::unique_ptr<RPCBinding> binding_;
  uint32_t next_message_id_ = 0;
  uint32_t serial_ = 0;
  uint64_t fork_generation_;  // of the process that made the proxy
  std::string channel_name_;
  std::unique_ptr<SharedChannel> channel_;
  bool ready_ = false;
  // Header of the last request written, which its reply must echo.
  ChannelMessage sent_{};
};

}  // namespace rpc

#endif  // FRONT_RPC_RPC_DEC_PROXY_H_
