/*
 * Reads and edits the client registry in a mapped block. Each function first checks the view
 * against the registry size, then reads the count through memcpy, because the block may be
 * unaligned and is written by other processes. AppendClient writes the name before it raises the
 * count. RemoveDeadClients moves the surviving entries toward the front, then zeroes the tail and
 * stores the new count.
 */
#include "oop/client_registry.h"

#include <cstring>

namespace rpc {
namespace {

uint32_t LoadCount(const uint8_t* view) {
  uint32_t count;
  std::memcpy(&count, view + kClientCountOffset, sizeof(count));
  return count;
}

}  // namespace

RegisterResult AppendClient(uint8_t* view, uint64_t mapped_size, const std::string& name) {
  if (!view || mapped_size < kClientRegistrySize)
    return RegisterResult::kBadBlock;
  const uint32_t count = LoadCount(view);
  if (count >= kMaxClients)
    return RegisterResult::kFull;
  // A name of 259 characters fills an entry exactly with its terminator; one of 260 is refused.
  if (name.size() + 1 > kClientEntrySize)
    return RegisterResult::kNameTooLong;
  // Entry `count` starts at 64 + count * 260, so with two entries in use the name goes to offset
  // 584.
  std::memcpy(view + kClientEntriesOffset + count * kClientEntrySize, name.c_str(),
              name.size() + 1);
  const uint32_t next = count + 1;
  std::memcpy(view + kClientCountOffset, &next, sizeof(next));
  return RegisterResult::kRegistered;
}

uint32_t RegisteredClientCount(const uint8_t* view, uint64_t mapped_size) {
  if (!view || mapped_size < kClientRegistrySize)
    return 0;
  const uint32_t count = LoadCount(view);
  // A stored count of 300 reads as 256, so callers never index past the last entry.
  return count > kMaxClients ? kMaxClients : count;
}

bool RegisteredClientName(const uint8_t* view,
                          uint64_t mapped_size,
                          uint32_t index,
                          std::string* name) {
  if (!view || mapped_size < kClientRegistrySize || index >= kMaxClients)
    return false;
  // Copied once, so that a writer cannot change it between check and use.
  char entry[kClientEntrySize];
  std::memcpy(entry, view + kClientEntriesOffset + index * kClientEntrySize, sizeof(entry));
  // The terminator is searched only within the copied 260 bytes; an entry without one is refused
  // instead of being read beyond its end.
  const void* end = std::memchr(entry, '\0', sizeof(entry));
  if (!end)
    return false;
  name->assign(entry, static_cast<const char*>(end) - entry);
  return true;
}

uint32_t RemoveDeadClients(uint8_t* view,
                           uint64_t mapped_size,
                           const std::function<ClientState(const std::string&)>& state) {
  if (!view || mapped_size < kClientRegistrySize)
    return 0;
  const uint32_t count = RegisteredClientCount(view, mapped_size);
  uint32_t kept = 0;
  std::string name;
  for (uint32_t i = 0; i < count; ++i) {
    if (!RegisteredClientName(view, mapped_size, i, &name) || name.empty() ||
        state(name) == ClientState::kGone)
      continue;
    // When earlier entries were dropped, the kept name moves down. Its new slot is zeroed first,
    // so no bytes of the older name remain after the terminator.
    if (kept != i) {
      uint8_t* entry = view + kClientEntriesOffset + kept * kClientEntrySize;
      std::memset(entry, 0, kClientEntrySize);
      std::memcpy(entry, name.c_str(), name.size() + 1);
    }
    ++kept;
  }
  // Nothing was dropped and the stored count was within range, so the block is left untouched. A
  // stored count above 256 still gets rewritten.
  if (kept == count && LoadCount(view) == count)
    return kept;
  // Clears entries `kept` to 255. For example, with 3 kept this is 253 * 260 bytes from offset
  // 844.
  std::memset(view + kClientEntriesOffset + kept * kClientEntrySize, 0,
              (kMaxClients - kept) * kClientEntrySize);
  std::memcpy(view + kClientCountOffset, &kept, sizeof(kept));
  return kept;
}

}  // namespace rpc
