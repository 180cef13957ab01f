/*
 * Helpers that client and server share: a name for each status value, comparison of interface ids,
 * turning an endpoint text into a socket file name that fits the room given, and sending one
 * request frame. RpcEndpointFileName escapes the text and, when it is too long, cuts it and adds a
 * hash; EndpointSocketFile calls it with the room the platform leaves for a socket name.
 */
#include "local_rpc/wire.h"

#include <algorithm>
#include <cstring>

#include "local_rpc/local_rpc.h"
#include "platform/fd_io.h"
#include "platform/local_socket.h"

namespace local_rpc {
namespace {

// Every socket file name starts with this prefix, and it counts toward max_length: an endpoint "x"
// becomes the file "r-x".
constexpr char kFilePrefix[] = "r-";

}  // namespace

const char* RpcStatusName(RpcStatus status) {
  switch (status) {
    case RpcStatus::kOk:
      return "kOk";
    case RpcStatus::kInvalidStringBinding:
      return "kInvalidStringBinding";
    case RpcStatus::kProtocolSequenceNotSupported:
      return "kProtocolSequenceNotSupported";
    case RpcStatus::kInvalidBinding:
      return "kInvalidBinding";
    case RpcStatus::kServerUnavailable:
      return "kServerUnavailable";
    case RpcStatus::kAccessDenied:
      return "kAccessDenied";
    case RpcStatus::kUnknownInterface:
      return "kUnknownInterface";
    case RpcStatus::kNullContext:
      return "kNullContext";
    case RpcStatus::kContextMismatch:
      return "kContextMismatch";
    case RpcStatus::kCallFailed:
      return "kCallFailed";
    case RpcStatus::kServerFault:
      return "kServerFault";
    case RpcStatus::kProtocolError:
      return "kProtocolError";
    case RpcStatus::kBadStubData:
      return "kBadStubData";
    case RpcStatus::kUnknownProcedure:
      return "kUnknownProcedure";
    case RpcStatus::kDuplicateEndpoint:
      return "kDuplicateEndpoint";
    case RpcStatus::kAlreadyListening:
      return "kAlreadyListening";
    case RpcStatus::kOutOfResources:
      return "kOutOfResources";
  }
  // Reached only for a number cast to RpcStatus that no enumerator has.
  return "unknown";
}

bool operator==(const RpcInterfaceId& a, const RpcInterfaceId& b) {
  // A minor version that differs is enough to make two ids unequal, and then the server refuses
  // the bind.
  return std::memcmp(a.uuid, b.uuid, sizeof(a.uuid)) == 0 && a.major == b.major &&
         a.minor == b.minor;
}

std::string RpcEndpointFileName(std::string_view endpoint, size_t max_length) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = kFilePrefix;
  for (const char ch : endpoint) {
    const auto c = static_cast<unsigned char>(ch);
    // '/' cannot be part of a file name; the others are escaped to keep
    // listings readable.
    if (c <= 0x20 || c == 0x7F || c == '%' || c == '/') {
      // For example, a space (0x20) becomes "%20" and '/' (0x2F) becomes "%2f", so "a b/c" gives
      // "r-a%20b%2fc".
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    } else {
      name += ch;
    }
  }
  // The suffix is 17 bytes ("#" and 16 hex digits). Raising the limit to at least 24 keeps
  // max_length - 17 from underflowing, so with 24 the first 7 bytes of the escaped name are kept.
  max_length = std::max(max_length, kRpcMinFileNameRoom);
  if (name.size() <= max_length)
    return name;
  // FNV-1a: the endpoints of one user only need to stay apart, and nobody
  // else can place a file in the directory.
  uint64_t hash = 14695981039346656037ull;
  // The hash covers the whole escaped name, so endpoints that share a long start still end in
  // different suffixes.
  for (const char ch : name) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 1099511628211ull;
  }
  std::string suffix = "#";
  for (int shift = 60; shift >= 0; shift -= 4)
    suffix += kHex[(hash >> shift) & 15];
  size_t keep = max_length - suffix.size();
  // Do not end the kept part inside an escape.
  for (size_t back = 1; back <= 2 && back <= keep; ++back) {
    // A '%' one or two bytes before the cut starts a three-byte escape that would be split, so the
    // cut moves back to just before it. Hex digits are never '%', so such a '%' is always the
    // start of an escape.
    if (name[keep - back] == '%') {
      keep -= back;
      break;
    }
  }
  return name.substr(0, keep) + suffix;
}

bool ValidEndpoint(std::string_view endpoint) {
  return !endpoint.empty() && endpoint.find('\0') == std::string_view::npos;
}

std::string EndpointSocketFile(std::string_view endpoint) {
  const size_t room = platform::LocalSocketNameRoom();
  // The empty result makes RpcServer::Listen return kOutOfResources.
  if (room < kRpcMinFileNameRoom)
    return std::string();
  return RpcEndpointFileName(endpoint, room);
}

bool SendFrame(int fd, uint32_t code, uint64_t context, std::string_view payload) {
  const RpcFrameHeader header{code, static_cast<uint32_t>(payload.size()), context};
  // With no payload, the header alone goes out and nothing is copied.
  if (payload.empty())
    return platform::SendAll(fd, &header, sizeof(header)) == platform::IoResult::kOk;
  // One send, so that the server never sees a header without its payload
  // for longer than the kernel takes.
  std::string frame(sizeof(header) + payload.size(), '\0');
  std::memcpy(frame.data(), &header, sizeof(header));
  std::memcpy(frame.data() + sizeof(header), payload.data(), payload.size());
  return platform::SendAll(fd, frame.data(), frame.size()) == platform::IoResult::kOk;
}

}  // namespace local_rpc
