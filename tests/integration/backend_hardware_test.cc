// The hardware back end as hosts see it. Every test runs in a host process of
// its own: the test program copies itself into a fresh directory beside
// libQelLumo2IM_64.so (and, for the front-library tests, the front library
// and the software back end) with the test's QelLumo2.ini, and runs the
// matching Child_ test there. The library is loaded by name, links the real
// Media SDK dispatcher, and the dispatcher loads our software runtime (found
// through this program's RPATH; INTEL_MEDIA_RUNTIME=ONEVPL keeps it from
// choosing the system's GPU runtime). Each host checks that the runtime
// loaded is ours and no other; afterwards the runtime's event log is checked
// for sessions closed in the right order and none left open.
#include <link.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "backend_hardware/dec_msdk.h"
#include "host_scenario.h"
#include "platform/clock.h"
#include "platform/memory_status.h"
#include "qellumo2/decoder_api.h"
#include "support/reference_decode.h"
#include "tools/host/decoder_exports.h"

namespace ql_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xA5;
constexpr uint32_t kInputBuffer = 3145728;
constexpr size_t kGuard = 64;

bool InChild() {
  return std::getenv("QL_HW_CHILD") != nullptr;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// ---------------------------------------------------------------------------
// Parent side: one host process per test.

struct HostSetup {
  std::string ini;  // QelLumo2.ini beside the host; empty: no file
  std::vector<std::pair<std::string, std::string>> env;  // switches of the runtime
  bool front = false;         // the front library and the software back end too
  std::string library_dir;    // subdirectory holding the back end; empty: beside the host
  std::string library_ini;    // a QelLumo2.ini beside the back end
  bool live_at_exit = false;  // decoders still live when the host ends
};

// The runtime's log after a host ran: sessions are closed children first
// (the runtime refuses to close a parent that still has children), none is
// left open, and the runtime that logged is ours.
void CheckRuntimeLog(const std::vector<std::string>& lines, bool all_closed) {
  std::map<std::string, int> open;
  bool loaded_ours = false;
  const std::regex load("load pid=\\d+ path=(.*)");
  const std::regex init("init session=(\\d+) .*");
  const std::regex close("close session=(\\d+)");
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, load)) {
      EXPECT_TRUE(fs::equivalent(m[1].str(), QL_FAKE_MFX_RUNTIME)) << line;
      loaded_ours = true;
    } else if (std::regex_match(line, m, init)) {
      ++open[m[1]];
    } else if (std::regex_match(line, m, close)) {
      --open[m[1]];
    }
    EXPECT_FALSE(StartsWith(line, "close-refused")) << line;
    EXPECT_FALSE(StartsWith(line, "work-surface-changed")) << line;
    // Without a render node the sessions go on without a VA display.
    if (!fs::exists("/dev/dri")) {
      EXPECT_FALSE(StartsWith(line, "sethandle")) << line;
    }
  }
  for (const auto& session : open) {
    if (all_closed) {
      EXPECT_EQ(session.second, 0) << "session " << session.first << " left open";
    }
  }
  if (!open.empty()) {
    EXPECT_TRUE(loaded_ours);
  }
}

HostSetup HostWith(std::string ini = "",
                   std::vector<std::pair<std::string, std::string>> env = {},
                   bool front = false,
                   std::string library_dir = "",
                   std::string library_ini = "") {
  return HostSetup{std::move(ini), std::move(env), front, std::move(library_dir),
                   std::move(library_ini)};
}

void RunInHost(const std::string& child_test, const HostSetup& setup) {
  HostScenario scenario("hw_host", fs::read_symlink("/proc/self/exe"));
  scenario.Add(QL_IM_LIB, setup.library_dir);
  if (setup.front) {
    scenario.AddFront();
    scenario.Add(QL_REAL_DEFAULT_LIB);
  }
  if (!setup.ini.empty())
    scenario.WriteIni(setup.ini);
  if (!setup.library_ini.empty())
    std::ofstream(scenario.dir() / setup.library_dir / "QelLumo2.ini") << setup.library_ini;
  const fs::path log = scenario.dir() / "mfx.log";
  std::vector<std::pair<std::string, std::string>> env = {{"QL_HW_CHILD", "1"},
                                                          {"INTEL_MEDIA_RUNTIME", "ONEVPL"},
                                                          {"FAKE_MFX_LOG", log.string()},
                                                          {"QL_HW_LIBRARY_DIR", setup.library_dir}};
  env.insert(env.end(), setup.env.begin(), setup.env.end());
  for (const auto& variable : env)
    setenv(variable.first.c_str(), variable.second.c_str(), 1);
  const HostScenario::Result result = scenario.Run({"--gtest_filter=" + child_test});
  for (const auto& variable : env)
    unsetenv(variable.first.c_str());
  std::string output;
  for (const std::string& line : result.lines)
    output += line + "\n";
  EXPECT_TRUE(result.exit_code == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos)
      << output;
  CheckRuntimeLog(ReadLines(log), !setup.live_at_exit);
}

// HW_TEST(Suite, Name, setup...) { body }: the test Suite.Name runs the body
// as Child_Suite.Name in a host process set up as given.
#define HW_TEST(suite, name, ...)                                \
  TEST(suite, name) {                                            \
    RunInHost("Child_" #suite "." #name, HostWith(__VA_ARGS__)); \
  }                                                              \
  TEST_F(Child_##suite, name)

// ---------------------------------------------------------------------------
// Child side: the test's body inside its host.

// Names of the Media SDK runtimes loaded in this process.
std::vector<std::string> LoadedRuntimes() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        const std::string file = fs::path(name).filename().string();
        if (StartsWith(file, "libmfx") && !StartsWith(file, "libmfx.so"))
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &names);
  return names;
}

std::vector<std::string> RuntimeLog() {
  const char* path = std::getenv("FAKE_MFX_LOG");
  return path ? ReadLines(path) : std::vector<std::string>{};
}

size_t CountLog(const std::string& prefix) {
  const std::vector<std::string> lines = RuntimeLog();
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); }));
}

// Decode calls the runtime answered with `status`.
size_t CountDecodeStatus(int status) {
  const std::string needle = " status=" + std::to_string(status) + " ";
  const std::vector<std::string> lines = RuntimeLog();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return StartsWith(l, "decode session=") && l.find(needle) != std::string::npos;
  }));
}

// Unconsumed bytes in the bitstream after the runtime's last decode call.
uint32_t LastDecodeLength() {
  const std::regex decode("decode session=\\d+ status=-?\\d+ offset=\\d+ length=(\\d+)");
  uint32_t length = 0;
  for (const std::string& line : RuntimeLog()) {
    std::smatch m;
    if (std::regex_match(line, m, decode))
      length = static_cast<uint32_t>(std::stoul(m[1]));
  }
  return length;
}

const reference::Stream& Reference(const std::string& path) {
  static std::map<std::string, reference::Stream> cache;
  auto it = cache.find(path);
  if (it == cache.end())
    it = cache.emplace(path, reference::Decode(reference::ReadFile(path), true, false)).first;
  return it->second;
}

std::string Fixture(const std::string& name) {
  return std::string(QL_TEST_DATA_DIR) + "/video/" + name;
}

std::string Generated(const std::string& name) {
  return std::string(QL_HW_MEDIA_DIR) + "/" + name;
}

