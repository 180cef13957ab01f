// The front library as hosts see it: a real host process per scenario loads
// libQelLumo2_64.so by name from its own directory, with its own
// QelLumo2.ini and only the back-end libraries the scenario places there.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "host_scenario.h"
#include "qellumo2/decoder_api.h"

namespace ql_test {
namespace {

using Lines = std::vector<std::string>;

// Writes a status code as the decimal text the host prints, so expected lines can be built from
// the API's error constants.
std::string Status(int32_t status) {
  return std::to_string(status);
}

// The 18-byte block: SPS, PPS and an IDR slice behind mixed start codes.
const std::vector<uint8_t> kBlock = {0x00, 0x00, 0x00, 0x01, 0x67, 0xAA, 0xBB, 0x00, 0x00,
                                     0x01, 0x68, 0xCC, 0x00, 0x00, 0x01, 0x65, 0xDD, 0xEE};

// The returned path is passed as the file argument of "bytes" commands, which feed the block's 18
// bytes to a decoder.
fs::path WriteBlock(const HostScenario& scenario) {
  const fs::path file = scenario.dir() / "block.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(kBlock.data()),
             static_cast<std::streamsize>(kBlock.size()));
  return file;
}

// Each "get T" answers with the next handle index, starting at 0, and "frame i size" names the
// back end's variant, type and params. All the H.264 codes settle on default:100, while 400 stays
// default:400.
TEST(FrontHost_NoConfiguration, TypesSettleToTheSoftwareBackEnd) {
  HostScenario scenario;
  scenario.AddFront();
  scenario.AddFake("default");
  scenario.Add(QL_REAL_IM_LIB);  // never asked here: 3001 settles to 100
  const auto result =
      scenario.Run({"get", "100",   "get", "3001", "get",   "12345", "get", "2001",  "get",
                    "400", "frame", "0",   "64",   "frame", "1",     "64",  "frame", "2",
                    "64",  "frame", "3",   "64",   "frame", "4",     "64"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.lines,
            (Lines{"get 100 0", "get 3001 1", "get 12345 2", "get 2001 3", "get 400 4",
                   "frame 0 0 default:100:0", "frame 1 0 default:100:0", "frame 2 0 default:100:0",
                   "frame 3 0 default:100:0", "frame 4 0 default:400:0"}));
  // dec_threads 1 (no file): nothing but the creations reaches the back end.
  for (const std::string& line : scenario.FakeLog())
    EXPECT_EQ(line.find("params"), std::string::npos) << line;
}

// With no software back end present every type yields no handle, 400 included.
TEST(FrontHost_NoConfiguration, NoSoftwareBackEndGivesNoDecoder) {
  HostScenario scenario;
  scenario.AddFront();
  const auto result = scenario.Run({"get", "100", "get", "400", "get", "3001"});
  EXPECT_EQ(result.lines, (Lines{"get 100 null", "get 400 null", "get 3001 null"}));
}

// The real libraries of the system, no configuration: 100, 3001 and unknown
// codes reach the software back end as H.264, 400 as MPEG-4 Part 2.
TEST(FrontHost_RealBackEnds, SoftwareBackEndDecodesThroughTheFront) {
  HostScenario scenario;
  scenario.AddFront();
  scenario.Add(QL_REAL_DEFAULT_LIB);
  scenario.Add(QL_REAL_IM_LIB);
  const std::string h264 = std::string(QL_TEST_DATA_DIR) + "/video/baseline_320x240_10f.h264";
  const std::string mpeg4 = std::string(QL_TEST_DATA_DIR) + "/video/mpeg4_simple_320x240_10f.m4v";
  // Packed 4:2:2 takes two bytes per pixel: 320 * 2 * 240 = 153600 bytes for one frame.
  const std::string yuy2 = std::to_string(320 * 2 * 240);
  const auto result =
      scenario.Run({"get",   "3001", "bytes", "0",     h264,   "info",  "0",   "frame",
                    "0",     yuy2,   "get",   "12345", "info", "1",     "get", "400",
                    "bytes", "2",    mpeg4,   "info",  "2",    "frame", "2",   yuy2});
  const std::string more_data = Status(DEC_ERR_NOT_ENOUGH_DATA);
  // One line per command: ten commands, with handle 0 for 3001, handle 1 for 12345 and handle 2
  // for 400.
  ASSERT_EQ(result.lines.size(), 10u);
  EXPECT_EQ(result.lines[0], "get 3001 0");
  EXPECT_EQ(result.lines[1], "bytes 0 0");
  EXPECT_EQ(result.lines[2], "info 0 0 320 240 10");
  // Only the status prefix is checked; the picture bytes are not compared here.
  EXPECT_EQ(result.lines[3].substr(0, 10), "frame 0 0 ");
  EXPECT_EQ(result.lines[4], "get 12345 1");
  // A decoder with no bytes yet has nothing to describe.
  EXPECT_EQ(result.lines[5].substr(0, 7), "info 1 ");
  EXPECT_NE(result.lines[5], "info 1 0 320 240 10");
  EXPECT_EQ(result.lines[6], "get 400 2");
  EXPECT_EQ(result.lines[7], "bytes 2 0");
  EXPECT_EQ(result.lines[8], "info 2 0 320 240 10");
  EXPECT_EQ(result.lines[9].substr(0, 10), "frame 2 0 ");
}

TEST(FrontHost_NullHandles, EveryExportRefuses) {
  HostScenario scenario;
  scenario.AddFront();
  const auto result = scenario.Run({"nulls"});
  EXPECT_EQ(result.exit_code, 0);
  // The single "nulls" command prints four statuses on one line, and each one must be the
  // null-handle error.
  const std::string null = Status(DEC_ERR_NULL_HANDLE);
  EXPECT_EQ(result.lines, (Lines{"nulls " + null + " " + null + " " + null + " " + null}));
}

// One row of the choice table: the ini text, the fake variants placed beside the host, the
// requested type, and the name the frame call must report.
struct ChoiceCase {
  const char* name;
  const char* ini;
  std::vector<std::string> libraries;  // fake variants
  int32_t requested;
  const char* decoder;  // what the picture names ("variant:type:params"), or null
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class FrontHostChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(FrontHostChoice, HandleComesFromTheExpectedBackEnd) {
  const ChoiceCase& c = GetParam();
  HostScenario scenario;
  scenario.AddFront();
  for (const std::string& library : c.libraries)
    scenario.AddFake(library);
  scenario.WriteIni(c.ini);
  const std::string type = std::to_string(c.requested);
  const auto result = scenario.Run({"get", type, "frame", "0", "64"});
  // With no decoder, "get" prints null and the frame call on index 0 fails with the null-handle
  // status and nothing after it, hence the trailing space.
  if (!c.decoder) {
    EXPECT_EQ(result.lines,
              (Lines{"get " + type + " null", "frame 0 " + Status(DEC_ERR_NULL_HANDLE) + " "}));
  } else {
    EXPECT_EQ(result.lines, (Lines{"get " + type + " 0", "frame 0 0 " + std::string(c.decoder)}));
  }
}

// Auto selection with limits of one for both hardware kinds, so both hardware back ends are
// eligible in the rows that use it.
const char kAllLimits[] = "auto_select=1\nmax_decoders_nvidia=1\nmax_decoders_intel=1\n";

// The rows pin the choice rules. A forced ffmpeg that is absent, refuses or lacks an export gives
// no decoder at all rather than falling back. A forced hardware kind needs its max_decoders limit,
// or default:100 is used. Auto order is nv, then intel, then ffmpeg, then default:100, and without
// limits auto skips the hardware. Type 400 is never replaced. For example, nv_refuses with
// kAllLimits ends at intel:3001:0, while a forced intel that refuses gives null.
INSTANTIATE_TEST_SUITE_P(
    Table,
    FrontHostChoice,
    testing::Values(
        ChoiceCase{"forced_ffmpeg", "force_decoder=1", {"default", "ffmpeg"}, 100, "ffmpeg:1001:0"},
        ChoiceCase{"forced_ffmpeg_absent_no_fallback",
                   "force_decoder=1",
                   {"default"},
                   100,
                   nullptr},
        ChoiceCase{"forced_ffmpeg_refuses",
                   "force_decoder=1",
                   {"default", "ffmpeg_refuses"},
                   100,
                   nullptr},
        ChoiceCase{"forced_ffmpeg_missing_export",
                   "force_decoder=1",
                   {"default", "ffmpeg_incomplete"},
                   100,
                   nullptr},
        ChoiceCase{"forced_nv_without_limit",
                   "force_decoder=2",
                   {"default", "nv"},
                   100,
                   "default:100:0"},
        ChoiceCase{"forced_nv_with_limit",
                   "force_decoder=2\nmax_decoders_nvidia=1",
                   {"default", "nv"},
                   3001,
                   "nv:2001:0"},
        ChoiceCase{"forced_nv_absent",
                   "force_decoder=2\nmax_decoders_nvidia=1",
                   {"default"},
                   100,
                   nullptr},
        ChoiceCase{"forced_intel_without_limit",
                   "force_decoder=3",
                   {"default", "intel"},
                   100,
                   "default:100:0"},
        ChoiceCase{"forced_intel_with_limit",
                   "force_decoder=3\nmax_decoders_intel=2",
                   {"default", "intel"},
                   100,
                   "intel:3001:0"},
        ChoiceCase{"forced_intel_refuses",
                   "force_decoder=3\nmax_decoders_intel=1",
                   {"default", "intel_refuses"},
                   100,
                   nullptr},
        ChoiceCase{"forced_other_value",
                   "force_decoder=7",
                   {"default", "ffmpeg"},
                   1001,
                   "default:100:0"},
        ChoiceCase{"mpeg4_never_replaced",
                   "force_decoder=1",
                   {"default", "ffmpeg"},
                   400,
                   "default:400:0"},
        ChoiceCase{"auto_first_is_nv",
                   kAllLimits,
                   {"default", "ffmpeg", "nv", "intel"},
                   100,
                   "nv:2001:0"},
        ChoiceCase{"auto_nv_refuses_then_intel",
                   kAllLimits,
                   {"default", "ffmpeg", "nv_refuses", "intel"},
                   100,
                   "intel:3001:0"},
        ChoiceCase{"auto_without_limits_skips_nv_and_intel",
                   "auto_select=1",
                   {"default", "ffmpeg", "nv", "intel"},
                   3001,
                   "ffmpeg:1001:0"},
        ChoiceCase{"auto_intel_refuses_then_100",
                   "auto_select=1\nmax_decoders_intel=1",
                   {"default", "intel_refuses"},
                   100,
                   "default:100:0"},
        ChoiceCase{"auto_ffmpeg_refuses_then_100",
                   "auto_select=1",
                   {"default", "ffmpeg_refuses"},
                   12345,
                   "default:100:0"},
        ChoiceCase{"auto_nothing_loads", kAllLimits, {}, 100, nullptr},
        ChoiceCase{"auto_keeps_mpeg4",
                   "auto_select=1",
                   {"default", "ffmpeg"},
                   400,
                   "default:400:0"}),
    [](const testing::TestParamInfo<ChoiceCase>& case_info) { return case_info.param.name; });

struct ThreadsCase {
  const char* name;
  const char* ini;
  // Only the fake's log lines containing " params " count, kept in log order.
  Lines params;  // the creation-time SetParams the fake saw, in order
};

void PrintTo(const ThreadsCase& c, std::ostream* os) {
  *os << c.name;
}

class FrontHostThreads : public testing::TestWithParam<ThreadsCase> {};

TEST_P(FrontHostThreads, CreationParamsReachOnlyTheSoftwareBackEnd) {
  HostScenario scenario;
  scenario.AddFront();
  scenario.AddFake("default");
  scenario.AddFake("ffmpeg");
  scenario.WriteIni(GetParam().ini);
  // Three creations: 100, 400 and 1001. Without forcing, each reaches the default fake, so every
  // case that passes a value expects three lines. When ffmpeg is forced, 100 and 1001 go to ffmpeg
  // and only the 400 decoder is left on the default fake.
  const auto result = scenario.Run({"get", "100", "get", "400", "get", "1001"});
  ASSERT_EQ(result.exit_code, 0);
  Lines params;
  for (const std::string& line : scenario.FakeLog()) {
    if (line.find(" params ") != std::string::npos)
      params.push_back(line);
  }
  EXPECT_EQ(params, GetParam().params);
}

// Values 0 and 4 travel as the middle field of each params line, while 1, a missing key and 24
// send no params call at all.
INSTANTIATE_TEST_SUITE_P(
    Table,
    FrontHostThreads,
    testing::Values(
        ThreadsCase{"one_sends_nothing", "dec_threads=1", {}},
        ThreadsCase{"absent_sends_nothing", "", {}},
        ThreadsCase{"out_of_range_sends_nothing", "dec_threads=24", {}},
        // 1001 is not forced here, so it settles on 100 as well.
        ThreadsCase{"zero",
                    "dec_threads=0",
                    {"default params 2 0 0", "default params 2 0 0", "default params 2 0 0"}},
        ThreadsCase{"four",
                    "dec_threads=4",
                    {"default params 2 4 0", "default params 2 4 0", "default params 2 4 0"}},
        ThreadsCase{"forced_ffmpeg_gets_none",
                    "dec_threads=4\nforce_decoder=1",
                    {"default params 2 4 0"}}),
    [](const testing::TestParamInfo<ThreadsCase>& case_info) { return case_info.param.name; });

TEST(FrontHost_Release, BackEndReleasesItsOwnHandleOnce) {
  HostScenario scenario;
  scenario.AddFront();
  scenario.AddFake("default");
  const auto result = scenario.Run({"get", "100", "release", "0"});
  ASSERT_EQ(result.lines, (Lines{"get 100 0", "release 0"}));
  const Lines log = scenario.FakeLog();
  ASSERT_EQ(log.size(), 2u);
  // The pointer is the last word of the fake's "get" line; the release must name that same pointer
  // and appear exactly once in a two-line log.
  const std::string pointer = log[0].substr(log[0].rfind(' ') + 1);
  EXPECT_EQ(log[0], "default get 100 " + pointer);
  EXPECT_EQ(log[1], "default release " + pointer);
}

// AddFront("front") places the front library in a "front" folder, and the second AddFake argument
// names the folder that receives the fake.
TEST(FrontHost_SearchOrder, BackEndFoundBesideHostOrBesideFrontLibrary) {
  {
    HostScenario beside_host;
    beside_host.AddFront("front");
    beside_host.AddFake("default");
    EXPECT_EQ(beside_host.Run({"get", "100"}).lines, (Lines{"get 100 0"}));
  }
  {
    HostScenario beside_front;
    beside_front.AddFront("front");
    beside_front.AddFake("default", "front");
    EXPECT_EQ(beside_front.Run({"get", "100"}).lines, (Lines{"get 100 0"}));
  }
  {
    // Two candidates: the one beside the host wins.
    HostScenario both;
    both.AddFront("front");
    both.AddFake("default");
    both.AddFake("default_other", "front");
    EXPECT_EQ(both.Run({"get", "100", "frame", "0", "64"}).lines,
              (Lines{"get 100 0", "frame 0 0 default:100:0"}));
  }
  {
    HostScenario elsewhere;
    elsewhere.AddFront("front");
    elsewhere.AddFake("default", "other");
    // A back end in an unrelated folder is not found, so no handle is made.
    EXPECT_EQ(elsewhere.Run({"get", "100"}).lines, (Lines{"get 100 null"}));
  }
}

// A failed load is tried again at the next request, and handles that got no
// decoder take no serial.
TEST(FrontHost_LateBackEnd, LoadedOnceItAppearsAndSerialsStayDense) {
  HostScenario scenario;
  scenario.AddFront();
  // save_stream=1 makes every handle dump the bytes it is fed into a file under streams.
  scenario.WriteIni("save_stream=1\n");
  const std::string block = WriteBlock(scenario).string();
  // Placing the fake under this name mid-run makes the next "get" load it; the two earlier gets
  // returned null and took neither an index nor a serial.
  const std::string target = (scenario.dir() / "libQelLumo2Default_64.so").string();
  const auto result =
      scenario.Run({"get", "100", "get", "400", "place", HostScenario::FakeFile("default"), target,
                    "get", "100", "bytes", "0", block, "get", "400", "bytes", "1", block});
  EXPECT_EQ(result.lines, (Lines{"get 100 null", "get 400 null", "place " + target, "get 100 0",
                                 "bytes 0 0", "get 400 1", "bytes 1 0"}));
  const Lines dumps = scenario.FilesIn("streams");
  ASSERT_EQ(dumps.size(), 2u);
  // A dump name ends in the type as four digits and the serial as eight, so the two handles give
  // serials 1 and 2, not 3 and 4.
  EXPECT_NE(dumps[0].find("_host_0100_00000001.stream"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[1].find("_host_0400_00000002.stream"), std::string::npos) << dumps[1];
}

// Decoders made on many threads at once: one load of the back end, every
// handle with a serial of its own.
TEST(FrontHost_Concurrency, HandlesFromManyThreadsGetDistinctSerials) {
  // "parallel 100 16" creates sixteen type-100 decoders on separate threads; each handle is then
  // fed the block so it writes a dump.
  constexpr int kThreads = 16;
  HostScenario scenario;
  scenario.AddFront();
  scenario.AddFake("default");
  scenario.AddFake("ffmpeg");
  // Auto selection with ffmpeg present and no hardware limits settles 100 on ffmpeg's 1001, which
  // the dump names check below.
  scenario.WriteIni("save_stream=1\nauto_select=1\n");
  const std::string block = WriteBlock(scenario).string();
  std::vector<std::string> args = {"parallel", "100", std::to_string(kThreads)};
  for (int i = 0; i < kThreads; ++i)
    args.insert(args.end(), {"bytes", std::to_string(i), block});
  const auto result = scenario.Run(args);
  ASSERT_FALSE(result.lines.empty());
  EXPECT_EQ(result.lines[0], "parallel 100 " + std::to_string(kThreads));
  const Lines streams = scenario.FilesIn("streams");
  ASSERT_EQ(streams.size(), static_cast<size_t>(kThreads));
  std::vector<std::string> serials;
  for (const std::string& name : streams) {
    EXPECT_NE(name.find("_host_1001_"), std::string::npos) << name;
    // The name ends in "_" + eight digits + ".stream", so the serial starts 15 characters from the
    // end: 8 digits plus the 7 of ".stream".
    serials.push_back(name.substr(name.size() - 15, 8));
  }
  std::sort(serials.begin(), serials.end());
  for (int i = 0; i < kThreads; ++i) {
    char expected[9];
    // "%.8d" pads to eight digits, so 1 becomes "00000001"; the sorted serials must be exactly 1
    // to 16, none skipped or repeated.
    std::snprintf(expected, sizeof(expected), "%.8d", i + 1);
    EXPECT_EQ(serials[i], expected);
  }
}

// The host binary is named viewer.bin, so the dumps carry that name after the time of day and the
// process id.
TEST(FrontHost_Dumps, TwoHandlesInOneSecondDifferBySerial) {
  HostScenario scenario("viewer.bin");
  scenario.AddFront();
  scenario.AddFake("default");
  // auto_select with no other back end present settles on 100.
  scenario.WriteIni("save_stream=1\nsave_nalu=1\nauto_select=1\n");
  fs::create_directories(scenario.dir() / "logs");
  const std::string block = WriteBlock(scenario).string();
  // Six lines: pid, two gets and three bytes commands; handle 1 receives the block twice.
  const auto result = scenario.Run({"pid", "get", "100", "get", "100", "bytes", "0", block, "bytes",
                                    "1", block, "bytes", "1", block});
  ASSERT_EQ(result.lines.size(), 6u);
  // The first answer is "pid N"; dropping the four characters "pid " leaves the id the dump names
  // must contain.
  const std::string pid = result.lines[0].substr(4);

  const Lines streams = scenario.FilesIn("streams");
  ASSERT_EQ(streams.size(), 2u);
  const std::regex pattern(R"((\d\d\.\d\d\.\d\d)_)" + pid +
                           R"(_viewer\.bin_0100_0000000([12])\.stream)");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(streams[0], first, pattern)) << streams[0];
  ASSERT_TRUE(std::regex_match(streams[1], second, pattern)) << streams[1];
  EXPECT_EQ(first[2], "1");
  EXPECT_EQ(second[2], "2");
  const std::string block_bytes(kBlock.begin(), kBlock.end());
  EXPECT_EQ(ReadAll(scenario.dir() / "streams" / streams[0]), block_bytes);
  // Dumps append, so the handle fed twice holds the 18-byte block twice over.
  EXPECT_EQ(ReadAll(scenario.dir() / "streams" / streams[1]), block_bytes + block_bytes);

  const Lines listings = scenario.FilesIn("logs");
  ASSERT_EQ(listings.size(), 2u);
  // A listing shares its stream's name, with ".stream" (7 characters) replaced by
  // ".nal_units.txt".
  EXPECT_EQ(listings[0], streams[0].substr(0, streams[0].size() - 7) + ".nal_units.txt");
  const std::string listing = ReadAll(scenario.dir() / "logs" / listings[1]);
  // The listing records the 18-byte block with CRLF line ends, and its first NAL unit has type 7,
  // named as SPS.
  EXPECT_NE(listing.find("] Data size = 18\r\n[1] 7  = NAL_UT_SPS"), std::string::npos);
  EXPECT_NE(listing.find("Frames: 1 (1, 0, 0)\r\n"), std::string::npos);
}

// With no ini nothing is dumped and neither folder is created.
TEST(FrontHost_Dumps, OffByDefaultAndListingNeedsLogsDirectory) {
  HostScenario off;
  off.AddFront();
  off.AddFake("default");
  const std::string block = WriteBlock(off).string();
  EXPECT_EQ(off.Run({"get", "100", "bytes", "0", block}).lines, (Lines{"get 100 0", "bytes 0 0"}));
  EXPECT_FALSE(fs::exists(off.dir() / "streams"));
  EXPECT_FALSE(fs::exists(off.dir() / "logs"));

  HostScenario no_logs;
  no_logs.AddFront();
  no_logs.AddFake("default");
  // save_nalu needs an existing logs folder; when the folder is missing, the front creates neither
  // logs nor streams.
  no_logs.WriteIni("save_nalu=1\n");
  EXPECT_EQ(no_logs.Run({"get", "100", "bytes", "0", WriteBlock(no_logs).string()}).lines,
            (Lines{"get 100 0", "bytes 0 0"}));
  EXPECT_FALSE(fs::exists(no_logs.dir() / "logs"));
  EXPECT_FALSE(fs::exists(no_logs.dir() / "streams"));
}

TEST(FrontHost_Dumps, LongHostNameKeepsTypeAndSerial) {
  // A 200-character host name forces the dump name to be cut.
  HostScenario scenario(std::string(200, 'n') + ".exe");
  scenario.AddFront();
  scenario.AddFake("default");
  scenario.WriteIni("save_stream=1\n");
  EXPECT_EQ(scenario.Run({"get", "400", "bytes", "0", WriteBlock(scenario).string()}).lines,
            (Lines{"get 400 0", "bytes 0 0"}));
  const Lines streams = scenario.FilesIn("streams");
  ASSERT_EQ(streams.size(), 1u);
  // The name is cut to 127 characters before ".stream", keeping part of the host name and the
  // whole type and serial tail.
  EXPECT_EQ(streams[0].size(), 127u + std::string(".stream").size());
  EXPECT_NE(streams[0].find("_nnnn"), std::string::npos);
  EXPECT_EQ(streams[0].substr(streams[0].size() - 21), "_0400_00000001.stream");
}

// One stub row: the fake variant placed beside the probe (empty for none), the kind argument
// passed to it, and the single line it must report.
struct StubCase {
  const char* name;
  const char* variant;  // fake placed beside the probe, or "" for none
  const char* kind;
  const char* report;
};

void PrintTo(const StubCase& c, std::ostream* os) {
  *os << c.name;
}

class StubBinding : public testing::TestWithParam<StubCase> {};

TEST_P(StubBinding, GenerationAndForwarding) {
  // The stub probe binary runs under the name "probe" in place of the usual host, and no front
  // library is added.
  HostScenario scenario("probe", QL_STUB_PROBE);
  if (*GetParam().variant)
    scenario.AddFake(GetParam().variant);
  const auto result = scenario.Run({GetParam().kind});
  EXPECT_EQ(result.lines, (Lines{GetParam().report}));
}

// A missing export or an absent library reports loaded=0. A library that refuses loads but gives
// no back end. An unknown kind "9" loads nothing even with ffmpeg present.
INSTANTIATE_TEST_SUITE_P(
    Table,
    StubBinding,
    testing::Values(StubCase{"first_generation", "ffmpeg", "3",
                             "stub loaded=1 generation=1 backend=1 dectype2=-878 setparser2=-878"},
                    StubCase{"second_generation", "ffmpeg_gen2", "3",
                             "stub loaded=1 generation=2 backend=1 dectype2=1001 setparser2=0"},
                    StubCase{"nvidia_second_generation", "nv", "5",
                             "stub loaded=1 generation=2 backend=1 dectype2=2001 setparser2=0"},
                    StubCase{"missing_first_generation_export", "ffmpeg_incomplete", "3",
                             "stub loaded=0 generation=0 backend=0 dectype2=-998 setparser2=-998"},
                    StubCase{"refused", "ffmpeg_refuses", "3",
                             "stub loaded=1 generation=1 backend=0 dectype2=-998 setparser2=-998"},
                    StubCase{"absent", "", "3",
                             "stub loaded=0 generation=0 backend=0 dectype2=-998 setparser2=-998"},
                    StubCase{"unknown_kind", "ffmpeg", "9",
                             "stub loaded=0 generation=0 backend=0 dectype2=-998 setparser2=-998"}),
    [](const testing::TestParamInfo<StubCase>& case_info) { return case_info.param.name; });

// The picture the JPEG decoder must deliver, computed here from TurboJPEG's
// planes: packed 4:2:2 with replicated chroma (Cr first and pair-averaged for
// 4:4:4), or luma rows for grey.
struct JpegExpectation {
  int width = 0;
  int height = 0;
  // Stays 0 only when the header cannot be read; the test asserts it is not 0 before using the
  // rest.
  int32_t format = 0;
  std::string picture;
};

// Reads the header, decodes to separate Y, Cb and Cr planes, and rebuilds the picture the front
// library must produce from those planes.
JpegExpectation ExpectedJpeg(const std::string& jpeg) {
  JpegExpectation e;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sampling = 0, colourspace = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
  const unsigned long size = jpeg.size();
  if (tjDecompressHeader3(tj, data, size, &w, &h, &sampling, &colourspace) != 0) {
    tjDestroy(tj);
    return e;
  }
  // Sizes round up to a multiple of 4, so 641x481 becomes 644x484; every plane gets that full size
  // and stride, which is enough for any subsampling.
  const int w4 = (w + 3) / 4 * 4, h4 = (h + 3) / 4 * 4;
  const size_t plane = static_cast<size_t>(w4) * h4;
  std::vector<unsigned char> planes(3 * plane, 0);
  unsigned char* y = planes.data();
  unsigned char* cb = y + plane;
  unsigned char* cr = cb + plane;
  unsigned char* dst[3] = {y, cb, cr};
  int strides[3] = {w4, w4, w4};
  const bool decoded = tjDecompressToYUVPlanes(tj, data, size, dst, 0, strides, 0, 0) == 0;
  tjDestroy(tj);
  // 4:4:4 reports the rounded-up size (644x484), while the other samplings round down to even:
  // 641x481 becomes 640x480 and 97x35 becomes 96x34.
  e.width = sampling == TJSAMP_444 ? w4 : w / 2 * 2;
  e.height = sampling == TJSAMP_444 ? h4 : h / 2 * 2;
  // In 4:2:0 two luma rows share one chroma row, so row r reads chroma row r >> 1; 4:2:2 has a
  // chroma row per luma row.
  const int row_shift = sampling == TJSAMP_420 ? 1 : 0;
  switch (sampling) {
    case TJSAMP_GRAY:
      e.format = FRAME_FORMAT_GRAY;
      for (int r = 0; r < e.height; ++r)
        e.picture.append(reinterpret_cast<char*>(y + static_cast<size_t>(r) * w4), e.width);
      break;
    case TJSAMP_420:
    case TJSAMP_422:
      e.format = sampling == TJSAMP_420 ? FRAME_FORMAT_YUV420 : FRAME_FORMAT_YUV422;
      for (int r = 0; r < e.height; ++r) {
        for (int k = 0; k < e.width / 2; ++k) {
          // Each chroma sample covers a pair of luma columns, so pair k reads chroma column k in a
          // plane whose stride is also w4.
          const int c = (r >> row_shift) * w4 + k;
          e.picture += {static_cast<char>(y[r * w4 + 2 * k]), static_cast<char>(cb[c]),
                        static_cast<char>(y[r * w4 + 2 * k + 1]), static_cast<char>(cr[c])};
        }
      }
      break;
    case TJSAMP_444:
      e.format = FRAME_FORMAT_YUV444;
      // Width equals w4 here, so i walks the planes directly, two pixels at a time; for Cr samples
      // 100 and 101 the average truncates to 100.
      for (int i = 0; i < e.width * e.height; i += 2) {
        e.picture += {static_cast<char>(y[i]), static_cast<char>((cr[i] + cr[i + 1]) / 2),
                      static_cast<char>(y[i + 1]), static_cast<char>((cb[i] + cb[i + 1]) / 2)};
      }
      break;
    // Samplings such as 4:4:0 and 4:1:1 land here with an empty picture, and the test then expects
    // the full-size frame call to fail.
    default:
      e.format = FRAME_FORMAT_OTHER;
  }
  // A failed decode empties the picture so that it cannot match the host's output.
  if (!decoded)
    e.picture.clear();
  return e;
}

class FrontHostJpeg : public testing::TestWithParam<const char*> {};

// Type 202 is served inside the front library: no back end is present.
TEST_P(FrontHostJpeg, EverySubsamplingThroughTheExports) {
  HostScenario scenario;
  scenario.AddFront();
  const fs::path file = fs::path(QL_TEST_DATA_DIR) / "jpeg" / GetParam();
  const JpegExpectation expected = ExpectedJpeg(ReadAll(file));
  ASSERT_NE(expected.format, 0);
  const bool grey = expected.format == FRAME_FORMAT_GRAY;
  // Grey takes one byte per pixel and the packed formats two, so 96x34 at 4:2:2 needs 6528 bytes.
  const size_t size = static_cast<size_t>(expected.width) * expected.height * (grey ? 1 : 2);
  const std::string out = (scenario.dir() / "picture.bin").string();
  // The first frame request is one byte short and must report the JPEG buffer error; the second,
  // with the exact size, writes the picture to out.
  const auto result =
      scenario.Run({"get", "202", "bytes", "0", file.string(), "info", "0", "frame", "0",
                    std::to_string(size - 1), "frame", "0", std::to_string(size), out});
  ASSERT_EQ(result.lines.size(), 5u);
  EXPECT_EQ(result.lines[0], "get 202 0");
  EXPECT_EQ(result.lines[1], "bytes 0 0");
  EXPECT_EQ(result.lines[2], "info 0 0 " + std::to_string(expected.width) + " " +
                                 std::to_string(expected.height) + " " +
                                 std::to_string(expected.format));
  EXPECT_EQ(result.lines[3].substr(0, 13), "frame 0 " + Status(DEC_ERR_JPEG_BUFFER) + " ");
  // Formats without a packed layout are refused when the buffer is the right size; every other
  // format must match the expected bytes exactly.
  if (expected.format == FRAME_FORMAT_OTHER) {
    EXPECT_EQ(result.lines[4].substr(0, 13), "frame 0 " + Status(DEC_ERR_FAILED) + " ");
  } else {
    EXPECT_EQ(result.lines[4].substr(0, 10), "frame 0 0 ");
    EXPECT_TRUE(ReadAll(out) == expected.picture) << "picture differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         FrontHostJpeg,
                         testing::Values("yuv420_641x481.jpg",
                                         "yuv422_97x35.jpg",
                                         "yuv444_641x481.jpg",
                                         "gray_642x480.jpg",
                                         "yuv440_64x48.jpg",
                                         "yuv411_64x48.jpg",
                                         "yuv420_64x48_progressive.jpg"),
                         [](const testing::TestParamInfo<const char*>& case_info) {
                           // Each case is named after the file's stem before its first dot, so
                           // "yuv420_64x48_progressive.jpg" becomes "yuv420_64x48_progressive".
                           std::string name = case_info.param;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

}  // namespace
}  // namespace ql_test
