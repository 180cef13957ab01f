// Choice of the row kernels, kept in one place. The choice is process-wide
// within the library that links this module: each library has its own copy,
// so the front library's level does not change another library's paths.
#ifndef COLOUR_DISPATCH_H_
#define COLOUR_DISPATCH_H_

#include "colour/colour.h"
#include "colour/rows.h"

namespace colour {

// Instruction sets with kernels of their own, slowest first.
enum class Path { kPortable, kSse2, kSsse3, kAvx2 };

struct CpuFeatures {
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool avx2 = false;
};

// What this machine can run (all false where there are no x86 kernels).
CpuFeatures DetectCpu();

// The kernels of one instruction set, or null when they are not built in.
const RowKernels* Sse2Rows();
const RowKernels* Ssse3Rows();
const RowKernels* Avx2Rows();

// What SetCpuLevel puts in force on a machine with `cpu`: the level (kAuto
// after a fallback) and the fastest path that level admits.
struct Selection {
  CpuLevel level;
  Path path;
};
Selection Select(CpuLevel level, const CpuFeatures& cpu);

// The kernels in force; chosen by automatic detection on first use when
// SetCpuLevel has not run.
const RowKernels& ActiveRows();

// For tests and benchmarks: whether `path` is built in and runs here, and
// putting it in force. ForcePath returns false (and changes nothing) when the
// path cannot run.
bool PathAvailable(Path path);
bool ForcePath(Path path);

}  // namespace colour

#endif  // COLOUR_DISPATCH_H_