// What the back end must write for a picture: packed YUY2 with rows at
// width x 2 bytes, over the size rounded down to even; the rest keeps kFill.
Bytes Expected(const reference::Picture& source) {
  reference::Picture p = source;
  if (p.chroma_w == 0) {  // grey: chroma at its neutral value
    p.chroma_w = (p.width + 1) / 2;
    p.chroma_h = (p.height + 1) / 2;
    p.cb.assign(static_cast<size_t>(p.chroma_w) * p.chroma_h, 128);
    p.cr = p.cb;
  }
  const reference::Expected packed = reference::Convert(p, reference::kYuy2, kFill);
  const size_t pitch = reference::Pitch(reference::kYuy2, p.width);
  const size_t row = static_cast<size_t>(p.width) * 2;
  Bytes out(row * p.height, kFill);
  const size_t used = static_cast<size_t>(p.width & ~1) * 2;
  for (int r = 0; r < (p.height & ~1); ++r)
    std::copy_n(&packed.bytes[r * pitch], used, &out[r * row]);
  return out;
}

struct Decoded {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Bytes> pictures;
};

class ChildTest : public testing::Test {
 public:
  virtual const char* Library() const { return "QelLumo2IM_64"; }

  void SetUp() override {
    ASSERT_TRUE(InChild()) << "runs inside a host process";
    const char* dir = std::getenv("QL_HW_LIBRARY_DIR");
    ASSERT_TRUE(host::LoadDecoderExports(Library(), &api, {dir ? dir : ""}));
  }

  // Whatever runtime the dispatcher loaded must be ours.
  void TearDown() override {
    for (const std::string& name : LoadedRuntimes())
      EXPECT_TRUE(fs::equivalent(name, QL_FAKE_MFX_RUNTIME)) << name << " was loaded";
  }

  void ExpectOurRuntimeLoaded() const {
    const std::vector<std::string> loaded = LoadedRuntimes();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(fs::equivalent(loaded[0], QL_FAKE_MFX_RUNTIME));
  }

  QL2Decoder Get(int32_t type) { return api.GetDecoder(type); }

  // One GetFrame into a buffer of exactly width x height x 2 bytes with a
  // guard behind it; the guard must stay untouched.
  int32_t Frame(QL2Decoder d, int32_t width, int32_t height, Bytes* picture) {
    const size_t size = static_cast<size_t>(width) * height * 2;
    Bytes buffer(size + kGuard, kFill);
    const int32_t status = api.GetFrame(d, buffer.data(), static_cast<uint32_t>(size));
    EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](uint8_t b) {
      return b == kFill;
    })) << "GetFrame wrote past the buffer";
    buffer.resize(size);
    *picture = std::move(buffer);
    return status;
  }

  // Every picture that comes out until the decoder wants more data.
  void Drain(QL2Decoder d, Decoded* out) {
    for (;;) {
      Bytes picture;
      const int32_t status = Frame(d, out->width, out->height, &picture);
      if (status == DEC_ERR_NOT_ENOUGH_DATA)
        return;
      ASSERT_EQ(status, DEC_OK);
      out->pictures.push_back(std::move(picture));
    }
  }

  // Stream mode: the bytes in blocks, GetFrameInfo until it answers, then
  // pictures until more data is needed after each block.
  Decoded DecodeStream(QL2Decoder d, const Bytes& bytes, size_t block) {
    Decoded out;
    bool known = false;
    for (size_t pos = 0; pos < bytes.size(); pos += block) {
      const size_t n = std::min(block, bytes.size() - pos);
      EXPECT_EQ(api.SetBytes(d, bytes.data() + pos, static_cast<uint32_t>(n), 1, pos == 0, 0),
                DEC_OK);
      if (!known) {
        int32_t format = 0;
        const int32_t status = api.GetFrameInfo(d, &out.width, &out.height, &format);
        if (status == DEC_ERR_NOT_ENOUGH_DATA)
          continue;
        EXPECT_EQ(status, DEC_OK);
        EXPECT_EQ(format, FRAME_FORMAT_YUV420);
        known = true;
      }
      Drain(d, &out);
    }
    return out;
  }

  // Frame mode: one access unit per SetBytes.
  Decoded DecodeFrames(QL2Decoder d, const std::vector<Bytes>& units) {
    Decoded out;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(
          api.SetBytes(d, units[i].data(), static_cast<uint32_t>(units[i].size()), 1, i == 0, 1),
          DEC_OK);
      if (out.width == 0) {
        int32_t format = 0;
        EXPECT_EQ(api.GetFrameInfo(d, &out.width, &out.height, &format), DEC_OK);
      }
      Drain(d, &out);
    }
    return out;
  }

  // The pictures equal the reference pictures in this order, from the first.
  void ExpectPictures(const Decoded& decoded,
                      const std::vector<reference::Picture>& expected,
                      const std::string& what) {
    ASSERT_LE(decoded.pictures.size(), expected.size()) << what;
    for (size_t i = 0; i < decoded.pictures.size(); ++i) {
      ASSERT_EQ(decoded.width, expected[i].width) << what;
      ASSERT_EQ(decoded.height, expected[i].height) << what;
      EXPECT_TRUE(decoded.pictures[i] == Expected(expected[i])) << what << " picture " << i;
    }
  }

  host::DecoderExports api;
};

using Child_Admission = ChildTest;
using Child_SessionFailure = ChildTest;
using Child_Types = ChildTest;
using Child_Pictures = ChildTest;
using Child_Calls = ChildTest;
using Child_RuntimeFailures = ChildTest;
using Child_Surfaces = ChildTest;
using Child_Concurrency = ChildTest;
using Child_Exit = ChildTest;

class FrontChildTest : public ChildTest {
 protected:
  const char* Library() const override { return "QelLumo2_64"; }
};
using Child_Front = FrontChildTest;
using Child_ExitFront = FrontChildTest;

// In-process tests drive the back end's own code (linked into this
// program) where a test must reach below the exports: the memory figures
// and the clock. The same dispatcher and runtime serve them.
class InProcessTest : public ChildTest {
 protected:
  void SetUp() override { ASSERT_TRUE(InChild()) << "runs inside a host process"; }
  void TearDown() override {
    platform::SetMemoryStatusForTesting(nullptr);
    platform::Clock::SetDivisorForTesting(1);
    ChildTest::TearDown();
  }
};
using Child_InProcess = InProcessTest;

std::vector<std::string> SessionInits(const char* impl) {
  std::vector<std::string> sessions;
  const std::regex init(std::string("init session=(\\d+) impl=") + impl);
  for (const std::string& line : RuntimeLog()) {
    std::smatch m;
    if (std::regex_match(line, m, init))
      sessions.push_back(m[1]);
  }
  return sessions;
}

// MFX_IMPL_HARDWARE_ANY: the parent session; MFX_IMPL_AUTO: a decoder's own.
constexpr char kParentImpl[] = "4";
constexpr char kOwnImpl[] = "0";

// ---------------------------------------------------------------------------
// Admission and sessions

HW_TEST(Admission, NoKeyAdmitsOneDecoderAtATime) {
  QL2Decoder first = Get(DEC_TYPE_INTEL);
  ASSERT_NE(first, nullptr);
  ExpectOurRuntimeLoaded();
  EXPECT_EQ(Get(DEC_TYPE_INTEL), nullptr);
  EXPECT_EQ(Get(DEC_TYPE_H264), nullptr);
  EXPECT_EQ(SessionInits(kOwnImpl).size(), 1u) << "a refused request made a session";
  api.ReleaseDecoder(first);
  // The last release closed the parent; the next decoder makes a new one.
  const std::vector<std::string> parents = SessionInits(kParentImpl);
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(CountLog("close session=" + parents[0]), 1u);
  QL2Decoder second = Get(DEC_TYPE_H264);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(SessionInits(kParentImpl).size(), 2u);
  api.ReleaseDecoder(second);
}

