/*
 * Decides and holds this library's row-kernel choice in two atomics. Select turns a requested
 * level and the detected features into the level kept and the fastest admitted path. SetCpuLevel
 * and ForcePath store the level, then the table. ActiveRows reads the table, choosing by automatic
 * detection on first use.
 */
#include "colour/dispatch.h"

#include <atomic>

#include "colour/colour.h"

namespace colour {
namespace {

// Written at selection; read by every conversion from any thread.
std::atomic<const RowKernels*> g_rows{nullptr};
// The first-use selection in ActiveRows leaves this at kAuto, the level Select returns for kAuto.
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

bool MachineRuns(Path path, const CpuFeatures& cpu) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kSse2:
      return cpu.sse2;
    case Path::kSsse3:
      return cpu.sse2 && cpu.ssse3;
    case Path::kAvx2:
      return cpu.sse2 && cpu.ssse3 && cpu.avx2;
  }
  return false;
}

// Each level needs its own feature and every lower one; kSse41, for example, needs sse2, sse3,
// ssse3 and sse41.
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

// The paths, fastest first, with the lowest level that admits each.
// kAuto admits everything; AVX2 is admitted by nothing else.
struct Candidate {
  Path path;
  bool auto_only;
  CpuLevel lowest;
};

// Select takes the first entry that is admitted and runnable. Every level Select passes admits the
// portable entry, which always runs, so the scan ends there at the latest.
constexpr Candidate kCandidates[] = {
    {Path::kAvx2, true, CpuLevel::kAuto},
    {Path::kSsse3, false, CpuLevel::kSsse3},
    {Path::kSse2, false, CpuLevel::kSse2},
    {Path::kPortable, false, CpuLevel::kSse2},
};

bool Admits(CpuLevel level, const Candidate& c) {
  if (level == CpuLevel::kAuto) {
    return true;
  }
  return !c.auto_only && static_cast<int>(level) >= static_cast<int>(c.lowest);
}

}  // namespace

Selection Select(CpuLevel level, const CpuFeatures& cpu) {
  // Levels outside the table count as the lowest one, as init_type does.
  if (static_cast<int>(level) < 0 || static_cast<int>(level) > 5) {
    level = CpuLevel::kSse2;
  }
  if (!MachineHas(level, cpu)) {
    level = CpuLevel::kAuto;
  }
  // For kSse3 on a machine with sse2, sse3 and ssse3: AVX2 is auto-only and SSSE3 needs kSsse3, so
  // the result is {kSse3, kSse2} when SSE2 kernels are built in.
  for (const Candidate& c : kCandidates) {
    if (Admits(level, c) && MachineRuns(c.path, cpu) && RowsOf(c.path) != nullptr) {
      return {level, c.path};
    }
  }
  return {level, Path::kPortable};
}

void SetCpuLevel(CpuLevel level) {
  const Selection s = Select(level, DetectCpu());
  g_level.store(s.level, std::memory_order_relaxed);
  // The level is stored before the table with release, so a reader that acquires the new table
  // also sees its level.
  g_rows.store(RowsOf(s.path), std::memory_order_release);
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
    rows = RowsOf(Select(CpuLevel::kAuto, DetectCpu()).path);
    const RowKernels* expected = nullptr;
    // If another thread stored first, the exchange fails and expected holds that table, which is
    // used instead.
    if (!g_rows.compare_exchange_strong(expected, rows, std::memory_order_acq_rel)) {
      rows = expected;
    }
  }
  return *rows;
}

bool PathAvailable(Path path) {
  return MachineRuns(path, DetectCpu()) && RowsOf(path) != nullptr;
}

bool ForcePath(Path path) {
  if (!PathAvailable(path)) {
    return false;
  }
  // A forced path need not match any level, so the level reads as kAuto.
  g_level.store(CpuLevel::kAuto, std::memory_order_relaxed);
  g_rows.store(RowsOf(path), std::memory_order_release);
  return true;
}

}  // namespace colour
