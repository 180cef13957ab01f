// The decoding server: serves the decoder interface at the endpoint of its
// user and directory, one decoder per channel context, through the front
// library's exports; shows that it serves through its server block; keeps
// the client registry free of clients that are gone, and ends once no
// client is left.
#ifndef SERVER_DECODING_SERVER_H_
#define SERVER_DECODING_SERVER_H_

#include <cstdint>
#include <string>

#include "decoder_interface/export_table.h"
#include "local_rpc/local_rpc.h"
#include "platform/named_mutex.h"

namespace rpc {

class DecodingServer : public local_rpc::RpcServerHandler {
 public:
  // `exports` must outlive the server.
  explicit DecodingServer(const decoders_base::DecoderExports& exports);

  // Serves until no registered client is alive and no connection is left;
  // once its server block has lost its name (the object directory was
  // removed), until no connection is left.
  // Returns the process's exit status: 0 after serving, and at once when
  // another instance serves this user and directory; 1 when it cannot
  // serve, also when its endpoint stays taken by something that does not.
  int Run();

  void* OpenChannel(const std::string& name) override;
  bool ProcessRequest(void* context) override;
  void CloseChannel(void* context) override;

 private:
  // Waits a while for the registry mutex; true when this thread owns it.
  bool LockRegistry();
  // Drops the registry entries whose client block is certainly gone when
  // the caller owns the registry mutex (`locked`); only counts them when it
  // does not. Returns the number of clients kept (alive, or not known to be
  // gone), or -1 when the registry could not be examined.
  int SweepClients(bool locked);

  const decoders_base::DecoderExports& exports_;
  platform::NamedMutex registry_mutex_;
};

}  // namespace rpc

#endif  // SERVER_DECODING_SERVER_H_