HW_TEST(Admission, LimitTwoAdmitsThreeAndTheLiveOnesStillDecode, "max_decoders_intel=2\n") {
  const std::string file = Fixture("baseline_320x240_10f.h264");
  const Bytes bytes = reference::ReadFile(file);
  std::vector<QL2Decoder> live;
  for (int i = 0; i < 3; ++i) {
    live.push_back(Get(DEC_TYPE_INTEL));
    ASSERT_NE(live.back(), nullptr) << i;
  }
  EXPECT_EQ(Get(DEC_TYPE_INTEL), nullptr);
  EXPECT_EQ(Get(DEC_TYPE_INTEL), nullptr);
  for (QL2Decoder d : live) {
    const Decoded decoded = DecodeStream(d, bytes, bytes.size());
    EXPECT_GE(decoded.pictures.size(), 9u);
    ExpectPictures(decoded, Reference(file).display_order, "live decoder");
  }
  // The refusals took no place in the count and left the parent alone.
  api.ReleaseDecoder(live[0]);
  live[0] = Get(DEC_TYPE_INTEL);
  EXPECT_NE(live[0], nullptr);
  EXPECT_EQ(SessionInits(kParentImpl).size(), 1u);
  EXPECT_EQ(SessionInits(kOwnImpl).size(), 4u);
  for (QL2Decoder d : live)
    api.ReleaseDecoder(d);
}

HW_TEST(Admission, NegativeLimitSetsNoBound, "max_decoders_intel=-1\n") {
  std::vector<QL2Decoder> live;
  for (int i = 0; i < 20; ++i) {
    live.push_back(Get(DEC_TYPE_INTEL));
    ASSERT_NE(live.back(), nullptr) << i;
  }
  EXPECT_EQ(SessionInits(kParentImpl).size(), 1u);
  EXPECT_EQ(CountLog("join "), 20u);
  for (QL2Decoder d : live)
    api.ReleaseDecoder(d);
}

HW_TEST(Admission, ConcurrentRequestsKeepTheCountRight, "max_decoders_intel=3\n") {
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        QL2Decoder d = api.GetDecoder(DEC_TYPE_INTEL);
        if (d) {
          ++admitted;
          api.ReleaseDecoder(d);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_GT(admitted.load(), 0);
  // Back to none live: exactly limit + 1 are admitted again.
  std::vector<QL2Decoder> live;
  for (int i = 0; i < 4; ++i) {
    live.push_back(Get(DEC_TYPE_INTEL));
    EXPECT_NE(live.back(), nullptr) << i;
  }
  EXPECT_EQ(Get(DEC_TYPE_INTEL), nullptr);
  for (QL2Decoder d : live)
    api.ReleaseDecoder(d);
}

HW_TEST(Admission,
        ConfigurationBesideTheLibraryIsNotRead,
        "",
        {},
        false,
        "lib/",
        "max_decoders_intel=-1\n") {
  QL2Decoder first = Get(DEC_TYPE_INTEL);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Get(DEC_TYPE_INTEL), nullptr);
  api.ReleaseDecoder(first);
}

// A session step that fails refuses that one decoder; the parent does not
// outlive it and the next request is admitted.
void ExpectRefusedThenAdmitted(host::DecoderExports& api) {
  EXPECT_EQ(api.GetDecoder(DEC_TYPE_INTEL), nullptr);
  QL2Decoder next = api.GetDecoder(DEC_TYPE_INTEL);
  ASSERT_NE(next, nullptr);
  const Bytes bytes = reference::ReadFile(Fixture("baseline_320x240_10f.h264"));
  EXPECT_EQ(api.SetBytes(next, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), 0);
  int32_t w = 0, h = 0, f = 0;
  EXPECT_EQ(api.GetFrameInfo(next, &w, &h, &f), DEC_OK);
  api.ReleaseDecoder(next);
}

HW_TEST(SessionFailure, ParentSessionInit, "", {{"FAKE_MFX_FAIL", "init@1"}}) {
  ExpectRefusedThenAdmitted(api);
  EXPECT_EQ(CountLog("init-failed"), 1u);
}

HW_TEST(SessionFailure, OwnSessionInit, "", {{"FAKE_MFX_FAIL", "init@2"}}) {
  ExpectRefusedThenAdmitted(api);
  // The refused decoder's parent was closed with it.
  EXPECT_EQ(SessionInits(kParentImpl).size(), 2u);
}

HW_TEST(SessionFailure, Join, "", {{"FAKE_MFX_FAIL", "join@1"}}) {
  ExpectRefusedThenAdmitted(api);
  EXPECT_EQ(CountLog("join-failed"), 1u);
  EXPECT_EQ(SessionInits(kParentImpl).size(), 2u);
}

// ---------------------------------------------------------------------------
// Types and the plain exports

