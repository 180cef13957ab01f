// The client registry: one shared block per user and host directory in which
// every client process appends the name of its sign-of-life block, for the
// decoding server to read. Its contents are written by other processes and
// are never trusted: every count and name is checked against the block.
#ifndef OOP_CLIENT_REGISTRY_H_
#define OOP_CLIENT_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <string>

namespace rpc {

// Layout (little-endian): bytes 4-7 the count of entries in use; 256 entries
// of 260 bytes from offset 64, each a NUL-terminated name.
inline constexpr uint32_t kClientRegistrySize = 66624;
inline constexpr uint32_t kClientCountOffset = 4;
inline constexpr uint32_t kClientEntriesOffset = 64;
inline constexpr uint32_t kClientEntrySize = 260;
inline constexpr uint32_t kMaxClients = 256;
static_assert(kClientEntriesOffset + kMaxClients * kClientEntrySize == kClientRegistrySize,
              "registry layout");

// The sign-of-life block of a client holds this many bytes.
inline constexpr uint32_t kClientBlockSize = 4;

// (clang-format 14 garbles an enum with an attribute.)
// clang-format off
enum class [[nodiscard]] RegisterResult {
  kRegistered,
  kFull,         // 256 entries in use (or a count beyond that)
  kNameTooLong,  // the name and its terminator exceed an entry
  kBadBlock,     // the mapped block is smaller than the registry
};
// clang-format on

// Appends `name` as the next entry of the registry mapped at `view`
// (`mapped_size` bytes) and counts it. The caller holds the registry mutex.
RegisterResult AppendClient(uint8_t* view, uint64_t mapped_size, const std::string& name);

// Number of entries in use, or 0 when the block is too small; a count beyond
// 256 reads as 256.
uint32_t RegisteredClientCount(const uint8_t* view, uint64_t mapped_size);
// Name in entry `index`; false when the entry is out of range or holds no
// terminator.
bool RegisteredClientName(const uint8_t* view,
                          uint64_t mapped_size,
                          uint32_t index,
                          std::string* name);

// What a look-up of a client's sign-of-life block found.
enum class ClientState {
  kAlive,
  kGone,     // the block no longer exists
  kUnknown,  // the look-up failed: the client may well live
};

// Drops the entries whose client `state` reports gone, and the entries that
// name nothing (empty, or without a terminator); keeps the others in their
// order, those that could not be looked up included, since a client never
// registers again. The freed entries are zeroed and the count lowered.
// Returns the number of entries kept. The caller holds the registry mutex.
uint32_t RemoveDeadClients(uint8_t* view,
                           uint64_t mapped_size,
                           const std::function<ClientState(const std::string&)>& state);

}  // namespace rpc

#endif  // OOP_CLIENT_REGISTRY_H_
