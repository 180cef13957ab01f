// The RPC binding of one decoder proxy: bound to the decoding server's
// endpoint when the proxy is made, it opens the proxy's channel context at
// the first request and keeps it until it is unbound.
#ifndef FRONT_RPC_RPC_BINDING_H_
#define FRONT_RPC_RPC_BINDING_H_

#include <string>

#include "local_rpc/local_rpc.h"

namespace rpc {

class RPCBinding {
 public:
  RPCBinding(std::string endpoint_name, std::string channel_name);
  // Unbinds.
  ~RPCBinding();
  RPCBinding(const RPCBinding&) = delete;
  RPCBinding& operator=(const RPCBinding&) = delete;

  // Binds the decoder interface at "ncalrpc:" + endpoint name; sets and
  // returns bound().
  bool Bind();
  // Has the server process the request waiting in the channel, opening the
  // channel context first when there is none yet. False when the binding is
  // not bound or either call fails.
  bool SubmitRequest();
  // Closes the context (whatever the server answers) and frees the binding.
  // True when there was nothing to free or the binding was freed.
  bool Unbind();
  // Lets go of the binding and its context without a call, so that the
  // server hears nothing: for a binding inherited by a child made by fork,
  // whose connection is the parent's.
  void Abandon();

  bool bound() const { return bound_; }

 private:
  bool bound_ = false;
  std::string endpoint_name_;
  std::string channel_name_;
  local_rpc::RpcBindingHandle binding_handle_;
  local_rpc::RpcContextHandle context_;
};

}  // namespace rpc

#endif  // FRONT_RPC_RPC_BINDING_H_