HW_TEST(Types, OnlyH264TypesMakeDecoders) {
  for (int32_t type :
       std::vector<int32_t>{DEC_TYPE_MPEG4, 0, DEC_TYPE_JPEG, DEC_TYPE_FFMPEG, DEC_TYPE_NVIDIA, -1})
    EXPECT_EQ(Get(type), nullptr) << type;
  // Nothing was constructed: not even the runtime was needed.
  EXPECT_TRUE(LoadedRuntimes().empty());
  for (int32_t type : {DEC_TYPE_H264, DEC_TYPE_INTEL}) {
    QL2Decoder d = Get(type);
    ASSERT_NE(d, nullptr) << type;
    DecoderParams params;
    std::memset(&params, 0x7F, sizeof(params));
    EXPECT_EQ(api.SetParams(d, &params), DEC_OK);
    EXPECT_EQ(api.SetParams(d, nullptr), DEC_OK);
    api.ReleaseDecoder(d);
  }
  api.ReleaseDecoder(nullptr);
  uint8_t byte = 0;
  int32_t w = 0, h = 0, f = 0;
  DecoderParams params{};
  EXPECT_EQ(api.SetParams(nullptr, &params), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(api.SetBytes(nullptr, &byte, 1, 1, 0, 0), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(api.GetFrameInfo(nullptr, &w, &h, &f), DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(api.GetFrame(nullptr, &byte, 1), DEC_ERR_NULL_HANDLE);
}

// ---------------------------------------------------------------------------
// Pictures, compared with a libavcodec decode packed as the back end packs

// Baseline, main with B-frames, high with 8x8 transforms, MBAFF, slices, a
// cropped size, and the 1080p High stream larger than the input buffer.
std::vector<std::string> Streams() {
  std::vector<std::string> files;
  for (const char* name : {"baseline_320x240_10f.h264", "main_bframes_320x240_16f.h264",
                           "high_8x8dct_320x240_10f.h264", "interlaced_tff_352x288_8f.h264",
                           "slices4_320x240_8f.h264", "crop_1366x768_3f.h264"})
    files.push_back(Fixture(name));
  files.push_back(Generated("high_1920x1080_10f.h264"));
  return files;
}

HW_TEST(Pictures, StreamModeInSmallAndLargeBlocks) {
  for (const std::string& file : Streams()) {
    const Bytes bytes = reference::ReadFile(file);
    const size_t total = Reference(file).display_order.size();
    // Small blocks: many calls that end in "more data" between pictures.
    const size_t small = bytes.size() > (size_t{1} << 20) ? size_t{65536} : size_t{997};
    for (size_t block : {small, size_t{1} << 20}) {
      QL2Decoder d = Get(DEC_TYPE_INTEL);
      ASSERT_NE(d, nullptr);
      const Decoded decoded = DecodeStream(d, bytes, block);
      // The runtime keeps the last pictures until more data comes.
      EXPECT_GE(decoded.pictures.size() + 4, total) << file << " block " << block;
      ExpectPictures(decoded, Reference(file).display_order,
                     file + " block " + std::to_string(block));
      api.ReleaseDecoder(d);
    }
  }
}

HW_TEST(Pictures, FrameModeGivesEveryPictureAsItsUnitArrives) {
  for (const std::string& file : Streams()) {
    const reference::Stream& ref = Reference(file);
    QL2Decoder d = Get(DEC_TYPE_INTEL);
    ASSERT_NE(d, nullptr);
    const Decoded decoded = DecodeFrames(d, ref.access_units);
    EXPECT_EQ(decoded.pictures.size(), ref.decode_order.size()) << file;
    ExpectPictures(decoded, ref.decode_order, file);
    Bytes picture;
    EXPECT_EQ(Frame(d, decoded.width, decoded.height, &picture), DEC_ERR_NOT_ENOUGH_DATA);
    api.ReleaseDecoder(d);
  }
}

// The whole stream in one frame-mode SetBytes: display order while input
// lasts, then the drain gives out what the runtime still holds.
HW_TEST(Pictures, FrameModeDrainsWhatTheRuntimeHolds) {
  const std::string file = Fixture("main_bframes_320x240_16f.h264");
  const Bytes bytes = reference::ReadFile(file);
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 1), DEC_OK);
  Decoded decoded;
  int32_t format = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &decoded.width, &decoded.height, &format), DEC_OK);
  Drain(d, &decoded);
  std::vector<Bytes> expected;
  for (const reference::Picture& p : Reference(file).display_order)
    expected.push_back(Expected(p));
  ASSERT_EQ(decoded.pictures.size(), expected.size());
  for (const Bytes& picture : decoded.pictures) {
    auto it = std::find(expected.begin(), expected.end(), picture);
    ASSERT_NE(it, expected.end()) << "a picture that is not in the stream";
    expected.erase(it);
  }
  api.ReleaseDecoder(d);
}

// A 1080p stream larger than the input buffer, fed in the largest blocks
// that fit: one byte more is refused without being taken, and blocks that
// only fit after moving the unconsumed bytes to the front decode right.
HW_TEST(Pictures, LargeStreamThroughTheInputBound) {
  const std::string file = Generated("high_1920x1080_10f.h264");
  const Bytes bytes = reference::ReadFile(file);
  ASSERT_GT(bytes.size(), size_t{kInputBuffer});
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), kInputBuffer + 1, 1, 1, 0), DEC_ERR_BUFFER_SIZE);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), kInputBuffer, 1, 1, 0), DEC_OK);
  EXPECT_EQ(api.SetBytes(d, bytes.data() + kInputBuffer, 1, 1, 0, 0), DEC_ERR_BUFFER_SIZE);
  Decoded decoded;
  int32_t format = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &decoded.width, &decoded.height, &format), DEC_OK);
  EXPECT_EQ(decoded.width, 1920);
  EXPECT_EQ(decoded.height, 1080);
  size_t pos = kInputBuffer;
  int compacted = 0;
  while (pos < bytes.size()) {
    // One picture; the runtime leaves the bytes of the next ones buffered.
    Bytes picture;
    const int32_t status = Frame(d, decoded.width, decoded.height, &picture);
    if (status == DEC_OK)
      decoded.pictures.push_back(std::move(picture));
    else
      ASSERT_EQ(status, DEC_ERR_NOT_ENOUGH_DATA);
    const uint32_t left = LastDecodeLength();
    const size_t room = kInputBuffer - left;
    const size_t n = std::min(room, bytes.size() - pos);
    if (pos + room < bytes.size()) {
      EXPECT_EQ(api.SetBytes(d, bytes.data() + pos, static_cast<uint32_t>(room + 1), 1, 0, 0),
                DEC_ERR_BUFFER_SIZE);
    }
    compacted += left > 0 && n == room ? 1 : 0;
    ASSERT_EQ(api.SetBytes(d, bytes.data() + pos, static_cast<uint32_t>(n), 1, 0, 0), DEC_OK);
    pos += n;
  }
  Drain(d, &decoded);
  EXPECT_GT(compacted, 0) << "no block needed the unconsumed bytes moved";
  const size_t total = Reference(file).display_order.size();
  EXPECT_GE(decoded.pictures.size() + 4, total);
  ExpectPictures(decoded, Reference(file).display_order, "1080p");
  api.ReleaseDecoder(d);
}

// Odd crop sizes: the region is rounded down to even, rows stay at the odd
// width x 2 bytes, so the last two bytes of each row (and an odd last row)
// are left as they were.
HW_TEST(Pictures, OddCropSizesLeaveTheLastColumnAlone) {
  for (const std::string& file :
       {Generated("mono_crop_1279x720_3f.h264"), Fixture("crop_641x481_mono_4f.h264")}) {
    const reference::Stream& ref = Reference(file);
    QL2Decoder d = Get(DEC_TYPE_INTEL);
    ASSERT_NE(d, nullptr);
    const Decoded decoded = DecodeFrames(d, ref.access_units);
    ASSERT_EQ(decoded.pictures.size(), ref.decode_order.size()) << file;
    EXPECT_EQ(decoded.width % 2, 1) << file;
    ExpectPictures(decoded, ref.decode_order, file);
    const size_t row = static_cast<size_t>(decoded.width) * 2;
    for (int r = 0; r < decoded.height; ++r) {
      EXPECT_EQ(decoded.pictures[0][r * row + row - 1], kFill) << file << " row " << r;
      EXPECT_EQ(decoded.pictures[0][r * row + row - 2], kFill) << file << " row " << r;
    }
    api.ReleaseDecoder(d);
  }
}

HW_TEST(Pictures, InputIsCopiedEvenWithoutCopyInput) {
  const std::string file = Fixture("baseline_320x240_10f.h264");
  Bytes bytes = reference::ReadFile(file);
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 1, 0), DEC_OK);
  std::fill(bytes.begin(), bytes.end(), 0xFF);
  Decoded decoded;
  int32_t format = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &decoded.width, &decoded.height, &format), DEC_OK);
  Drain(d, &decoded);
  EXPECT_GE(decoded.pictures.size(), 9u);
  ExpectPictures(decoded, Reference(file).display_order, "copied input");
  api.ReleaseDecoder(d);
}

// ---------------------------------------------------------------------------
// The operations' own rules

