// What LocalRpc's peers send each other: the socket file of an endpoint
// and the frames on a connection. Both ends are on one machine, so numbers
// are in the machine's own byte order.
//
// Every frame is a 16-byte header followed by `length` payload bytes:
//   request: code = procedure number, context = the context id (0 = none)
//   reply:   code = RpcStatus,        context = the context id OpenChannel
//            opened (0 = none); replies carry no payload
// A connection starts with one bind frame (code kRpcBindCode, payload
// RpcBindPayload) that the server answers with kOk, kUnknownInterface or
// kProtocolError; after a refusal the server closes. Then the client sends
// one request at a time and reads its reply:
//   OpenChannel    payload = the channel name (no NUL), context 0
//   ProcessRequest payload none, context = id
//   CloseChannel   payload none, context = id
// Context ids are numbered per connection and mean nothing on another one.
// A frame the server cannot trust (a length beyond its procedure's limit,
// a bind frame out of place) ends the connection after a kProtocolError
// reply; a known-size frame of an unknown procedure gets kUnknownProcedure
// and the connection goes on.
#ifndef LOCAL_RPC_WIRE_H_
#define LOCAL_RPC_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace local_rpc {

struct RpcFrameHeader {
  uint32_t code;
  uint32_t length;
  uint64_t context;
};
static_assert(sizeof(RpcFrameHeader) == 16, "frame header is 16 bytes");

inline constexpr uint32_t kRpcOpenChannel = 0;
inline constexpr uint32_t kRpcProcessRequest = 1;
inline constexpr uint32_t kRpcCloseChannel = 2;
inline constexpr uint32_t kRpcBindCode = 0x4250524C;  // "LRPB" in memory

inline constexpr uint32_t kRpcWireVersion = 1;

struct RpcBindPayload {
  uint32_t wire_version;
  uint8_t uuid[16];
  uint16_t major;
  uint16_t minor;
};
static_assert(sizeof(RpcBindPayload) == 24, "bind payload is 24 bytes");

// The least room kept for an endpoint's file name, whatever the directory.
inline constexpr size_t kRpcMinFileNameRoom = 24;

// The name of `endpoint`'s socket file in the user's private object
// directory, at most `max_length` bytes (kRpcMinFileNameRoom at least):
// "r-<endpoint>" with bytes below 0x21, 0x7F, '%' and '/' written as %XX. A
// longer name keeps its start and ends in "#" and a hash of the whole
// escaped text.
std::string RpcEndpointFileName(std::string_view endpoint, size_t max_length);

// What both sides share of the runtime.

// An endpoint text both sides take: not empty, no NUL.
bool ValidEndpoint(std::string_view endpoint);

// The name of `endpoint`'s socket file in this user's private object
// directory; "" when the user has none, or one too long to hold a name.
std::string EndpointSocketFile(std::string_view endpoint);

// Sends one frame in one piece; false when the connection is closed or
// broken, or the socket's send time-out passed.
bool SendFrame(int fd, uint32_t code, uint64_t context, std::string_view payload);

}  // namespace local_rpc

#endif  // LOCAL_RPC_WIRE_H_
