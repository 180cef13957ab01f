#include "colour/dispatch.h"

#include <atomic>

#include "colour/colour.h"

namespace colour {
namespace {

// Written once at selection; read by every conversion from any thread.
std::atomic<const RowKernels*> g_rows{nullptr};
std::atomic<CpuLevel> g_level{CpuLevel::kAuto};

const RowKernels* RowsOf(Path path) {
  switch (path) {
    case Path::kPortable:
      return &PortableRows();
    case Path::kSse2:
      return Sse2Rows();
    case Path::kSsse3:
      return Ssse3Rows();
    case Path::kAvx2:
      return Avx2Rows();
  }
  return nullptr;
}

bool Runs(Path path, const CpuFeatures& cpu) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kSse2:
      return cpu.sse2 && Sse2Rows() != nullptr;
    case Path::kSsse3:
      return cpu.ssse3 && Ssse3Rows() != nullptr;
    case Path::kAvx2:
      return cpu.avx2 && Avx2Rows() != nullptr;
  }
  return false;
}

// The fastest path allowed, given the instruction sets a level permits.
const RowKernels* Best(bool allow_ssse3, bool allow_avx2, const CpuFeatures& cpu) {
  if (allow_avx2 && Runs(Path::kAvx2, cpu)) {
    return Avx2Rows();
  }
  if (allow_ssse3 && Runs(Path::kSsse3, cpu)) {
    return Ssse3Rows();
  }
  if (Runs(Path::kSse2, cpu)) {
    return Sse2Rows();
  }
  return &PortableRows();
}

bool MachineHas(CpuLevel level, const CpuFeatures& cpu) {
  switch (level) {
    case CpuLevel::kAuto:
      return true;
    case CpuLevel::kSse2:
      return cpu.sse2;
    case CpuLevel::kSse3:
      return cpu.sse2 && cpu.sse3;
    case CpuLevel::kSsse3:
      return cpu.sse2 && cpu.sse3 && cpu.ssse3;
    case CpuLevel::kSse41:
      return cpu.sse2 && cpu.sse3 && cpu.ssse3 && cpu.sse41;
    case CpuLevel::kSse42:
      return cpu.sse2 && cpu.sse3 && cpu.ssse3 && cpu.sse41 && cpu.sse42;
  }
  return false;
}

}  // namespace

void SetCpuLevel(CpuLevel level) {
  const CpuFeatures cpu = DetectCpu();
  // Levels outside the table count as the lowest one, as init_type does.
  if (static_cast<int>(level) < 0 || static_cast<int>(level) > 5) {
    level = CpuLevel::kSse2;
  }
  if (!MachineHas(level, cpu)) {
    level = CpuLevel::kAuto;
  }
  const RowKernels* rows = nullptr;
  switch (level) {
    case CpuLevel::kAuto:
      rows = Best(true, true, cpu);
      break;
    case CpuLevel::kSse2:
    case CpuLevel::kSse3:
      rows = Best(false, false, cpu);
      break;
    case CpuLevel::kSsse3:
    case CpuLevel::kSse41:
    case CpuLevel::kSse42:
      rows = Best(true, false, cpu);
      break;
  }
  g_level.store(level, std::memory_order_relaxed);
  g_rows.store(rows, std::memory_order_release);
}

CpuLevel ActiveCpuLevel() {
  ActiveRows();
  return g_level.load(std::memory_order_relaxed);
}

const char* ActivePathName() {
  return ActiveRows().name;
}

const RowKernels& ActiveRows() {
  const RowKernels* rows = g_rows.load(std::memory_order_acquire);
  if (rows == nullptr) {
    // Racing first uses pick the same kernels, so either store may win.
    rows = Best(true, true, DetectCpu());
    const RowKernels* expected = nullptr;
    if (!g_rows.compare_exchange_strong(expected, rows, std::memory_order_acq_rel)) {
      rows = expected;
    }
  }
  return *rows;
}

bool PathAvailable(Path path) {
  return Runs(path, DetectCpu());
}

bool ForcePath(Path path) {
  if (!PathAvailable(path)) {
    return false;
  }
  g_level.store(CpuLevel::kAuto, std::memory_order_relaxed);
  g_rows.store(RowsOf(path), std::memory_order_release);
  return true;
}

}  // namespace colour