HW_TEST(Calls, ArgumentsAndOrderOfCalls) {
  const std::string file = Fixture("baseline_320x240_10f.h264");
  const Bytes bytes = reference::ReadFile(file);
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  Bytes buffer(320 * 240 * 2);
  EXPECT_EQ(api.GetFrame(d, buffer.data(), static_cast<uint32_t>(buffer.size())),
            DEC_ERR_INIT_FAILED);
  int32_t w = 77, h = 77, f = 77;
  EXPECT_EQ(api.GetFrameInfo(d, nullptr, &h, &f), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(api.GetFrameInfo(d, &w, nullptr, &f), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, nullptr), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(w, 77);
  // Nothing buffered yet, then too little for a sequence header.
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_NOT_ENOUGH_DATA);
  EXPECT_EQ(w + h + f, 0);
  EXPECT_EQ(api.SetBytes(d, nullptr, 10, 1, 0, 0), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), 0, 1, 0, 0), DEC_ERR_BAD_PARAMS);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), 12, 1, 1, 0), DEC_OK);
  w = h = f = 77;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_NOT_ENOUGH_DATA);
  EXPECT_EQ(w + h + f, 0);
  EXPECT_EQ(api.GetFrame(d, buffer.data(), static_cast<uint32_t>(buffer.size())),
            DEC_ERR_INIT_FAILED);

  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), DEC_OK);
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(f, FRAME_FORMAT_YUV420);
  EXPECT_EQ(api.GetFrame(d, nullptr, 320 * 240 * 2), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(api.GetFrame(d, buffer.data(), 0), DEC_ERR_BAD_PARAMS);
  EXPECT_EQ(api.GetFrame(d, buffer.data(), 320 * 240 * 2 - 1), DEC_ERR_OUTPUT_TOO_SMALL);
  Bytes picture;
  ASSERT_EQ(Frame(d, w, h, &picture), DEC_OK);
  EXPECT_TRUE(picture == Expected(Reference(file).display_order[0]));
  // A refused SetBytes with new_stream keeps the buffered input.
  EXPECT_EQ(api.SetBytes(d, nullptr, 5, 1, 1, 0), DEC_ERR_BAD_PARAMS);
  ASSERT_EQ(Frame(d, w, h, &picture), DEC_OK);
  EXPECT_TRUE(picture == Expected(Reference(file).display_order[1]));
  api.ReleaseDecoder(d);
}

HW_TEST(Calls, InputBufferHoldsExactlyThreeMebibytes) {
  const Bytes bytes(kInputBuffer + 1, 0);
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), kInputBuffer + 1, 1, 0, 0), DEC_ERR_BUFFER_SIZE);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), kInputBuffer - 10, 1, 0, 0), DEC_OK);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), 11, 1, 0, 0), DEC_ERR_BUFFER_SIZE);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), 10, 1, 0, 0), DEC_OK);
  EXPECT_EQ(api.SetBytes(d, bytes.data(), 1, 1, 0, 0), DEC_ERR_BUFFER_SIZE);
  // new_stream drops what was buffered.
  EXPECT_EQ(api.SetBytes(d, bytes.data(), kInputBuffer, 1, 1, 0), DEC_OK);
  api.ReleaseDecoder(d);
}

HW_TEST(Calls, NewStreamBeforeTheFirstInfoInitialisesOnce) {
  const Bytes bytes = reference::ReadFile(Fixture("baseline_320x240_10f.h264"));
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), 100, 1, 1, 0), DEC_OK);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), DEC_OK);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  const size_t calls = RuntimeLog().size();
  w = h = f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(f, FRAME_FORMAT_YUV420);
  EXPECT_EQ(RuntimeLog().size(), calls) << "the second GetFrameInfo called the runtime";
  EXPECT_EQ(CountLog("decode-init"), 1u);
  EXPECT_EQ(CountLog("decode-close"), 0u);
  api.ReleaseDecoder(d);
}

HW_TEST(Calls, NewStreamOnAnInitialisedDecoderStartsOver) {
  const std::string first = Fixture("baseline_320x240_10f.h264");
  const std::string second = Fixture("size_176x144_4f.h264");
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  const Decoded a = DecodeStream(d, reference::ReadFile(first), 4096);
  ExpectPictures(a, Reference(first).display_order, "first stream");
  const Decoded b = DecodeFrames(d, Reference(second).access_units);
  EXPECT_EQ(b.width, 176);
  EXPECT_EQ(b.height, 144);
  EXPECT_EQ(b.pictures.size(), Reference(second).decode_order.size());
  ExpectPictures(b, Reference(second).decode_order, "second stream");
  EXPECT_EQ(CountLog("decode-init"), 2u);
  api.ReleaseDecoder(d);
}

HW_TEST(Calls, PictureGrowingWithoutNewStreamFails) {
  const std::string small = Fixture("size_176x144_4f.h264");
  const std::string large = Fixture("baseline_320x240_10f.h264");
  const Bytes small_bytes = reference::ReadFile(small);
  const Bytes large_bytes = reference::ReadFile(large);
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  Decoded decoded = DecodeStream(d, small_bytes, small_bytes.size());
  ASSERT_EQ(decoded.width, 176);
  ASSERT_EQ(api.SetBytes(d, large_bytes.data(), static_cast<uint32_t>(large_bytes.size()), 1, 0, 0),
            DEC_OK);
  int32_t status = DEC_OK;
  for (int i = 0; i < 10 && status == DEC_OK; ++i) {
    Bytes picture;
    status = Frame(d, decoded.width, decoded.height, &picture);
    if (status == DEC_OK)
      decoded.pictures.push_back(std::move(picture));
  }
  EXPECT_EQ(status, DEC_ERR_FAILED);
  ExpectPictures(decoded, Reference(small).display_order, "before the change");
  // Recovery: the new stream announced as one.
  const Decoded again = DecodeStream(d, large_bytes, large_bytes.size());
  EXPECT_EQ(again.width, 320);
  EXPECT_GE(again.pictures.size(), 9u);
  ExpectPictures(again, Reference(large).display_order, "after new_stream");
  api.ReleaseDecoder(d);
}

// Damaged input gives codes, never a crash or a write past the buffer.
HW_TEST(Calls, DamagedStreams) {
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  // A sequence header cut short: the runtime cannot read it.
  const Bytes broken = {0,    0,    0,    1, 0x67, 0x64, 0x00, 0x1F, 0,    0,    0,    1,    0x68,
                        0xEE, 0x38, 0x80, 0, 0,    1,    0x65, 0x88, 0x84, 0x00, 0x00, 0x01, 0x09};
  ASSERT_EQ(api.SetBytes(d, broken.data(), static_cast<uint32_t>(broken.size()), 1, 1, 0), DEC_OK);
  int32_t w = 9, h = 9, f = 9;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_FAILED);
  EXPECT_EQ(w + h + f, 0);
  // Slices with flipped bytes after a good header.
  Bytes bytes = reference::ReadFile(Fixture("main_bframes_320x240_16f.h264"));
  for (size_t i = 2000; i < bytes.size(); i += 397)
    bytes[i] ^= 0x5A;
  Decoded decoded;
  for (size_t pos = 0; pos < bytes.size(); pos += 1500) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1500, bytes.size() - pos));
    ASSERT_EQ(api.SetBytes(d, bytes.data() + pos, n, 1, pos == 0, 0), DEC_OK);
    if (decoded.width == 0 && api.GetFrameInfo(d, &decoded.width, &decoded.height, &f) != DEC_OK)
      continue;
    for (int i = 0; i < 20; ++i) {
      Bytes picture;
      const int32_t status = Frame(d, decoded.width, decoded.height, &picture);
      if (status != DEC_OK) {
        EXPECT_TRUE(status == DEC_ERR_NOT_ENOUGH_DATA || status == DEC_ERR_FAILED) << status;
        break;
      }
    }
  }
  EXPECT_EQ(decoded.width, 320);
  api.ReleaseDecoder(d);
}

