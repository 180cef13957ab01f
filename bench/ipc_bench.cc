// Cost of the named objects and of the channel's request path:
//   create + map + close of a new block (128 bytes and 4 MiB, pages untouched),
//   open + map + close of an existing 4 MiB block,
//   an uncontended wait and release of a named mutex,
//   GetRequestBuffer when the block is reused (no file-system call).
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "oop/object_names.h"
#include "oop/shared_channel.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"

namespace {

using platform::NamedMutex;
using platform::NamedSharedMemory;

std::string BenchName(const std::string& what) {
  return "qlbench_" + std::to_string(getpid()) + "_" + what;
}

void BM_CreateMapClose(benchmark::State& state) {
  const std::string name = BenchName("create");
  const uint64_t size = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    NamedSharedMemory block;
    bool existed = true;
    if (!block.CreateOrOpen(name, size, &existed) || existed ||
        !block.Map(NamedSharedMemory::Access::kReadWrite)) {
      state.SkipWithError("create failed");
      break;
    }
    block.Close();
  }
}
BENCHMARK(BM_CreateMapClose)->Arg(128)->Arg(4 << 20);

void BM_OpenExistingMapClose(benchmark::State& state) {
  const std::string name = BenchName("open");
  NamedSharedMemory held;
  if (!held.CreateOrOpen(name, 4 << 20)) {
    state.SkipWithError("create failed");
    return;
  }
  for (auto _ : state) {
    NamedSharedMemory block;
    if (!block.Open(name) || !block.Map(NamedSharedMemory::Access::kReadWrite)) {
      state.SkipWithError("open failed");
      break;
    }
    block.Close();
  }
}
BENCHMARK(BM_OpenExistingMapClose);

void BM_MutexWaitRelease(benchmark::State& state) {
  NamedMutex mutex;
  if (!mutex.CreateOrOpen(BenchName("mutex"))) {
    state.SkipWithError("create failed");
    return;
  }
  for (auto _ : state) {
    if (mutex.Wait(std::chrono::milliseconds(100)) != NamedMutex::WaitResult::kAcquired) {
      state.SkipWithError("wait failed");
      break;
    }
    mutex.Release();
  }
}
BENCHMARK(BM_MutexWaitRelease);

void BM_GetRequestBufferReuse(benchmark::State& state) {
  rpc::InitObjectNames();
  const std::string base = BenchName("channel");
  rpc::SharedChannel channel(base);
  // One exchange, with this process holding the block as a server would.
  NamedSharedMemory server_hold;
  if (!channel.GetRequestBuffer(4096) || !server_hold.Open(rpc::ChannelDataName(base, 1)) ||
      !channel.GetReplyBuffer()) {
    state.SkipWithError("no channel");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(channel.GetRequestBuffer(128));
}
BENCHMARK(BM_GetRequestBufferReuse);

}  // namespace

BENCHMARK_MAIN();
