// The client's side of a shared-memory channel: a control block and the
// current data block, which holds one request and then its reply.
//
// Generation rules, shared with the server:
// - The client writes a request into the data block that GetRequestBuffer
//   returns. When the block it has mapped is large enough and still current,
//   it is reused; otherwise the client creates generation + 1 with exactly
//   the request's size and records generation and size in the control block.
// - The server reads the request from the block the control block in use
//   names, and replies in that block when the reply fits, or in a new
//   generation that it creates with the reply's size and announces (generation
//   and data_size) before the call returns. It keeps each channel's current
//   block open until that channel's next request or its close.
// - After the call the client opens the block the control block names
//   whenever it differs from the one it recorded.
// - The server may redirect a channel to the per-thread blocks of a thread
//   id T by writing T into the channel's own control block (0 ends it); the
//   client falls back to its own blocks, writing 0, when it cannot make the
//   per-thread control block.
#ifndef OOP_SHARED_CHANNEL_H_
#define OOP_SHARED_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "oop/channel_control.h"
#include "platform/named_shared_memory.h"

namespace rpc {

// One pair of control and data block as the client has them mapped.
struct ChannelBlock {
  uint64_t thread_id = 0;          // 0 for a channel's own pair
  uint32_t mapped_generation = 0;  // set only when a reply is read
  platform::NamedSharedMemory control_mapping;
  ChannelControl* control_view = nullptr;
  platform::NamedSharedMemory data_mapping;  // closed before the control block
  uint8_t* data_view = nullptr;
};

// The per-thread pairs of the process, made on first use and kept, mapped
// and open, until the process ends. The thread ids come from the control
// blocks, which another process writes: the map holds at most
// kMaxThreadBlocks of them, so that garbage there cannot make the process
// hold blocks without bound.
class ThreadBlockMap {
 public:
  static constexpr size_t kMaxThreadBlocks = 16;

  static ThreadBlockMap& Instance();

  // The pair of `tid`, made (its control block created or opened and mapped)
  // on first use; null when that fails or when the map is full.
  ChannelBlock* Find(uint64_t tid);

 private:
  ThreadBlockMap() = default;
  // Guards blocks_. Held while a new pair's control block is made, so that
  // each thread id gets one pair.
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<ChannelBlock>> blocks_;
};

class SharedChannel {
 public:
  // Creates or opens the control block of `base_name` and maps it; without
  // it the channel is unusable and every buffer request gives null.
  explicit SharedChannel(std::string base_name);
  // Closes the own data block, then the own control block.
  ~SharedChannel();
  SharedChannel(const SharedChannel&) = delete;
  SharedChannel& operator=(const SharedChannel&) = delete;

  bool usable() const { return main_block_.control_view != nullptr; }
  const std::string& base_name() const { return base_name_; }

  // The block for a request of `size` bytes, header included (at least
  // `size` bytes are mapped), or null. *mapped_size, when given, receives the
  // block's whole size.
  uint8_t* GetRequestBuffer(uint32_t size, uint64_t* mapped_size = nullptr);
  // The block that holds the reply to the request just made, or null.
  // *mapped_size receives its size: a reply's own sizes must be checked
  // against it.
  uint8_t* GetReplyBuffer(uint64_t* mapped_size = nullptr);

  ChannelBlock* FindThreadBlock(uint64_t tid);
  // Replaces the data block of `block` by generation `generation`, created
  // with `size` bytes or opened at its own size.
  bool MapDataBlock(ChannelBlock& block, uint32_t size, uint32_t generation);

 private:
  // Opens (never creates) generation `generation` of `block`.
  bool OpenDataBlock(ChannelBlock& block, uint32_t generation);

  std::string base_name_;
  ChannelBlock main_block_;
};

}  // namespace rpc

#endif  // OOP_SHARED_CHANNEL_H_
