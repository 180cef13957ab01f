// The hardware back end's platform services: the memory figures read from
// /proc/meminfo and the VA display of a render node.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/memory_status.h"
#include "platform/va_display.h"

namespace {

namespace fs = std::filesystem;

struct MeminfoCase {
  const char* name;
  const char* text;
  bool read;
  uint64_t physical;
  uint64_t page_file;
};

void PrintTo(const MeminfoCase& c, std::ostream* os) {
  *os << c.name;
}

class Meminfo : public testing::TestWithParam<MeminfoCase> {};

TEST_P(Meminfo, FiguresFromTheText) {
  const MeminfoCase& c = GetParam();
  platform::MemoryFigures figures;
  ASSERT_EQ(platform::MemoryFiguresFromMeminfo(c.text, &figures), c.read);
  if (!c.read)
    return;
  EXPECT_EQ(figures.available_physical, c.physical);
  EXPECT_EQ(figures.available_page_file, c.page_file);
}

constexpr uint64_t kKiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Table,
    Meminfo,
    testing::Values(
        // No swap, default overcommit: the commit room is smaller than what
        // is available, which then stands for the page file.
        MeminfoCase{"no_swap",
                    "MemTotal: 24000000 kB\nMemFree: 20000000 kB\nMemAvailable: 21000000 kB\n"
                    "SwapTotal: 0 kB\nSwapFree: 0 kB\nCommitLimit: 12000000 kB\n"
                    "Committed_AS: 3000000 kB\n",
                    true, 21000000 * kKiB, 21000000 * kKiB},
        MeminfoCase{"swap_adds_to_available",
                    "MemAvailable: 1000 kB\nSwapFree: 500 kB\nCommitLimit: 100 kB\n"
                    "Committed_AS: 50 kB\n",
                    true, 1000 * kKiB, 1500 * kKiB},
        MeminfoCase{"commit_room_larger",
                    "MemAvailable: 1000 kB\nSwapFree: 0 kB\nCommitLimit: 9000 kB\n"
                    "Committed_AS: 4000 kB\n",
                    true, 1000 * kKiB, 5000 * kKiB},
        MeminfoCase{"overcommitted",
                    "MemAvailable: 1000 kB\nCommitLimit: 10 kB\nCommitted_AS: 90 kB\n", true,
                    1000 * kKiB, 1000 * kKiB},
        MeminfoCase{"key_must_match_whole", "XMemAvailable: 5 kB\nMemAvailable: 7 kB\n", true,
                    7 * kKiB, 7 * kKiB},
        MeminfoCase{"no_mem_available", "MemTotal: 1000 kB\nMemFree: 900 kB\n", false, 0, 0},
        MeminfoCase{"unreadable_value", "MemAvailable: lots\n", false, 0, 0}),
    [](const testing::TestParamInfo<MeminfoCase>& case_info) { return case_info.param.name; });

// These machines have no swap: the page file must not read as free swap,
// or every hardware decoder would be refused.
TEST(SystemMemoryStatus, AnswersWithUsableFigures) {
  platform::MemoryStatus& status = platform::CurrentMemoryStatus();
  platform::MemoryFigures figures;
  ASSERT_TRUE(status.Query(&figures));
  EXPECT_GT(figures.available_physical, 0u);
  EXPECT_GE(figures.available_page_file, figures.available_physical);
  platform::ProcessMemoryCounters counters;
  ASSERT_TRUE(status.QueryProcessCounters(&counters));
  EXPECT_GT(counters.resident_bytes, 0u);
  EXPECT_GE(counters.virtual_bytes, counters.resident_bytes);
}

size_t OpenDescriptors() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(VaDisplay, NoRenderNodeGivesNone) {
  EXPECT_EQ(platform::VaDisplay::OpenRenderNode("/nonexistent/dri"), nullptr);
}

// A node that opens but is no DRM device: no display, and nothing left open.
TEST(VaDisplay, NodeWithoutDeviceGivesNoneAndClosesIt) {
  char pattern[] = "/tmp/ql_dri_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "renderD128") << "not a device";
  const size_t before = OpenDescriptors();
  EXPECT_EQ(platform::VaDisplay::OpenRenderNode(dir.string()), nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
  fs::remove_all(dir);
}

}  // namespace