// ---------------------------------------------------------------------------
// Runtime answers the back end must turn into its codes

// A decoder with `file` buffered whole, in stream mode.
QL2Decoder Buffered(host::DecoderExports& api, const std::string& file) {
  QL2Decoder d = api.GetDecoder(DEC_TYPE_INTEL);
  EXPECT_NE(d, nullptr);
  const Bytes bytes = reference::ReadFile(file);
  if (d) {
    EXPECT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), DEC_OK);
  }
  return d;
}

const char kBaseline[] = "baseline_320x240_10f.h264";

void ExpectInfoFails(host::DecoderExports& api, const std::string& file, int32_t code) {
  QL2Decoder d = Buffered(api, file);
  ASSERT_NE(d, nullptr);
  int32_t w = 9, h = 9, f = 9;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), code) << file;
  EXPECT_EQ(w + h + f, 0) << file;
  uint8_t buffer[16];
  EXPECT_EQ(api.GetFrame(d, buffer, sizeof(buffer)), DEC_ERR_INIT_FAILED) << file;
  api.ReleaseDecoder(d);
}

// Like the GPU runtime on Linux, ours refuses 4:2:2 and 10-bit pictures.
HW_TEST(RuntimeFailures, QueryIOSurfRefusesFourTwoTwoAndTenBit) {
  ExpectInfoFails(api, Fixture("high422_320x240_8f.h264"), DEC_ERR_FAILED);
  ExpectInfoFails(api, Fixture("high10_320x240_4f.h264"), DEC_ERR_FAILED);
}

// A runtime that would deliver 4:2:2 surfaces: not NV12, so not used.
HW_TEST(RuntimeFailures, PicturesOtherThanNv12AreNotDecoded, "", {{"FAKE_MFX_ALL_FORMATS", "1"}}) {
  ExpectInfoFails(api, Fixture("high422_320x240_8f.h264"), DEC_ERR_NOT_IMPLEMENTED);
  ExpectInfoFails(api, Fixture("high444_320x240_8f.h264"), DEC_ERR_NOT_IMPLEMENTED);
}

// The first initialisation fails; GetFrame refuses until a later
// GetFrameInfo succeeds on the bytes still buffered.
void ExpectInitRetried(ChildTest* test, host::DecoderExports& api) {
  const std::string file = Fixture(kBaseline);
  QL2Decoder d = Buffered(api, file);
  ASSERT_NE(d, nullptr);
  int32_t w = 9, h = 9, f = 9;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_INIT_FAILED);
  EXPECT_EQ(w + h + f, 0);
  uint8_t buffer[16];
  EXPECT_EQ(api.GetFrame(d, buffer, sizeof(buffer)), DEC_ERR_INIT_FAILED);
  Decoded decoded;
  ASSERT_EQ(api.GetFrameInfo(d, &decoded.width, &decoded.height, &f), DEC_OK);
  test->Drain(d, &decoded);
  EXPECT_GE(decoded.pictures.size(), 9u);
  test->ExpectPictures(decoded, Reference(file).display_order, "after the retry");
  api.ReleaseDecoder(d);
}

HW_TEST(RuntimeFailures, InitFailureIsRetried, "", {{"FAKE_MFX_FAIL", "decode_init@1"}}) {
  ExpectInitRetried(this, api);
}

// A warning from Init is a failure too; the retry must find the runtime's
// decoder closed again.
HW_TEST(RuntimeFailures,
        InitWarningIsAFailureAndIsRetried,
        "",
        {{"FAKE_MFX_FAIL", "decode_init_warning@1"}}) {
  ExpectInitRetried(this, api);
}

HW_TEST(RuntimeFailures,
        CloseFailureKeepsTheReinitialisationPending,
        "",
        {{"FAKE_MFX_FAIL", "decode_close@1"}}) {
  const std::string first = Fixture(kBaseline);
  const std::string second = Fixture("size_176x144_4f.h264");
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  Decoded a = DecodeStream(d, reference::ReadFile(first), 1 << 20);
  EXPECT_GT(a.pictures.size(), 0u);
  const Bytes bytes = reference::ReadFile(second);
  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 1), DEC_OK);
  int32_t w = 9, h = 9, f = 9;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_FAILED);
  EXPECT_EQ(w + h + f, 0);
  // No picture comes out of a decoder whose re-initialisation failed.
  Bytes refused;
  EXPECT_EQ(Frame(d, a.width, a.height, &refused), DEC_ERR_INIT_FAILED);
  EXPECT_TRUE(std::all_of(refused.begin(), refused.end(), [](uint8_t b) { return b == kFill; }));
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  EXPECT_EQ(w, 176);
  Decoded b{w, h, {}};
  Drain(d, &b);
  EXPECT_EQ(b.pictures.size(), Reference(second).display_order.size());
  api.ReleaseDecoder(d);
}

// GetFrame's first answer on the set-up baseline fixture, then the picture
// the following call gives (an index into the display order).
void ExpectFirstFrames(ChildTest* test,
                       host::DecoderExports& api,
                       int32_t first,
                       size_t next_picture) {
  const std::string file = Fixture(kBaseline);
  QL2Decoder d = Buffered(api, file);
  ASSERT_NE(d, nullptr);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  Bytes picture;
  if (first != DEC_OK) {
    EXPECT_EQ(test->Frame(d, w, h, &picture), first);
  }
  ASSERT_EQ(test->Frame(d, w, h, &picture), DEC_OK);
  EXPECT_TRUE(picture == Expected(Reference(file).display_order[next_picture]));
  api.ReleaseDecoder(d);
}

// The input is untouched by the failed call: the next decodes picture 0.
HW_TEST(RuntimeFailures, DecodeFrameAsyncError, "", {{"FAKE_MFX_FAIL", "decode@1"}}) {
  ExpectFirstFrames(this, api, DEC_ERR_FAILED, 0);
}

HW_TEST(RuntimeFailures, SyncOperationError, "", {{"FAKE_MFX_FAIL", "sync@1"}}) {
  ExpectFirstFrames(this, api, DEC_ERR_FAILED, 1);
}

// A sync point whose wait ran out is left behind: its picture is not
// converted, and the same call goes on to the next one.
HW_TEST(RuntimeFailures, SyncOperationTimeOut, "", {{"FAKE_MFX_FAIL", "sync_timeout@1"}}) {
  ExpectFirstFrames(this, api, DEC_OK, 1);
}

// The runtime leaves the bitstream's fields pointing outside the buffer:
// the next SetBytes refuses rather than copy there.
HW_TEST(RuntimeFailures,
        BitstreamLeftOutsideTheBuffer,
        "",
        {{"FAKE_MFX_FAIL", "corrupt_bitstream@1"}}) {
  QL2Decoder d = Buffered(api, Fixture(kBaseline));
  ASSERT_NE(d, nullptr);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  Bytes picture;
  EXPECT_EQ(Frame(d, w, h, &picture), DEC_ERR_NOT_ENOUGH_DATA);
  const uint8_t bytes[100] = {};
  EXPECT_EQ(api.SetBytes(d, bytes, sizeof(bytes), 1, 0, 0), DEC_ERR_FAILED);
  api.ReleaseDecoder(d);
}

