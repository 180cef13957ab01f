#include "front/rpc/rpc_binding.h"

#include <utility>

#include "oop/decoder_rpc.h"
#include "oop/object_names.h"

namespace rpc {

using local_rpc::RpcStatus;

RPCBinding::RPCBinding(std::string endpoint_name, std::string channel_name)
    : endpoint_name_(std::move(endpoint_name)), channel_name_(std::move(channel_name)) {}

RPCBinding::~RPCBinding() {
  Unbind();
}

bool RPCBinding::Bind() {
  // The endpoint text itself begins with the protocol sequence.
  std::string string_binding;
  bound_ =
      local_rpc::RpcStringBindingCompose(local_rpc::kRpcLocalProtocolSequence,
                                         kEndpointPrefix + endpoint_name_,
                                         &string_binding) == RpcStatus::kOk &&
      local_rpc::RpcBindingFromStringBinding(string_binding, &binding_handle_) == RpcStatus::kOk &&
      local_rpc::RpcEpResolveBinding(binding_handle_, rpc::kDecoderRpcInterface) == RpcStatus::kOk;
  return bound_;
}

bool RPCBinding::SubmitRequest() {
  if (!bound_)
    return false;
  // A refused open leaves a null context, whose call then fails; the next
  // request tries the open again.
  if (!context_ &&
      local_rpc::OpenChannel(binding_handle_, channel_name_, &context_) != RpcStatus::kOk)
    return false;
  return local_rpc::ProcessRequest(context_) == RpcStatus::kOk;
}

bool RPCBinding::Unbind() {
  if (!bound_)
    return true;
  // The context is freed whatever the close answers; a server that did not
  // hear it runs the channel down when the connection ends.
  if (context_)
    static_cast<void>(local_rpc::CloseChannel(&context_));
  if (local_rpc::RpcBindingFree(&binding_handle_) != RpcStatus::kOk)
    return false;
  bound_ = false;
  return true;
}

void RPCBinding::Abandon() {
  // Dropping the handles only closes this process's descriptor of the
  // connection.
  context_.reset();
  binding_handle_.reset();
  bound_ = false;
}

}  // namespace rpc
