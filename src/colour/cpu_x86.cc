#include "colour/dispatch.h"

namespace colour {

CpuFeatures DetectCpu() {
  // Safe before constructors have run (the front library selects at attach).
  __builtin_cpu_init();
  CpuFeatures cpu;
  cpu.sse2 = __builtin_cpu_supports("sse2");
  cpu.sse3 = __builtin_cpu_supports("sse3");
  cpu.ssse3 = __builtin_cpu_supports("ssse3");
  cpu.sse41 = __builtin_cpu_supports("sse4.1");
  cpu.sse42 = __builtin_cpu_supports("sse4.2");
  // libgcc also checks that the system saves the AVX registers.
  cpu.avx2 = __builtin_cpu_supports("avx2");
  return cpu;
}

}  // namespace colour
