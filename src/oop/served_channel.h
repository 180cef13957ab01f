// The server's side of a shared-memory channel, under the generation rules
// of shared_channel.h. One object per channel the server has open; it is
// driven by the thread that handles the channel's requests.
//
// Per request:
//   uint64_t size;
//   uint8_t* request = channel.FindRequest(&size);   // null: no readable request
//   ... validate the request against `size`, do the work ...
//   uint8_t* reply = channel.GetReplyBuffer(reply_size);  // may be `request`
//   ... write the reply ..., then let the call return.
// The current data block stays open until the next FindRequest or until the
// object is destroyed (the channel's close). FindRequest covers the control
// blocks under the calling thread's BlockAccessGuard, if any; the data blocks
// it and GetReplyBuffer return are the caller's to cover.
#ifndef OOP_SERVED_CHANNEL_H_
#define OOP_SERVED_CHANNEL_H_

#include <cstdint>
#include <string>

#include "oop/channel_control.h"
#include "platform/named_shared_memory.h"

namespace rpc {

class ServedChannel {
 public:
  // Opens the control block of the channel `base_name`, which the client
  // made. Without it the channel is unusable.
  explicit ServedChannel(std::string base_name);
  ~ServedChannel();
  ServedChannel(const ServedChannel&) = delete;
  ServedChannel& operator=(const ServedChannel&) = delete;

  bool usable() const { return own_control_ != nullptr; }
  const std::string& base_name() const { return base_name_; }

  // The data block that holds the current request, found through the control
  // block in use (the channel's own, or the per-thread one its thread id
  // names); *mapped_size receives the block's size, which bounds everything
  // read from it. Null when the block cannot be opened.
  uint8_t* FindRequest(uint64_t* mapped_size);

  // A block for a reply of `size` bytes: the request's block when it holds
  // that many, else a new generation made with `size` bytes and announced in
  // the control block in use (generation, then data_size). Null when none can
  // be made; the control block is then unchanged.
  uint8_t* GetReplyBuffer(uint32_t size);

  // From the next request on, the client uses the per-thread blocks of
  // `tid` (0: the channel's own blocks again).
  void RedirectToThread(uint64_t tid);

 private:
  ChannelControl* ControlInUse() const;
  // Makes `mapping` the held data block of generation `generation` of
  // thread id `tid`'s pair.
  void Hold(platform::NamedSharedMemory mapping, uint64_t tid, uint32_t generation);

  std::string base_name_;
  platform::NamedSharedMemory own_mapping_;
  ChannelControl* own_control_ = nullptr;
  // The per-thread control block of the last request, when redirected.
  uint64_t thread_id_ = 0;
  platform::NamedSharedMemory thread_mapping_;
  ChannelControl* thread_control_ = nullptr;
  // The current data block, held until the next request.
  platform::NamedSharedMemory data_;
  uint64_t data_thread_id_ = 0;
  uint32_t data_generation_ = 0;
};

}  // namespace rpc

#endif  // OOP_SERVED_CHANNEL_H_
