// The out-of-process mode of the front library: decided once while the
// library is loaded; while it is on, every decoder handle is a proxy of a
// decoder in the decoding server, and the exports forward to it.
#ifndef FRONT_RPC_RPC_MODE_H_
#define FRONT_RPC_RPC_MODE_H_

#include <cstdint>
#include <string>

namespace rpc {

// Whether the library works out of process. Set only by AttachProcessMode,
// never cleared.
bool RpcMode();

// Whether the library runs inside the decoding server on behalf of hosts
// that work out of process (rpc_process 1 or 2 in the server's own
// directory). Set only by AttachProcessMode, never cleared.
bool InsideDecodingServer();

// Whether `file_name` (a host executable's) names the decoding server
// itself: it contains "qellumo2rpcserver" in any case of ASCII letters.
bool IsDecodingServerFile(const std::string& file_name);

// The attach step: with `rpc_process` 1 or 2, in a host whose file name can
// be read and is not the decoding server's (else InsideDecodingServer is
// set), connects to the server (which
// may take seconds) and, once connected, keeps the link and sets RpcMode.
// Every failure leaves the library in process, silently.
void AttachProcessMode(int32_t rpc_process);
// The detach step: lets go of the server link, which goes once the calls in
// progress have returned. RpcMode stays as it is.
void DetachProcessMode();

// GetDecoder in RpcMode: makes sure the server runs, then has it make a
// decoder of `type` (unchanged). Null when either fails. A process whose
// registration does not stand (a child made by fork, or a process whose
// object directory was removed) registers anew first, as at load, in the
// directory as it is now to be had. Null at once after
// OutOfProcessGivenUp.
void* GetRemoteDecoder(int32_t type);
// Whether, in RpcMode, out-of-process decoding has been given up: the
// object directory went and no place for one could be had again (which the
// platform layer says once on standard error, as at load). New decoders are
// then made in process; those made before stay proxies. Never cleared.
bool OutOfProcessGivenUp();
// ReleaseDecoder in RpcMode: the release exchange, then the proxy is freed;
// null is ignored. A proxy that another process made (a child's copy of its
// parent's) is freed without any exchange, and a handle that is no proxy (a
// decoder made in process after OutOfProcessGivenUp) is deleted as it is.
void ReleaseRemoteDecoder(void* handle) noexcept;

}  // namespace rpc

#endif  // FRONT_RPC_RPC_MODE_H_
