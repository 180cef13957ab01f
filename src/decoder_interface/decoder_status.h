// Status codes of the decoder functions: the DEC_* constants of the public
// header, plus a function that names them.
#ifndef DECODER_INTERFACE_DECODER_STATUS_H_
#define DECODER_INTERFACE_DECODER_STATUS_H_

#include <cstdint>
#include <new>

#include "qellumo2/decoder_api.h"

namespace decoders_base {

// The constant's name ("DEC_ERR_NOT_ENOUGH_DATA"), or "unknown status".
const char* DecoderStatusName(int32_t status);

// Runs an export's body so that no exception crosses the library boundary:
// allocation failures become DEC_ERR_ALLOC, anything else DEC_ERR_FAILED.
template <class F>
int32_t GuardStatus(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return DEC_ERR_ALLOC;
  } catch (...) {
    return DEC_ERR_FAILED;
  }
}

// Body of a forwarding export: DEC_ERR_NULL_HANDLE for a null handle, else
// `call` on the object behind the handle, guarded as above.
template <class Target, class F>
int32_t ForwardCall(void* handle, F&& call) noexcept {
  if (!handle)
    return DEC_ERR_NULL_HANDLE;
  return GuardStatus([&] { return call(static_cast<Target*>(handle)); });
}

// Body of GetDecoder: the handle `make` returns, null when it throws.
template <class F>
void* GuardHandle(F&& make) noexcept {
  try {
    return make();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace decoders_base

#endif  // DECODER_INTERFACE_DECODER_STATUS_H_
