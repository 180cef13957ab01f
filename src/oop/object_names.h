// Names of the kernel objects that the front library and the decoding server
// share: both compute them from the user name, the host program's directory
// and, for a client's own objects, its process.
#ifndef OOP_OBJECT_NAMES_H_
#define OOP_OBJECT_NAMES_H_

#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace rpc {

// CRC-32 (zlib's) with the running value started at the length: crc32(n, bytes, n).
uint32_t NameHash(const uint8_t* bytes, uint32_t n);
uint32_t NameHash(const std::string& text);

// Every byte outside 0-9, A-Z and a-z becomes "_".
std::string Sanitized(const std::string& text);

// Stands in for an unknown host directory.
inline constexpr char kUnknownDirectory[] = "pewpew";
// Names marked as cut keep at most this many characters.
inline constexpr size_t kMaxCutName = 259;

// The process-wide name parts.
struct ObjectNameParts {
  uint32_t user_name_hash = 0;      // UserNameHash; 0 without a user name
  uint32_t directory_hash = 0;      // DirectoryHash, of the unsanitised directory
  std::string sanitized_directory;  // SanitizedDirectory
  std::string process_start_stamp;  // ProcessStartStamp, "DDMMYYYY_HHMMSSmmm" or empty
};

// Parts from their sources: the user name (empty when unknown), the host
// directory with its trailing "/" (empty when unknown) and the process start
// time (null when unknown).
ObjectNameParts MakeObjectNameParts(const std::string& user_name,
                                    const std::string& directory,
                                    const platform::LocalTime* start_time);

// Fills the process-wide parts from the running process. Called once at load
// (later calls change nothing); the name builders below read the parts
// without a lock afterwards.
void InitObjectNames();
const ObjectNameParts& ProcessNameParts();

// Object names. Each takes the process-wide parts unless given others.
std::string MutexName(const ObjectNameParts& parts = ProcessNameParts());
std::string ServerBlockName(const ObjectNameParts& parts = ProcessNameParts());
std::string ClientRegistryName(const ObjectNameParts& parts = ProcessNameParts());
std::string EndpointName(const ObjectNameParts& parts = ProcessNameParts());
// The endpoint is used as this prefix followed by EndpointName, on both
// sides of the RPC transport.
inline constexpr char kEndpointPrefix[] = "ncalrpc:";
std::string ThreadControlName(uint64_t tid, const ObjectNameParts& parts = ProcessNameParts());
std::string ThreadDataName(uint64_t tid,
                           uint32_t generation,
                           const ObjectNameParts& parts = ProcessNameParts());

// The client's sign-of-life block, named after the clock and the host's main
// module; and its explicit form, from UTC milliseconds and the module's
// directory (with its trailing "/") and file name.
std::string ClientBlockName();
std::string ClientBlockName(const ObjectNameParts& parts,
                            uint64_t utc_milliseconds,
                            const std::string& directory,
                            const std::string& file_name);

// Base of the blocks of one channel; reads the process id and the host's
// main module at each call. The explicit form takes them as arguments.
std::string ChannelBaseName(uint32_t serial);
std::string ChannelBaseName(const ObjectNameParts& parts,
                            uint32_t pid,
                            const std::string& directory,
                            const std::string& file_name,
                            uint32_t serial);
std::string ChannelControlName(const std::string& base_name);
std::string ChannelDataName(const std::string& base_name, uint32_t generation);
// The data block of generation `generation` that a channel uses: that of the
// per-thread pair of `tid`, or with `tid` 0 the channel's own.
std::string ChannelOrThreadDataName(const std::string& base_name,
                                    uint64_t tid,
                                    uint32_t generation);

}  // namespace rpc

#endif  // OOP_OBJECT_NAMES_H_
