// How the decoding server handles one channel's requests, in three steps
// kept apart: validate the request against its block, call the front
// library's export, write the reply. The request block is written by a
// client process and never trusted: its header is copied out once, every
// size is checked against the block, and a request that fails a check gets
// a failure reply without reaching a decoder.
#ifndef SERVER_REQUEST_HANDLER_H_
#define SERVER_REQUEST_HANDLER_H_

#include <cstdint>
#include <memory>

#include "decoder_interface/decoder_config.h"
#include "decoder_interface/export_table.h"
#include "oop/channel_message.h"
#include "qellumo2/decoder_api.h"
#include "server/picture_layout.h"

namespace rpc {

// The largest picture the server makes a reply block for (512 MiB).
inline constexpr uint32_t kMaxPictureReply = 512u << 20;
// Larger pictures are written into the reply block directly (64 MiB).
inline constexpr uint32_t kMaxStagedPicture = 64u << 20;

// The blocks of one channel as the request handler sees them (the served
// channel; a plain buffer in the fuzz harness).
class RequestBlocks {
 public:
  virtual ~RequestBlocks() = default;
  // The block holding the current request, its size in *size; null when
  // there is none.
  virtual uint8_t* FindRequest(uint64_t* size) = 0;
  // A block of at least `size` bytes for the reply: the request's own block
  // when it is large enough, else a new one (the request block is then let
  // go). Null when none can be had; the request block then stays.
  virtual uint8_t* GetReplyBuffer(uint32_t size) = 0;
};

// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] RequestCheck {
  kOk,
  kUnknownCommand,
  kPayloadBeyondBlock,  // payload_size larger than the block holds
  kPayloadTooShort,     // SetParams without its 64 bytes
};
// clang-format on

// Step 1: the request in `block` (`block_size` bytes, at least a header)
// with its header copied into *request; *payload points into the block and
// holds request->payload_size bytes when the check passes.
RequestCheck ValidateRequest(const uint8_t* block,
                             uint64_t block_size,
                             ChannelMessage* request,
                             const uint8_t** payload);

// One channel's decoder and what the server knows of its pictures. Driven by
// one thread at a time.
class ChannelSession {
 public:
  // `config`: what settles which decoder the front library makes for a type.
  explicit ChannelSession(
      const decoders_base::DecoderExports& exports,
      const decoders_base::DecoderConfig& config = decoders_base::GetDecoderConfig());
  // Releases the decoder, if any.
  ~ChannelSession();
  ChannelSession(const ChannelSession&) = delete;
  ChannelSession& operator=(const ChannelSession&) = delete;

  // Handles the request waiting in `blocks` and writes its reply. False only
  // when no reply can be written (no request block, or one smaller than a
  // header).
  bool Handle(RequestBlocks& blocks);

  bool has_decoder() const { return decoder_ != nullptr; }

 private:
  // Step 2 for every command but GetFrame; the result fields of the reply
  // go into *reply.
  void Call(const ChannelMessage& request, const uint8_t* payload, ChannelMessage* reply);
  // Steps 2 and 3 of GetFrame, whose reply block must exist before the
  // decoder writes the picture into it.
  void CallGetFrame(RequestBlocks& blocks, const ChannelMessage& request, uint8_t* block);

  // Where the next picture lies in GetFrame's buffer.
  PictureLayout Layout() const;

  const decoders_base::DecoderExports& exports_;
  const decoders_base::DecoderConfig config_;
  QL2Decoder decoder_ = nullptr;
  // What the picture's layout depends on: the decoder that serves the type,
  // the output format last set and the last size GetFrameInfo gave.
  PictureFamily family_ = PictureFamily::kOther;
  int32_t output_format_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t frame_format_ = 0;
  // Whether the last GetFrameInfo succeeded.
  bool frame_info_ok_ = false;
  // Where the decoder writes a picture before it goes to the reply block;
  // it grows to the largest picture, up to kMaxStagedPicture.
  std::unique_ptr<uint8_t[]> staging_;
  uint64_t staging_size_ = 0;
};

}  // namespace rpc

#endif  // SERVER_REQUEST_HANDLER_H_
