// The control block of a shared-memory channel: 256 bytes that name the
// channel's current data block. The same layout serves a channel's own
// control block and the per-thread ones. Both sides write it, so every field
// is read once into a local value and checked before it is used.
#ifndef OOP_CHANNEL_CONTROL_H_
#define OOP_CHANNEL_CONTROL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/named_shared_memory.h"

namespace rpc {

struct ChannelControl {
  std::atomic<uint32_t> unused0;
  // Generation of the current data block; 0 while there is none.
  std::atomic<uint32_t> generation;
  // Size asked for when the current data block was made; 0 after a failed
  // creation.
  std::atomic<uint32_t> data_size;
  std::atomic<uint32_t> unused12;
  // In a channel's own control block: 0, or the thread id whose per-thread
  // blocks the channel uses.
  std::atomic<uint64_t> thread_id;
  uint8_t unused24[232];
};

inline constexpr uint32_t kChannelControlSize = 256;

static_assert(sizeof(ChannelControl) == kChannelControlSize, "control block size");
static_assert(offsetof(ChannelControl, generation) == 4, "generation offset");
static_assert(offsetof(ChannelControl, data_size) == 8, "data_size offset");
static_assert(offsetof(ChannelControl, thread_id) == 16, "thread_id offset");
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "fields must be shareable between processes");

enum class ControlAccess {
  kCreateOrOpen,  // the client, which makes its control blocks
  kOpen,          // the server, which uses the client's
};

// Opens the control block `name` into `mapping` (creating it with `access`
// kCreateOrOpen when it does not exist) and maps it. A block made by someone
// else with fewer bytes than the layout is refused. Null, with `mapping`
// closed, on failure.
ChannelControl* MapChannelControl(const std::string& name,
                                  ControlAccess access,
                                  platform::NamedSharedMemory* mapping);

}  // namespace rpc

#endif  // OOP_CHANNEL_CONTROL_H_
