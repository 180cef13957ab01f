/*
 * Opens or creates a named shared memory block and maps it read-write as a ChannelControl. It
 * returns null, with *mapping closed, when the block cannot be opened, is smaller than
 * kChannelControlSize, or cannot be mapped.
 */
#include "oop/channel_control.h"

namespace rpc {

ChannelControl* MapChannelControl(const std::string& name,
                                  ControlAccess access,
                                  platform::NamedSharedMemory* mapping) {
  const bool opened = access == ControlAccess::kCreateOrOpen
                          ? mapping->CreateOrOpen(name, kChannelControlSize)
                          : mapping->Open(name);
  if (!opened || mapping->size() < kChannelControlSize) {
    mapping->Close();
    return nullptr;
  }
  auto* control =
      static_cast<ChannelControl*>(mapping->Map(platform::NamedSharedMemory::Access::kReadWrite));
  if (!control)
    mapping->Close();
  return control;
}

}  // namespace rpc
