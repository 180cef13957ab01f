// Builds without x86 kernels: only the portable path exists.
#include "colour/dispatch.h"

namespace colour {

CpuFeatures DetectCpu() {
  return {};
}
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