// The runtime points the bitstream at memory of its own: the next SetBytes
// refuses rather than copy there.
HW_TEST(RuntimeFailures, BitstreamMovedElsewhere, "", {{"FAKE_MFX_FAIL", "swap_bitstream@1"}}) {
  QL2Decoder d = Buffered(api, Fixture(kBaseline));
  ASSERT_NE(d, nullptr);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  Bytes picture;
  EXPECT_EQ(Frame(d, w, h, &picture), DEC_ERR_NOT_ENOUGH_DATA);
  const uint8_t bytes[100] = {};
  EXPECT_EQ(api.SetBytes(d, bytes, sizeof(bytes), 1, 0, 0), DEC_ERR_FAILED);
  api.ReleaseDecoder(d);
}

// Surfaces asked for smaller than the pictures the runtime describes would
// be written past their end: no pool is made.
HW_TEST(RuntimeFailures,
        SurfacesSmallerThanThePicture,
        "",
        {{"FAKE_MFX_FAIL", "small_request@1"}}) {
  QL2Decoder d = Buffered(api, Fixture(kBaseline));
  ASSERT_NE(d, nullptr);
  int32_t w = -1, h = -1, f = -1;
  EXPECT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_ERR_FAILED);
  EXPECT_EQ(w, 0);
  api.ReleaseDecoder(d);
}

// ---------------------------------------------------------------------------
// Surfaces

HW_TEST(Surfaces, AllLockedGivesFailure, "", {{"FAKE_MFX_HOLD", "1"}, {"FAKE_MFX_SURFACES", "3"}}) {
  const std::string file = Fixture(kBaseline);
  QL2Decoder d = Buffered(api, file);
  ASSERT_NE(d, nullptr);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  Bytes picture;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Frame(d, w, h, &picture), DEC_OK) << i;
    EXPECT_TRUE(picture == Expected(Reference(file).display_order[i])) << i;
  }
  EXPECT_EQ(Frame(d, w, h, &picture), DEC_ERR_FAILED);
  api.ReleaseDecoder(d);
}

// The runtime keeps the offered surface and asks for another before every
// picture: the back end offers the next unlocked one.
HW_TEST(Surfaces, MoreSurfaceTakesTheNextUnlockedOne, "", {{"FAKE_MFX_MORE_SURFACE", "1"}}) {
  const std::string file = Fixture("main_bframes_320x240_16f.h264");
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  const Decoded decoded = DecodeStream(d, reference::ReadFile(file), 1 << 20);
  EXPECT_GE(decoded.pictures.size() + 4, Reference(file).display_order.size());
  ExpectPictures(decoded, Reference(file).display_order, "more surface");
  EXPECT_GE(CountDecodeStatus(MFX_ERR_MORE_SURFACE), decoded.pictures.size());
  api.ReleaseDecoder(d);
}

// "Device busy" twice before every picture: the back end waits and calls
// again with the same work surface (the runtime logs any other).
HW_TEST(Surfaces, DeviceBusyKeepsTheWorkSurface, "", {{"FAKE_MFX_BUSY", "2"}}) {
  const std::string file = Fixture("main_bframes_320x240_16f.h264");
  QL2Decoder d = Get(DEC_TYPE_INTEL);
  ASSERT_NE(d, nullptr);
  const Decoded decoded = DecodeFrames(d, Reference(file).access_units);
  EXPECT_EQ(decoded.pictures.size(), Reference(file).decode_order.size());
  ExpectPictures(decoded, Reference(file).decode_order, "busy");
  EXPECT_EQ(CountDecodeStatus(MFX_WRN_DEVICE_BUSY), 2 * decoded.pictures.size());
  api.ReleaseDecoder(d);
}

// ---------------------------------------------------------------------------
// Concurrency

HW_TEST(Concurrency,
        InitialisationsNeverOverlap,
        "max_decoders_intel=-1\n",
        {{"FAKE_MFX_INIT_SLEEP_MS", "20"}}) {
  const std::string file = Fixture("baseline_320x240_10f.h264");
  const Bytes bytes = reference::ReadFile(file);
  constexpr int kDecoders = 8;
  std::vector<QL2Decoder> decoders;
  for (int i = 0; i < kDecoders; ++i) {
    decoders.push_back(Get(DEC_TYPE_INTEL));
    ASSERT_NE(decoders.back(), nullptr);
    ASSERT_EQ(
        api.SetBytes(decoders.back(), bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0),
        DEC_OK);
  }
  std::mutex mutex;
  std::condition_variable start;
  int waiting = 0;
  std::vector<int32_t> status(kDecoders, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDecoders; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (++waiting == kDecoders)
          start.notify_all();
        start.wait(lock, [&] { return waiting == kDecoders; });
      }
      int32_t w = 0, h = 0, f = 0;
      status[i] = api.GetFrameInfo(decoders[i], &w, &h, &f);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kDecoders; ++i)
    EXPECT_EQ(status[i], DEC_OK) << i;
  EXPECT_EQ(CountLog("decode-init"), size_t{kDecoders});
  const std::vector<std::string> log = RuntimeLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) {
                            return StartsWith(l, "decode-init") &&
                                   l.find("overlap=1") != std::string::npos;
                          }),
            0);
  for (QL2Decoder d : decoders) {
    Bytes picture;
    ASSERT_EQ(Frame(d, 320, 240, &picture), DEC_OK);
    EXPECT_TRUE(picture == Expected(Reference(file).display_order[0]));
    api.ReleaseDecoder(d);
  }
}

// A host may end while its threads still make, use and release decoders:
// nothing of the process-wide state goes while they may (the parent session
// would be closed under a decoder still joined to it).
TEST(Exit, ThreadsStillDecodingWhenTheHostEnds) {
  HostSetup setup = HostWith("max_decoders_intel=-1\n");
  setup.live_at_exit = true;
  RunInHost("Child_Exit.ThreadsStillDecodingWhenTheHostEnds", setup);
}

