// The identity of the decoding server's RPC interface, `DecoderRpc`, which
// the decoder proxies bind and the server serves.
#ifndef OOP_DECODER_RPC_H_
#define OOP_DECODER_RPC_H_

#include "local_rpc/local_rpc.h"

namespace rpc {

// b1d88244-ed44-48b3-9bf5-8875efe65590, version 1.0.
inline constexpr local_rpc::RpcInterfaceId kDecoderRpcInterface = {
    {0xb1, 0xd8, 0x82, 0x44, 0xed, 0x44, 0x48, 0xb3, 0x9b, 0xf5, 0x88, 0x75, 0xef, 0xe6, 0x55,
     0x90},
    1,
    0};

}  // namespace rpc

#endif  // OOP_DECODER_RPC_H_
