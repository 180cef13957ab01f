/*
 * Serves one channel from the server side. The constructor only opens the control block that the
 * client made. FindRequest follows that block's thread id and generation to the data block of the
 * current request, remapping the per-thread control block and the data block only when those
 * values change. GetReplyBuffer reuses the request's block or makes a larger generation and
 * announces it in the control block in use.
 */
#include "oop/served_channel.h"

#include <utility>

#include "oop/object_names.h"
#include "platform/block_guard.h"

namespace rpc {
namespace {

using platform::BlockAccessGuard;
using platform::NamedSharedMemory;
using Access = NamedSharedMemory::Access;
constexpr auto kRelaxed = std::memory_order_relaxed;

// A generation name left over by someone else may be too small; a few
// further numbers are tried before the reply is given up.
constexpr int kGenerationTries = 4;

}  // namespace

// Opened without creating, so a channel whose client never made its control block stays unusable.
ServedChannel::ServedChannel(std::string base_name) : base_name_(std::move(base_name)) {
  own_control_ =
      MapChannelControl(ChannelControlName(base_name_), ControlAccess::kOpen, &own_mapping_);
}

ServedChannel::~ServedChannel() {
  data_.Close();
  thread_mapping_.Close();
  own_mapping_.Close();
}

ChannelControl* ServedChannel::ControlInUse() const {
  return thread_id_ != 0 ? thread_control_ : own_control_;
}

uint8_t* ServedChannel::FindRequest(uint64_t* mapped_size) {
  *mapped_size = 0;
  if (!usable())
    return nullptr;
  // The client can shrink its control blocks at any time.
  BlockAccessGuard::Cover(own_control_, own_mapping_.size());
  // Read once, so the remapping below and the data name agree on one thread id.
  const uint64_t tid = own_control_->thread_id.load(kRelaxed);
  // The per-thread block is remapped when the thread id changed, or when an earlier mapping of the
  // same id failed. A change to 0 simply drops the per-thread block.
  if (tid != thread_id_ || (tid != 0 && !thread_control_)) {
    thread_mapping_.Close();
    thread_control_ = nullptr;
    thread_id_ = tid;
    if (tid != 0) {
      thread_control_ =
          MapChannelControl(ThreadControlName(tid), ControlAccess::kOpen, &thread_mapping_);
      // `thread_id_` already holds `tid`, and `thread_control_` is null, so the next call retries
      // the mapping.
      if (!thread_control_)
        return nullptr;
    }
  }
  if (thread_control_)
    BlockAccessGuard::Cover(thread_control_, thread_mapping_.size());
  const uint32_t generation = ControlInUse()->generation.load(kRelaxed);
  // The held block is reused only for the same thread id and generation; any change reopens the
  // block.
  if (!data_.is_open() || data_thread_id_ != tid || data_generation_ != generation) {
    // The client made this block; the one held so far is let go only once
    // the new one is open.
    NamedSharedMemory next;
    // Open, not CreateOrOpen, because request blocks are the client's. On failure the previously
    // held block stays held.
    if (!next.Open(ChannelOrThreadDataName(base_name_, tid, generation)) ||
        !next.Map(Access::kReadWrite))
      return nullptr;
    Hold(std::move(next), tid, generation);
  }
  *mapped_size = data_.size();
  return static_cast<uint8_t*>(data_.view());
}

uint8_t* ServedChannel::GetReplyBuffer(uint32_t size) {
  if (!usable() || !data_.view() || size == 0)
    return nullptr;
  if (data_.size() >= size)
    return static_cast<uint8_t*>(data_.view());
  ChannelControl* control = ControlInUse();
  // Tries the numbers after the current generation: from generation 5, it tries 6, 7, 8 and 9.
  uint32_t generation = control->generation.load(kRelaxed);
  for (int attempt = 0; attempt < kGenerationTries; ++attempt) {
    ++generation;
    NamedSharedMemory next;
    // A failed create ends the search at once. A block that is too small or cannot be mapped moves
    // on to the next number.
    if (!next.CreateOrOpen(ChannelOrThreadDataName(base_name_, thread_id_, generation), size))
      return nullptr;
    if (next.size() < size || !next.Map(Access::kReadWrite))
      continue;
    // The generation is stored before data_size. The client opens a reply block only when
    // data_size is nonzero.
    control->generation.store(generation, kRelaxed);
    control->data_size.store(size, kRelaxed);
    Hold(std::move(next), thread_id_, generation);
    return static_cast<uint8_t*>(data_.view());
  }
  return nullptr;
}

void ServedChannel::RedirectToThread(uint64_t tid) {
  // The client reads this field in its own control block when it picks the blocks for its next
  // request.
  if (usable())
    own_control_->thread_id.store(tid, kRelaxed);
}

void ServedChannel::Hold(NamedSharedMemory mapping, uint64_t tid, uint32_t generation) {
  data_ = std::move(mapping);
  data_thread_id_ = tid;
  data_generation_ = generation;
}

}  // namespace rpc