// Decoders kept and decoders made and released on two threads that go on
// while the process ends.
void DecodeOnThreadsLeftRunning(const host::DecoderExports& exports, int32_t type) {
  // Plain counters: the threads outlive the test and its objects.
  static std::atomic<int> rounds{0};
  static std::atomic<int> pictures{0};
  const Bytes bytes = reference::ReadFile(Fixture("baseline_320x240_10f.h264"));
  auto decode = [exports, bytes](QL2Decoder d, std::atomic<int>* count) {
    if (exports.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0) != DEC_OK)
      return;
    int32_t w = 0, h = 0, f = 0;
    if (exports.GetFrameInfo(d, &w, &h, &f) != DEC_OK)
      return;
    Bytes picture(static_cast<size_t>(w) * h * 2);
    while (exports.GetFrame(d, picture.data(), static_cast<uint32_t>(picture.size())) == DEC_OK)
      ++*count;
  };
  QL2Decoder kept = exports.GetDecoder(type);
  ASSERT_NE(kept, nullptr);
  std::thread([decode, kept] {
    for (;;)
      decode(kept, &pictures);
  }).detach();
  std::thread([decode, exports, type] {
    for (;;) {
      QL2Decoder d = exports.GetDecoder(type);
      if (d) {
        decode(d, &rounds);
        exports.ReleaseDecoder(d);
      }
    }
  }).detach();
  while (pictures.load() < 3 || rounds.load() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(Child_Exit, ThreadsStillDecodingWhenTheHostEnds) {
  DecodeOnThreadsLeftRunning(api, DEC_TYPE_INTEL);
}

// The same through the front library, whose back-end slots serve each
// GetDecoder.
TEST(Exit, ThreadsStillDecodingThroughTheFrontWhenTheHostEnds) {
  HostSetup setup = HostWith("force_decoder=3\nmax_decoders_intel=-1\n", {}, true);
  setup.live_at_exit = true;
  RunInHost("Child_ExitFront.ThreadsStillDecodingThroughTheFrontWhenTheHostEnds", setup);
}

TEST_F(Child_ExitFront, ThreadsStillDecodingThroughTheFrontWhenTheHostEnds) {
  DecodeOnThreadsLeftRunning(api, DEC_TYPE_H264);
}

// ---------------------------------------------------------------------------
// Through the front library

// The front library turns the request into type 3001: the pictures come
// from the runtime, not from the software back end beside it.
void ExpectHardwareDecodes(host::DecoderExports& api, QL2Decoder d) {
  const std::string file = Fixture("main_bframes_320x240_16f.h264");
  const Bytes bytes = reference::ReadFile(file);
  const size_t inits = CountLog("decode-init");
  ASSERT_EQ(api.SetBytes(d, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), DEC_OK);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(api.GetFrameInfo(d, &w, &h, &f), DEC_OK);
  EXPECT_EQ(CountLog("decode-init"), inits + 1);
  std::vector<Bytes> pictures;
  for (;;) {
    Bytes picture(static_cast<size_t>(w) * h * 2, kFill);
    if (api.GetFrame(d, picture.data(), static_cast<uint32_t>(picture.size())) != DEC_OK)
      break;
    pictures.push_back(std::move(picture));
  }
  const auto& expected = Reference(file).display_order;
  ASSERT_GE(pictures.size() + 4, expected.size());
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_TRUE(pictures[i] == Expected(expected[i])) << i;
}

HW_TEST(Front,
        ForcedIntelDecodesThroughTheHardwareBackEnd,
        "force_decoder=3\nmax_decoders_intel=1\ndec_threads=4\n",
        {},
        true) {
  QL2Decoder d = Get(DEC_TYPE_H264);
  ASSERT_NE(d, nullptr);
  ExpectOurRuntimeLoaded();
  ExpectHardwareDecodes(api, d);
  api.ReleaseDecoder(d);
}

// Automatic choice takes 3001 while the hardware back end admits decoders
// (limit 1: two at once), then falls through to the software back end.
HW_TEST(Front,
        AutoSelectPrefersTheHardwareBackEnd,
        "auto_select=1\nmax_decoders_intel=1\n",
        {},
        true) {
  QL2Decoder first = Get(DEC_TYPE_H264);
  QL2Decoder second = Get(DEC_TYPE_INTEL);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ExpectHardwareDecodes(api, first);
  ExpectHardwareDecodes(api, second);
  const size_t sessions = SessionInits(kOwnImpl).size();
  QL2Decoder third = Get(DEC_TYPE_H264);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(SessionInits(kOwnImpl).size(), sessions);
  const size_t inits = CountLog("decode-init");
  const Bytes bytes = reference::ReadFile(Fixture("baseline_320x240_10f.h264"));
  ASSERT_EQ(api.SetBytes(third, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), 0);
  int32_t w = 0, h = 0, f = 0;
  EXPECT_EQ(api.GetFrameInfo(third, &w, &h, &f), DEC_OK);
  EXPECT_EQ(CountLog("decode-init"), inits) << "the third decoder used the runtime";
  for (QL2Decoder d : {first, second, third})
    api.ReleaseDecoder(d);
}

// ---------------------------------------------------------------------------
// Below the exports: memory figures and the stall limit

class FakeMemory : public platform::MemoryStatus {
 public:
  bool Query(platform::MemoryFigures* figures) override {
    ++queries;
    *figures = values;
    return query_ok;
  }
  bool QueryProcessCounters(platform::ProcessMemoryCounters*) override { return counters_ok; }

  platform::MemoryFigures values;
  bool query_ok = true;
  bool counters_ok = true;
  int queries = 0;
};

constexpr uint64_t kMin = 209715200;
constexpr uint64_t kPlenty = uint64_t{1} << 40;

bool Admitted(FakeMemory* memory, uint64_t physical, uint64_t page_file) {
  memory->values.available_physical = physical;
  memory->values.available_page_file = page_file;
  decoders_base::DecoderBase* d = decoder_mediasdk::CreateDecoder();
  delete d;
  return d != nullptr;
}

HW_TEST(InProcess, MemoryBoundaries) {
  FakeMemory memory;
  platform::SetMemoryStatusForTesting(&memory);
  // Refused for memory while none lives: nothing counted, nothing opened.
  EXPECT_FALSE(Admitted(&memory, kMin - 1, kPlenty));
  EXPECT_EQ(CountLog("init "), 0u);
  EXPECT_TRUE(Admitted(&memory, kMin, kMin));
  EXPECT_FALSE(Admitted(&memory, kPlenty, kMin - 1));
  EXPECT_TRUE(Admitted(&memory, kPlenty, kMin));
  memory.query_ok = false;
  EXPECT_FALSE(Admitted(&memory, kPlenty, kPlenty));
  memory.query_ok = true;
  memory.counters_ok = false;
  EXPECT_FALSE(Admitted(&memory, kPlenty, kPlenty));
  memory.counters_ok = true;
  EXPECT_EQ(SessionInits(kParentImpl).size(), 2u);

  // Over the count, the memory is not even asked.
  memory.values = {kPlenty, kPlenty};
  std::unique_ptr<decoders_base::DecoderBase> live(decoder_mediasdk::CreateDecoder());
  ASSERT_NE(live, nullptr);
  const int queries = memory.queries;
  EXPECT_EQ(decoder_mediasdk::CreateDecoder(), nullptr);
  EXPECT_EQ(memory.queries, queries);
}

// A runtime that answers "device busy" for ever: GetFrame gives up after as
// long as SyncOperation may wait (the clock runs 200 times fast here, which
// leaves a slow sanitizer build time for many busy answers).
HW_TEST(InProcess, EndlessBusyEndsInFailure, "", {{"FAKE_MFX_BUSY", "1000000000"}}) {
  platform::Clock::SetDivisorForTesting(200);
  std::unique_ptr<decoders_base::DecoderBase> d(decoder_mediasdk::CreateDecoder());
  ASSERT_NE(d, nullptr);
  const Bytes bytes = reference::ReadFile(Fixture("baseline_320x240_10f.h264"));
  ASSERT_EQ(d->SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), 1, 1, 0), DEC_OK);
  int32_t w = 0, h = 0, f = 0;
  ASSERT_EQ(d->GetFrameInfo(&w, &h, &f), DEC_OK);
  Bytes buffer(320 * 240 * 2);
  EXPECT_EQ(d->GetFrame(buffer.data(), static_cast<uint32_t>(buffer.size())), DEC_ERR_FAILED);
  EXPECT_GT(CountDecodeStatus(MFX_WRN_DEVICE_BUSY), 10u);
}

}  // namespace
}  // namespace ql_test

// Outside a host process the Child_ tests are left out (and not listed), so
// that each runs only where its parent test puts it.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!ql_test::InChild()) {
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-Child_*" : ":Child_*";
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
