/*
 * Each x86 table getter returns null, offering no SIMD kernels.
 */
#include "colour/dispatch.h"

namespace colour {

const RowKernels* Sse2Rows() {
  return nullptr;
}
const RowKernels* Ssse3Rows() {
  return nullptr;
}
const RowKernels* Avx2Rows() {
  return nullptr;
}

}  // namespace colour
