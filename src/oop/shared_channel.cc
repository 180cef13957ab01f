#include "oop/shared_channel.h"

#include <utility>

#include "oop/object_names.h"

namespace rpc {
namespace {

using Access = platform::NamedSharedMemory::Access;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Creates or opens a control block and maps it.
bool MapControl(const std::string& name, ChannelBlock* block) {
  block->control_view =
      MapChannelControl(name, ControlAccess::kCreateOrOpen, &block->control_mapping);
  return block->control_view != nullptr;
}

// Maps the data block just made or opened; closes it when that fails.
bool MapData(ChannelBlock* block) {
  block->data_view = static_cast<uint8_t*>(block->data_mapping.Map(Access::kReadWrite));
  if (!block->data_view)
    block->data_mapping.Close();
  return block->data_view != nullptr;
}

void CloseData(ChannelBlock* block) {
  block->data_mapping.Close();
  block->data_view = nullptr;
}

uint8_t* DataView(const ChannelBlock& block, uint64_t* mapped_size) {
  if (mapped_size)
    *mapped_size = block.data_view ? block.data_mapping.size() : 0;
  return block.data_view;
}

}  // namespace

ThreadBlockMap& ThreadBlockMap::Instance() {
  // Never destroyed: its blocks stay mapped until the process ends.
  static ThreadBlockMap* map = new ThreadBlockMap();
  return *map;
}

ChannelBlock* ThreadBlockMap::Find(uint64_t tid) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = blocks_.find(tid);
  if (found != blocks_.end())
    return found->second.get();
  if (blocks_.size() >= kMaxThreadBlocks)
    return nullptr;
  auto block = std::make_unique<ChannelBlock>();
  block->thread_id = tid;
  if (!MapControl(ThreadControlName(tid), block.get()))
    return nullptr;
  ChannelBlock* stored = block.get();
  blocks_.emplace(tid, std::move(block));
  return stored;
}

SharedChannel::SharedChannel(std::string base_name) : base_name_(std::move(base_name)) {
  MapControl(ChannelControlName(base_name_), &main_block_);
}

SharedChannel::~SharedChannel() {
  CloseData(&main_block_);
  main_block_.control_view = nullptr;
  main_block_.control_mapping.Close();
}

uint8_t* SharedChannel::GetRequestBuffer(uint32_t size, uint64_t* mapped_size) {
  if (mapped_size)
    *mapped_size = 0;
  if (!usable() || size == 0)
    return nullptr;
  ChannelBlock* pair = &main_block_;
  ChannelControl* control = main_block_.control_view;
  const uint64_t tid = control->thread_id.load(kRelaxed);
  if (tid != 0) {
    ChannelBlock* found = FindThreadBlock(tid);
    control->thread_id.store(found ? tid : 0, kRelaxed);
    if (found) {
      pair = found;
      control = found->control_view;
    }
  }
  const uint32_t generation = control->generation.load(kRelaxed);
  const uint32_t data_size = control->data_size.load(kRelaxed);
  // The size the peer wrote is checked against what is really mapped.
  if (pair->data_view && data_size >= size && generation == pair->mapped_generation &&
      pair->data_mapping.size() >= size)
    return DataView(*pair, mapped_size);

  CloseData(pair);
  const uint32_t next = generation + 1;
  bool made = MapDataBlock(*pair, size, next);
  // A block of that name made by someone else keeps its own size, which may
  // not hold the request.
  if (made && pair->data_mapping.size() < size) {
    CloseData(pair);
    made = false;
  }
  control->generation.store(next, kRelaxed);
  control->data_size.store(made ? size : 0, kRelaxed);
  return DataView(*pair, mapped_size);
}

uint8_t* SharedChannel::GetReplyBuffer(uint64_t* mapped_size) {
  if (mapped_size)
    *mapped_size = 0;
  if (!usable())
    return nullptr;
  ChannelBlock* pair = &main_block_;
  ChannelControl* control = main_block_.control_view;
  const uint64_t tid = control->thread_id.load(kRelaxed);
  if (tid != 0) {
    pair = FindThreadBlock(tid);
    if (!pair)
      return nullptr;
    control = pair->control_view;
  }
  const uint32_t generation = control->generation.load(kRelaxed);
  if (generation == pair->mapped_generation)
    return DataView(*pair, mapped_size);
  CloseData(pair);
  // The reply is in a block the server holds; one that no longer exists
  // holds no reply, so it is not made afresh.
  if (control->data_size.load(kRelaxed) != 0)
    OpenDataBlock(*pair, generation);
  pair->mapped_generation = generation;
  return DataView(*pair, mapped_size);
}

ChannelBlock* SharedChannel::FindThreadBlock(uint64_t tid) {
  return ThreadBlockMap::Instance().Find(tid);
}

bool SharedChannel::MapDataBlock(ChannelBlock& block, uint32_t size, uint32_t generation) {
  if (size == 0)
    return false;
  const std::string name = ChannelOrThreadDataName(base_name_, block.thread_id, generation);
  CloseData(&block);
  return block.data_mapping.CreateOrOpen(name, size) && MapData(&block);
}

bool SharedChannel::OpenDataBlock(ChannelBlock& block, uint32_t generation) {
  return block.data_mapping.Open(
             ChannelOrThreadDataName(base_name_, block.thread_id, generation)) &&
         MapData(&block);
}

}  // namespace rpc
