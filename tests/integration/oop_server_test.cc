// The real decoding server, started by real hosts that work out of process,
// with the real front library and software back end beside them. Every test
// ends the servers it caused (they end on their own once their hosts are
// gone; the test reaps them) and leaves no name of its host directory.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local_rpc/local_rpc.h"
#include "oop/channel_control.h"
#include "oop/channel_message.h"
#include "oop/client_registry.h"
#include "oop/decoder_rpc.h"
#include "oop/object_names.h"
#include "oop/shared_channel.h"
#include "oop_support.h"
#include "peer_process.h"
#include "platform/named_mutex.h"
#include "platform/named_shared_memory.h"
#include "platform/posix/named_object.h"
#include "qellumo2/decoder_api.h"

namespace ql_test {
namespace {

using local_rpc::RpcStatus;
using platform::NamedSharedMemory;
using rpc::ChannelMessage;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kVideo = std::string(QL_TEST_DATA_DIR) + "/video/";
const std::string kJpeg = std::string(QL_TEST_DATA_DIR) + "/jpeg/";
const std::string kH264 = kVideo + "baseline_320x240_10f.h264";
// How much slower the sanitizer builds run the hosts and servers, which
// parallel tests load further.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int64_t kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int64_t kSlowdown = 10;
#elif __has_feature(address_sanitizer)
constexpr int64_t kSlowdown = 4;
#else
constexpr int64_t kSlowdown = 1;
#endif
#else
constexpr int64_t kSlowdown = 1;
#endif
// A call on a decoder whose server was killed must fail at once: 50 ms
// where the machine is idle; this bound leaves room for a loaded one (and a
// sanitizer build) and still tells a failure from a hang, which the host's
// 30 s reads would meet.
constexpr int64_t kPromptNs = 500'000'000 * kSlowdown;

Lines ReadToEnd(PeerProcess& peer) {
  Lines lines;
  for (std::string line = peer.ReadLine(60000); line != "<eof>" && line != "<timeout>";
       line = peer.ReadLine(60000))
    lines.push_back(line);
  return lines;
}

std::string Summary(const Lines& lines) {
  return lines.empty() ? "" : lines.back();
}

// A stress host, told to end after its pass under way, decoded every pass
// without a failure; every line it wrote. It is told only once it has
// finished `passes` passes: told while it still loads, it would end with
// none to show.
Lines ExpectServedWithoutFailure(PeerProcess& host, int passes = 1) {
  Lines lines;
  for (std::string line = host.ReadLine(60000); line != "<eof>" && line != "<timeout>";
       line = host.ReadLine(60000)) {
    lines.push_back(line);
    if (line.rfind("pass ", 0) == 0 && --passes == 0)
      break;
  }
  kill(host.pid(), SIGTERM);
  for (const std::string& line : ReadToEnd(host))
    lines.push_back(line);
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_TRUE(std::regex_search(Summary(lines),
                                std::regex("passes=[1-9][0-9]* mismatches=0 fails=0 nulls=0")))
      << Summary(lines);
  return lines;
}

uint32_t RegisteredClients(const fs::path& dir) {
  NamedSharedMemory registry;
  if (!registry.Open(rpc::ClientRegistryName(PartsOf(dir))) ||
      !registry.Map(NamedSharedMemory::Access::kReadOnly))
    return 0;
  return rpc::RegisteredClientCount(static_cast<const uint8_t*>(registry.view()), registry.size());
}

// ---------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::string file;
  Lines options;
};

TEST(OopServer_Decode, PicturesEqualTheInProcessDecode) {
  HostScenario in_process("qellumo2_decode", QL_SAMPLE_HOST);
  in_process.AddFront();
  in_process.Add(QL_REAL_DEFAULT_LIB);
  HostScenario out_of_process("qellumo2_decode", QL_SAMPLE_HOST);
  AddOutOfProcess(out_of_process);
  const std::vector<DecodeCase> cases = {
      {"h264_frame_mode", kH264, {"--frame-mode"}},
      {"h264_bframes_stream_rgb24_threads",
       kVideo + "main_bframes_320x240_16f.h264",
       {"--chunk", "3000", "--format", "3", "--threads", "2"}},
      {"h264_grey", kVideo + "mono_320x240_8f.h264", {"--frame-mode", "--format", "1"}},
      {"h264_cropped_bgr24", kVideo + "crop_1366x768_3f.h264", {"--frame-mode", "--format", "4"}},
      {"h264_422", kVideo + "high422_320x240_8f.h264", {"--frame-mode"}},
      {"mpeg4", kVideo + "mpeg4_simple_320x240_10f.m4v", {}},
      {"mpeg4_odd_frame_mode", kVideo + "mpeg4_641x481_4f.m4v", {"--frame-mode"}},
      {"jpeg_420", kJpeg + "yuv420_641x481.jpg", {}},
      {"jpeg_444", kJpeg + "yuv444_641x481.jpg", {}},
      {"jpeg_grey", kJpeg + "gray_642x480.jpg", {}},
  };
  const std::regex pictures("pictures +([0-9]+)");
  for (const DecodeCase& c : cases) {
    std::string counts[2];
    std::string raw[2];
    HostScenario* scenarios[2] = {&in_process, &out_of_process};
    for (int side = 0; side < 2; ++side) {
      const fs::path out = scenarios[side]->dir().parent_path() / (std::string(c.name) + ".raw");
      Lines args = c.options;
      args.insert(args.end(), {"--raw", out.string(), c.file});
      const auto result = scenarios[side]->Run(args);
      EXPECT_EQ(result.exit_code, 0) << c.name << " side " << side;
      for (const std::string& line : result.lines) {
        std::smatch match;
        if (std::regex_search(line, match, pictures))
          counts[side] = match[1];
      }
      raw[side] = ReadAll(out);
    }
    EXPECT_NE(counts[0], "") << c.name;
    EXPECT_NE(counts[0], "0") << c.name;
    EXPECT_EQ(counts[1], counts[0]) << c.name;
    EXPECT_FALSE(raw[0].empty()) << c.name;
    EXPECT_TRUE(raw[1] == raw[0]) << c.name << ": pictures differ";
  }
  ExpectCleanEnd(out_of_process.dir());
}

// A buffer one byte short of the picture gets the decoder's own code, in
// the server as in process.
TEST(OopServer_Decode, ABufferOneByteShortGetsTheInProcessCode) {
  HostScenario in_process;
  in_process.AddFront();
  in_process.Add(QL_REAL_DEFAULT_LIB);
  HostScenario out_of_process;
  EndServersOnExit end_servers(out_of_process.dir());
  AddOutOfProcess(out_of_process);
  const Lines args = {"get", "100", "bytes", "0", kH264, "info", "0", "frame", "0", "153599"};
  const Lines expected = {"get 100 0", "bytes 0 0", "info 0 0 320 240 10",
                          "frame 0 " + std::to_string(DEC_ERR_BUFFER_SIZE) + " "};
  EXPECT_EQ(in_process.Run(args).lines, expected);
  EXPECT_EQ(out_of_process.Run(args).lines, expected);
  ExpectCleanEnd(out_of_process.dir());
}

// The same test-host commands run in process and out of process.
struct SideBySide {
  SideBySide() {
    in_process.AddFront();
    in_process.Add(QL_REAL_DEFAULT_LIB);
    AddOutOfProcess(out_of_process);
  }
  // Each side's output lines; an output file "<name>" of the arguments is
  // written as "<side directory>/<name>".
  std::pair<Lines, Lines> Run(const Lines& args) {
    Lines lines[2];
    HostScenario* sides[2] = {&in_process, &out_of_process};
    for (int side = 0; side < 2; ++side) {
      Lines side_args;
      for (const std::string& arg : args)
        side_args.push_back(
            arg.rfind("out:", 0) == 0 ? (sides[side]->dir() / arg.substr(4)).string() : arg);
      const auto result = sides[side]->Run(side_args);
      EXPECT_EQ(result.exit_code, 0) << "side " << side;
      lines[side] = result.lines;
    }
    return {lines[0], lines[1]};
  }
  HostScenario in_process;
  HostScenario out_of_process;
};

// A buffer much larger than the picture, filled with a pattern: out of
// process GetFrame leaves the same bytes beyond the picture as in process,
// across changes of picture size and format, and only the padding between
// rows reads zero.
TEST(OopServer_Decode, GetFrameWritesThePictureOnlyAsInProcess) {
  SideBySide sides;
  constexpr uint32_t kBuffer = 6u << 20;
  constexpr uint8_t kPattern = 0xA7;
  const std::string buffer = std::to_string(kBuffer);
  struct Picture {
    const char* file;    // output of the frame command
    uint64_t row_bytes;  // the layout the header gives for it
    uint64_t pitch;
    uint64_t rows;
  };
  // 1366 x 768 in YUY2 and BGR24, then 320 x 240 after a new stream, then a
  // grey JPEG picture on a decoder of its own.
  const std::vector<Picture> pictures = {{"yuy2_1366", 2732, 2736, 768},
                                         {"bgr_1366", 4098, 4104, 768},
                                         {"yuy2_320", 640, 640, 240},
                                         {"jpeg_642", 642, 642, 480}};
  const auto [in, out] = sides.Run({"get",
                                    "100",
                                    "flags",
                                    "1",
                                    "1",
                                    "1",
                                    "bytes",
                                    "0",
                                    kVideo + "crop_1366x768_3f.h264",
                                    "info",
                                    "0",
                                    "fill",
                                    std::to_string(kPattern),
                                    "frame",
                                    "0",
                                    buffer,
                                    "out:yuy2_1366",
                                    "params",
                                    "0",
                                    "4",
                                    "1",
                                    "frame",
                                    "0",
                                    buffer,
                                    "out:bgr_1366",
                                    "params",
                                    "0",
                                    "0",
                                    "1",
                                    "bytes",
                                    "0",
                                    kH264,
                                    "info",
                                    "0",
                                    "frame",
                                    "0",
                                    buffer,
                                    "out:yuy2_320",
                                    "get",
                                    "202",
                                    "bytes",
                                    "1",
                                    kJpeg + "gray_642x480.jpg",
                                    "info",
                                    "1",
                                    "frame",
                                    "1",
                                    buffer,
                                    "out:jpeg_642"});
  EXPECT_EQ(out, in);
  for (const Picture& picture : pictures) {
    const std::string in_bytes = ReadAll(sides.in_process.dir() / picture.file);
    std::string expected = in_bytes;
    const std::string out_bytes = ReadAll(sides.out_of_process.dir() / picture.file);
    ASSERT_EQ(in_bytes.size(), kBuffer) << picture.file;
    const uint64_t extent = picture.pitch * (picture.rows - 1) + picture.row_bytes;
    // In process the decoder wrote the picture and left the rest as it was.
    EXPECT_EQ(in_bytes.find_first_not_of(static_cast<char>(kPattern), extent), std::string::npos)
        << picture.file;
    EXPECT_NE(in_bytes.substr(0, extent).find_first_not_of(static_cast<char>(kPattern)),
              std::string::npos)
        << picture.file;
    for (uint64_t row = 0; row + 1 < picture.rows; ++row) {
      const uint64_t padding = row * picture.pitch + picture.row_bytes;
      expected.replace(padding, picture.pitch - picture.row_bytes,
                       picture.pitch - picture.row_bytes, '\0');
    }
    EXPECT_TRUE(out_bytes == expected) << picture.file << ": buffers differ";
  }
  ExpectCleanEnd(sides.out_of_process.dir());
}

// Buffer and input sizes at and around every limit give the same codes out
// of process as in process: a picture buffer needs the picture's size only,
// and the input limit is the decoder's.
TEST(OopServer_Decode, SizesGiveTheInProcessCodes) {
  SideBySide sides;
  constexpr uint32_t kPicture = 640 * 240;  // 320 x 240 in YUY2
  constexpr uint32_t kInputLimit = 3u << 20;
  constexpr uint32_t k512MiB = 512u << 20;
  Lines args = {"get", "100", "flags", "1", "1", "1", "bytes", "0", kH264, "info", "0"};
  for (uint32_t size : {kPicture - 1, kPicture, kPicture + 1, k512MiB, k512MiB + 1})
    args.insert(args.end(), {"frame", "0", std::to_string(size)});
  // Copied or borrowed in process; the largest input only once, as the
  // client's own block for it costs what it costs.
  for (const char* copy : {"1", "0"}) {
    args.insert(args.end(), {"flags", copy, "1", "0"});
    for (uint32_t size : {kInputLimit - 1, kInputLimit, kInputLimit + 1})
      args.insert(args.end(), {"zeros", "0", std::to_string(size)});
  }
  args.insert(args.end(), {"zeros", "0", std::to_string(k512MiB + 1)});
  const auto [in, out] = sides.Run(args);
  // The command and its code, without the picture's text.
  auto codes = [](const Lines& lines) {
    Lines result;
    for (const std::string& line : lines) {
      std::istringstream words(line);
      std::string command, index, code;
      words >> command >> index >> code;
      if (command == "frame" || command == "zeros")
        result.push_back(command + " " + code);
    }
    return result;
  };
  // In process the limits are the decoder's own.
  const Lines expected = {"frame -896", "frame 0", "frame 0",    "frame 0",
                          "frame 0",    "zeros 0", "zeros 0",    "zeros -825",
                          "zeros 0",    "zeros 0", "zeros -825", "zeros -825"};
  EXPECT_EQ(codes(in), expected);
  EXPECT_EQ(codes(out), codes(in));
  ExpectCleanEnd(sides.out_of_process.dir());
}

TEST(OopServer_Host, MapsNoBackEndWritesNoDumpAndTheServerLeavesNothing) {
  HostScenario scenario;
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario, "save_stream=1\nsave_nalu=1\n");
  fs::create_directories(scenario.dir() / "logs");
  const Lines before = scenario.FilesIn("");
  const auto result = scenario.Run({"get",   "100", "bytes", "0", kH264,
                                    "info",  "0",   "frame", "0", "153600",
                                    "get",   "202", "bytes", "1", kJpeg + "yuv420_33x17.jpg",
                                    "info",  "1",   "frame", "1", "4096",
                                    "mapped"});
  ASSERT_EQ(result.lines.size(), 9u) << testing::PrintToString(result.lines);
  EXPECT_EQ(result.lines[0], "get 100 0");
  EXPECT_EQ(result.lines[1], "bytes 0 0");
  EXPECT_EQ(result.lines[2], "info 0 0 320 240 10");
  EXPECT_EQ(result.lines[3].substr(0, 10), "frame 0 0 ");
  EXPECT_EQ(result.lines[4], "get 202 1");
  EXPECT_EQ(result.lines[5], "bytes 1 0");
  EXPECT_EQ(result.lines[6].substr(0, 9), "info 1 0 ");
  EXPECT_EQ(result.lines[7].substr(0, 10), "frame 1 0 ");
  EXPECT_EQ(result.lines[8], "mapped libQelLumo2_64.so");
  ExpectCleanEnd(scenario.dir());
  // The server wrote nothing into the host's directory, dumps included.
  EXPECT_EQ(scenario.FilesIn(""), before);
  EXPECT_EQ(scenario.FilesIn("logs"), Lines{});
  EXPECT_FALSE(fs::exists(scenario.dir() / "streams"));
}

// A host that closes the front library after decoding, and then sees the
// server it started end: it goes on and ends normally.
TEST(OopServer_Host, HostThatUnloadedTheLibraryOutlivesItsServer) {
  HostScenario scenario;
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  PeerProcess host(
      (scenario.dir() / "host").string(),
      {"get", "100", "bytes", "0", kH264, "release", "0", "unload", "wait", "sleep", "1000"});
  EXPECT_EQ(host.ReadLine(60000), "get 100 0");
  EXPECT_EQ(host.ReadLine(), "bytes 0 0");
  EXPECT_EQ(host.ReadLine(), "release 0");
  EXPECT_EQ(host.ReadLine(), "unload 0");
  const std::vector<pid_t> servers = ServerPids(scenario.dir());
  EXPECT_FALSE(servers.empty());
  for (pid_t pid : servers)
    kill(pid, SIGKILL);
  EXPECT_TRUE(WaitForServersToEnd(scenario.dir(), std::chrono::seconds(10)));
  // The end of its input lets the host go on: a second more, then it exits.
  const int status = host.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The killed server's block is abandoned; no server is left to sweep it.
  NamedSharedMemory::RemoveAbandonedNames();
  ExpectCleanEnd(scenario.dir());
}

TEST(OopServer_Instances, ASecondServerLeavesAndGoneClientsAreLetGo) {
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  const std::string host = (scenario.dir() / "stress_host").string();
  // It decodes until the test is done (at most a minute).
  PeerProcess decoding(host, {kH264, "100", "60000"});
  const pid_t first = WaitForOneServer(scenario.dir());
  ASSERT_GT(first, 0);

  // Started by hand while the first serves: it leaves at once.
  const auto start = std::chrono::steady_clock::now();
  PeerProcess second((scenario.dir() / kServerFile).string());
  const int status = second.Finish();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Another host comes (its connect starts yet another instance) and goes.
  PeerProcess brief(host, {kH264, "100", "200"});
  const Lines brief_lines = ReadToEnd(brief);
  EXPECT_EQ(brief.Finish(), 0);
  EXPECT_NE(Summary(brief_lines).find("fails=0 "), std::string::npos) << Summary(brief_lines);

  // A host killed while it decodes: the server lets go of its channels (the
  // decoder goes with them); what is left of its names is abandoned and
  // swept. Channel names begin with the host's process id.
  PeerProcess victim(host, {kH264, "100", "10000"});
  const std::string channel = std::to_string(victim.pid()) + "_";
  auto victim_names = [&] {
    Lines names;
    for (const std::string& name : NamesOf(scenario.dir())) {
      if (name.find(channel) != std::string::npos)
        names.push_back(name);
    }
    return names;
  };
  for (int i = 0; i < 500 && victim_names().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_FALSE(victim_names().empty());
  victim.Kill();
  for (int i = 0; i < 300 && !victim_names().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(victim_names(), Lines{});

  // The registry entries of both go within a few seconds.
  uint32_t clients = 3;
  for (int i = 0; i < 300 && clients != 1; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    clients = RegisteredClients(scenario.dir());
  }
  EXPECT_EQ(clients, 1u);
  // The instances the two hosts' connects started leave once they see the
  // first one serving; it stays.
  std::vector<pid_t> servers = ServerPids(scenario.dir());
  for (int i = 0; i < 500 && servers != std::vector<pid_t>{first}; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    servers = ServerPids(scenario.dir());
  }
  EXPECT_EQ(servers, std::vector<pid_t>{first});

  ExpectServedWithoutFailure(decoding);
  ExpectCleanEnd(scenario.dir());
}

// Holds the endpoint of the servers of a host directory without serving,
// as a server letting go of it or a squatter would.
class EndpointHolder : public local_rpc::RpcServerHandler {
 public:
  explicit EndpointHolder(const fs::path& dir) : server_(rpc::kDecoderRpcInterface, this) {
    listening_ =
        server_.Listen(rpc::kEndpointPrefix + rpc::EndpointName(PartsOf(dir))) == RpcStatus::kOk;
  }
  bool listening() const { return listening_; }
  void Stop() { server_.Stop(); }

  void* OpenChannel(const std::string&) override { return nullptr; }
  bool ProcessRequest(void*) override { return false; }
  void CloseChannel(void*) override {}

 private:
  local_rpc::RpcServer server_;
  bool listening_ = false;
};

// An idle server that ends first shows it (its server block goes), then lets
// go of its endpoint. A host that comes in between is served out of process
// all the same: the server it starts waits for the endpoint. The test plays
// the ending server, for two seconds.
TEST(OopServer_Instances, TheNextServerWaitsForAnEndingOneToLetGo) {
  HostScenario scenario;
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  EndpointHolder ending(scenario.dir());
  ASSERT_TRUE(ending.listening());
  std::thread stop([&ending] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ending.Stop();
  });
  // Out of process: the host maps no back end.
  const auto result = scenario.Run({"get", "100", "bytes", "0", kH264, "mapped"});
  stop.join();
  EXPECT_EQ(result.lines, (Lines{"get 100 0", "bytes 0 0", "mapped libQelLumo2_64.so"}));
  ExpectCleanEnd(scenario.dir());
}

// An endpoint that stays taken by something that does not serve (another
// local user can bind it first; the test takes it itself): the server gives
// up after its tries and says that it could not serve.
TEST(OopServer_Instances, AServerWhoseEndpointStaysTakenFails) {
  HostScenario scenario;
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  EndpointHolder squatter(scenario.dir());
  ASSERT_TRUE(squatter.listening());
  PeerProcess server((scenario.dir() / kServerFile).string());
  const int status = server.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  squatter.Stop();
  ExpectCleanEnd(scenario.dir());
}

// ---------------------------------------------------------------------------

struct HostReport {
  std::vector<std::pair<int64_t, int64_t>> fails;  // start, end
  std::vector<std::pair<int64_t, int64_t>> afters;
  std::vector<int32_t> after_status;
  std::vector<std::pair<int64_t, int64_t>> releases;
  std::vector<int64_t> passes;  // end times
  Lines errors;
  std::string summary;
};

HostReport Parse(const Lines& lines) {
  HostReport report;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    long long a = 0, b = 0;
    if (word == "fail") {
      std::string call;
      in >> call >> a >> b;
      report.fails.emplace_back(a, b);
    } else if (word == "after") {
      int status = 0;
      in >> status >> a >> b;
      report.after_status.push_back(status);
      report.afters.emplace_back(a, b);
    } else if (word == "release") {
      in >> a >> b;
      report.releases.emplace_back(a, b);
    } else if (word == "pass") {
      in >> a >> b;
      report.passes.push_back(b);
    } else if (word == "summary") {
      report.summary = line;
    } else if (word != "null" && word != "ready") {
      report.errors.push_back(line);
    }
  }
  return report;
}

TEST(OopServer_Killed, CallsFailPromptlyAndTheNextDecoderStartsANewServer) {
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  const std::string host = (scenario.dir() / "stress_host").string();
  constexpr int kKills = 4;
  // Each pass holds its decoder for 10 x 60 ms at least, so that a kill
  // soon after a host said "ready" finds it in the middle of its calls.
  PeerProcess hosts[2] = {PeerProcess(host, {kH264, "100", "60000", "60"}),
                          PeerProcess(host, {kH264, "100", "60000", "60"})};
  Lines output[2];
  ASSERT_GT(WaitForOneServer(scenario.dir()), 0);

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, 150);
  std::vector<int64_t> kills;
  for (int k = 0; k < kKills; ++k) {
    // The hosts take turns: each has a decoder of a live server when killed.
    const int target = k % 2;
    const int64_t since = kills.empty() ? 0 : kills.back();
    bool ready = false;
    while (!ready) {
      const std::string line = hosts[target].ReadLine(30000);
      ASSERT_TRUE(line != "<eof>" && line != "<timeout>") << line << " (seed " << seed << ")";
      output[target].push_back(line);
      long long time = 0;
      ready = std::sscanf(line.c_str(), "ready %lld", &time) == 1 && time > since;
    }
    std::this_thread::sleep_for(milliseconds(pause(random)));
    const pid_t server = WaitForOneServer(scenario.dir());
    ASSERT_GT(server, 0) << "no server came back (seed " << seed << ")";
    kills.push_back(NowNs());
    kill(server, SIGKILL);
  }
  // Killed servers are reaped by the hosts that started them.
  for (PeerProcess& h : hosts) {
    std::vector<pid_t> zombies = Zombies(h.pid());
    for (int i = 0; i < 500 && !zombies.empty(); ++i) {
      std::this_thread::sleep_for(milliseconds(20));
      zombies = Zombies(h.pid());
    }
    EXPECT_EQ(zombies, std::vector<pid_t>{}) << "seed " << seed;
  }

  // Each host decodes a whole pass with the last server, then ends.
  for (int n = 0; n < 2; ++n) {
    bool passed = false;
    while (!passed) {
      const std::string line = hosts[n].ReadLine(30000);
      ASSERT_TRUE(line != "<eof>" && line != "<timeout>") << line << " (seed " << seed << ")";
      output[n].push_back(line);
      int number = 0;
      long long time = 0;
      passed =
          std::sscanf(line.c_str(), "pass %d %lld", &number, &time) == 2 && time > kills.back();
    }
    kill(hosts[n].pid(), SIGTERM);
  }

  std::vector<int64_t> latencies;
  for (int n = 0; n < 2; ++n) {
    PeerProcess& h = hosts[n];
    const Lines rest = ReadToEnd(h);
    output[n].insert(output[n].end(), rest.begin(), rest.end());
    const HostReport report = Parse(output[n]);
    EXPECT_EQ(h.Finish(), 0);
    EXPECT_EQ(report.errors, Lines{}) << "seed " << seed;
    EXPECT_NE(report.summary.find("mismatches=0"), std::string::npos) << report.summary;
    ASSERT_FALSE(report.fails.empty()) << report.summary << " seed " << seed;
    for (const auto& [start, end] : report.fails) {
      // Measured from the kill that ended the call's server.
      int64_t kill_time = -1;
      for (int64_t k : kills) {
        if (k <= end)
          kill_time = k;
      }
      ASSERT_GE(kill_time, 0) << "a call failed with no server killed (seed " << seed << ")";
      const int64_t latency = end - std::max(start, kill_time);
      latencies.push_back(latency);
      EXPECT_LT(latency, kPromptNs) << "seed " << seed;
    }
    for (size_t i = 0; i < report.afters.size(); ++i) {
      EXPECT_EQ(report.after_status[i], DEC_ERR_FAILED);
      EXPECT_LT(report.afters[i].second - report.afters[i].first, kPromptNs);
    }
    ASSERT_EQ(report.releases.size(), report.fails.size());
    for (const auto& [start, end] : report.releases)
      EXPECT_LT(end - start, kPromptNs);
    // Decoding went on with a new server after the last kill.
    EXPECT_TRUE(!report.passes.empty() && report.passes.back() > kills.back())
        << report.summary << " seed " << seed;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("failing calls after a kill: %zu, median %.2f ms, max %.2f ms\n", latencies.size(),
              latencies[latencies.size() / 2] / 1e6, latencies.back() / 1e6);
  ExpectCleanEnd(scenario.dir());
}

// ---------------------------------------------------------------------------

// A client of the server that writes its requests by hand.
class HandClient {
 public:
  explicit HandClient(const fs::path& dir, int number = 0)
      : channel_("hostile_" + std::to_string(getpid()) + "_" + std::to_string(number)) {
    std::string text;
    EXPECT_EQ(local_rpc::RpcStringBindingCompose(
                  local_rpc::kRpcLocalProtocolSequence,
                  rpc::kEndpointPrefix + rpc::EndpointName(PartsOf(dir)), &text),
              RpcStatus::kOk);
    EXPECT_EQ(local_rpc::RpcBindingFromStringBinding(text, &binding_), RpcStatus::kOk);
    EXPECT_EQ(local_rpc::RpcEpResolveBinding(binding_, rpc::kDecoderRpcInterface), RpcStatus::kOk);
    EXPECT_EQ(local_rpc::OpenChannel(binding_, channel_.base_name(), &context_), RpcStatus::kOk);
    EXPECT_TRUE(context_);
    EXPECT_TRUE(control_.Open(rpc::ChannelControlName(channel_.base_name())));
    control_view_ =
        static_cast<rpc::ChannelControl*>(control_.Map(NamedSharedMemory::Access::kReadWrite));
  }
  ~HandClient() {
    if (context_) {
      EXPECT_EQ(local_rpc::CloseChannel(&context_), RpcStatus::kOk);
    }
  }

  // Writes a request into a block of `block_size` bytes.
  uint8_t* Write(const ChannelMessage& header,
                 uint32_t block_size,
                 const std::vector<uint8_t>& payload = {}) {
    uint8_t* block = channel_.GetRequestBuffer(block_size);
    EXPECT_NE(block, nullptr);
    if (!block)
      return nullptr;
    rpc::WriteChannelMessage(header, block);
    std::copy(payload.begin(), payload.end(), block + rpc::kChannelHeaderSize);
    return block;
  }
  RpcStatus Call() { return local_rpc::ProcessRequest(context_); }
  ChannelMessage Reply() {
    uint64_t size = 0;
    const uint8_t* block = channel_.GetReplyBuffer(&size);
    EXPECT_GE(size, rpc::kChannelHeaderSize);
    return block ? rpc::ReadChannelMessage(block) : ChannelMessage{};
  }
  ChannelMessage Exchange(const ChannelMessage& header,
                          uint32_t block_size,
                          const std::vector<uint8_t>& payload = {}) {
    Write(header, block_size, payload);
    EXPECT_EQ(Call(), RpcStatus::kOk);
    return Reply();
  }
  rpc::ChannelControl* control() { return control_view_; }
  const std::string& base_name() const { return channel_.base_name(); }

 private:
  rpc::SharedChannel channel_;
  local_rpc::RpcBindingHandle binding_;
  local_rpc::RpcContextHandle context_;
  NamedSharedMemory control_;
  rpc::ChannelControl* control_view_ = nullptr;
};

ChannelMessage Header(int32_t command, uint32_t payload_size = 0, int32_t slot0 = 0) {
  ChannelMessage m{};
  m.command = command;
  m.payload_size = payload_size;
  m.slot[0] = slot0;
  return m;
}

// A process of the user that holds the registry mutex for ever (as garbage
// written into it would make it) keeps no idle server alive.
TEST(OopServer_Hostile, AMutexNobodyCanTakeKeepsNoIdleServer) {
  HostScenario scenario;
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  PeerProcess host((scenario.dir() / "host").string(),
                   {"get", "100", "bytes", "0", kH264, "release", "0", "wait"});
  EXPECT_EQ(host.ReadLine(60000), "get 100 0");
  EXPECT_EQ(host.ReadLine(), "bytes 0 0");
  EXPECT_EQ(host.ReadLine(), "release 0");
  ASSERT_GT(WaitForOneServer(scenario.dir()), 0);
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.CreateOrOpen(rpc::MutexName(PartsOf(scenario.dir()))));
  ASSERT_TRUE(platform::NamedMutex::Owns(mutex.Wait(std::chrono::seconds(30))));
  EXPECT_EQ(host.Finish(), 0);
  // About a dozen sweeps of a second or two each.
  EXPECT_TRUE(WaitForServersToEnd(scenario.dir(), std::chrono::seconds(120)))
      << "the server did not end";
  EXPECT_TRUE(mutex.Release());
  mutex.Close();
  ExpectCleanEnd(scenario.dir());
}

TEST(OopServer_Hostile, BrokenRequestsGetFailuresAndTheOtherClientIsServed) {
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  PeerProcess decoding((scenario.dir() / "stress_host").string(), {kH264, "100", "60000"});
  const pid_t server = WaitForOneServer(scenario.dir());
  ASSERT_GT(server, 0);
  {
    HandClient client(scenario.dir());
    ASSERT_NE(client.control(), nullptr);
    EXPECT_EQ(client.Exchange(Header(rpc::CMD_GET_DECODER, 0, 100), 128).slot[1], 0);

    struct Bad {
      ChannelMessage header;
      int slot;  // -1: every slot
      int32_t status;
    };
    const std::vector<Bad> bad = {
        {Header(rpc::CMD_SET_BYTES, 5000, 1), rpc::kSetBytesResultSlot, DEC_ERR_FAILED},
        {Header(rpc::CMD_SET_BYTES, 0xFFFFFFFF, 1), rpc::kSetBytesResultSlot, DEC_ERR_FAILED},
        {Header(rpc::CMD_SET_PARAMS, 10), rpc::kSetParamsResultSlot, DEC_ERR_FAILED},
        // No buffer, before the server has memory to stage a picture in:
        // the decoder's code in process, from the server.
        {Header(rpc::CMD_GET_FRAME, 0, 0), rpc::kGetFrameResultSlot, DEC_ERR_BAD_PARAMS},
        // Not broken: a 4 GiB buffer costs the server nothing, and the
        // decoder answers as in process (no picture size yet).
        {Header(rpc::CMD_GET_FRAME, 0, -1), rpc::kGetFrameResultSlot, DEC_ERR_BUFFER_SIZE},
        {Header(rpc::CMD_GET_FRAME_INFO, 0xFFFFFFFF), rpc::kFrameInfoResultSlot, DEC_ERR_FAILED},
        {Header(77), -1, DEC_ERR_FAILED},
        {Header(0), -1, DEC_ERR_FAILED},
    };
    for (const Bad& b : bad) {
      const ChannelMessage reply = client.Exchange(b.header, 256);
      EXPECT_EQ(reply.payload_size, 0u) << b.header.command;
      for (int s = 0; s < 4; ++s) {
        if (b.slot < 0 || s == b.slot) {
          EXPECT_EQ(reply.slot[s], b.status) << b.header.command << " slot " << s;
        }
      }
    }

    // A control block that names no block, or a thread with no blocks: the
    // call fails and the next one is served.
    rpc::ChannelControl* control = client.control();
    client.Write(Header(rpc::CMD_GET_FRAME_INFO), 256);
    const uint32_t generation = control->generation.load();
    control->generation.store(generation + 1000);
    EXPECT_EQ(client.Call(), RpcStatus::kServerFault);
    control->generation.store(generation);
    control->thread_id.store(0x5EED5EED5EEDull);
    EXPECT_EQ(client.Call(), RpcStatus::kServerFault);
    control->thread_id.store(0);
    EXPECT_EQ(client.Call(), RpcStatus::kOk);

    // Command and payload size rewritten while the server reads them. The
    // block is made large enough up front, so that it stays in place.
    const std::string stream = ReadAll(kH264);
    const std::vector<uint8_t> data(stream.begin(), stream.begin() + 1000);
    uint8_t* block = client.Write(Header(rpc::CMD_GET_FRAME_INFO), 200000);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(client.Call(), RpcStatus::kOk);
    client.Reply();
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
      std::mt19937 random(7);
      auto* command = reinterpret_cast<uint32_t*>(block + 4);
      auto* payload_size = reinterpret_cast<uint32_t*>(block + 8);
      while (!stop.load()) {
        __atomic_store_n(command, static_cast<uint32_t>(random() % 9), __ATOMIC_RELAXED);
        __atomic_store_n(payload_size,
                         random() % 2 ? static_cast<uint32_t>(random()) : random() % 2000,
                         __ATOMIC_RELAXED);
      }
    });
    int served = 0;
    for (int i = 0; i < 300; ++i) {
      const int kind = i % 3;
      ChannelMessage header = kind == 0   ? Header(rpc::CMD_SET_BYTES, 1000, 1)
                              : kind == 1 ? Header(rpc::CMD_GET_FRAME_INFO)
                                          : Header(rpc::CMD_GET_FRAME, 0, 153600);
      client.Write(header, kind == 0 ? 1128 : 128, kind == 0 ? data : std::vector<uint8_t>{});
      const RpcStatus status = client.Call();
      ASSERT_TRUE(status == RpcStatus::kOk || status == RpcStatus::kServerFault)
          << local_rpc::RpcStatusName(status);
      served += status == RpcStatus::kOk;
      client.Reply();
    }
    stop = true;
    rewriter.join();
    EXPECT_GT(served, 0);
    EXPECT_EQ(client.Exchange(Header(rpc::CMD_GET_FRAME_INFO), 128).command,
              rpc::CMD_GET_FRAME_INFO);
    EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{server});
  }
  ExpectServedWithoutFailure(decoding);
  ExpectCleanEnd(scenario.dir());
}

// The file behind the block `name`, which its user can truncate.
std::string BlockFile(const std::string& name) {
  return NamedSharedMemory::NameDirectory() + "/" +
         platform::named_object::FileName(platform::named_object::Kind::kMemory, name);
}

// Whether the server `server` of `dir` still runs. Another instance may
// come and leave beside it: a host that cannot tell whether a server serves
// starts one.
bool StillRuns(const fs::path& dir, pid_t server) {
  const std::vector<pid_t> pids = ServerPids(dir);
  return std::find(pids.begin(), pids.end(), server) != pids.end();
}

// Where a client's shrunk block meets the server's next access.
enum class Shrunk {
  kControl,        // the channel's control block, read first
  kThreadControl,  // the per-thread control block the channel was sent to
  kRequest,        // the data block, all of it: the request's header
  kPayload,        // the data block beyond its first page: a SetBytes payload
  kPicture,        // the same: the back end's picture, written into the reply
};

// A hostile client of the shared server shrinks one of its blocks under the
// server's mapping. The server survives: the call fails, and so does every
// later one of that channel, while two hosts decode all along without a
// failure.
TEST(OopServer_Hostile, AClientThatShrinksItsBlocksFailsItselfOnly) {
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  const std::string host = (scenario.dir() / "stress_host").string();
  // One host starts the server, the other finds it serving.
  PeerProcess first(host, {kH264, "100", "60000"});
  const pid_t server = WaitForOneServer(scenario.dir());
  ASSERT_GT(server, 0);
  PeerProcess second(host, {kH264, "100", "60000"});
  const std::string stream = ReadAll(kH264);
  // A block large enough for every request and reply below, so that it
  // stays the channel's current one and the server keeps it mapped.
  constexpr uint32_t kBlock = 200000;
  constexpr uint32_t kPicture = 320 * 240 * 2;  // YUY2
  constexpr uint32_t kChunk = 3000;             // payloads stay in the first page
  const uint64_t tid = 0x5EED0000u + static_cast<uint64_t>(getpid());
  const rpc::ObjectNameParts parts = PartsOf(scenario.dir());

  const struct {
    const char* name;
    Shrunk shrunk;
  } cases[] = {
      {"control", Shrunk::kControl}, {"thread control", Shrunk::kThreadControl},
      {"request", Shrunk::kRequest}, {"payload", Shrunk::kPayload},
      {"picture", Shrunk::kPicture},
  };
  int number = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandClient client(scenario.dir(), number++);
    ASSERT_NE(client.control(), nullptr);
    ASSERT_EQ(client.Exchange(Header(rpc::CMD_GET_DECODER, 0, DEC_TYPE_H264), kBlock).slot[1], 0);
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      const size_t n = std::min<size_t>(kChunk, stream.size() - at);
      ChannelMessage set = Header(rpc::CMD_SET_BYTES, static_cast<uint32_t>(n), 1);
      set.slot[rpc::kSetBytesNewStreamSlot] = at == 0;
      ASSERT_EQ(client.Exchange(set, kBlock, std::vector<uint8_t>(&stream[at], &stream[at] + n))
                    .slot[rpc::kSetBytesResultSlot],
                DEC_OK);
    }
    ASSERT_EQ(client.Exchange(Header(rpc::CMD_GET_FRAME_INFO), kBlock).slot[0], DEC_OK);

    // Blocks of the per-thread pair `tid`, made the way a client makes them.
    NamedSharedMemory thread_control, thread_data;
    const uint32_t generation = client.control()->generation.load();
    std::string shrunk_name = rpc::ChannelOrThreadDataName(client.base_name(), 0, generation);
    uint64_t shrunk_size = 0;  // the whole block
    switch (c.shrunk) {
      case Shrunk::kControl:
        client.Write(Header(rpc::CMD_GET_FRAME_INFO), kBlock);
        shrunk_name = rpc::ChannelControlName(client.base_name());
        break;
      case Shrunk::kThreadControl: {
        shrunk_name = rpc::ThreadControlName(tid, parts);
        ASSERT_TRUE(thread_control.CreateOrOpen(shrunk_name, sizeof(rpc::ChannelControl)));
        ASSERT_TRUE(thread_data.CreateOrOpen(rpc::ThreadDataName(tid, 1, parts), kBlock));
        auto* control = static_cast<rpc::ChannelControl*>(
            thread_control.Map(NamedSharedMemory::Access::kReadWrite));
        auto* block = static_cast<uint8_t*>(thread_data.Map(NamedSharedMemory::Access::kReadWrite));
        ASSERT_TRUE(control && block);
        control->generation.store(1);
        control->data_size.store(kBlock);
        rpc::WriteChannelMessage(Header(rpc::CMD_GET_FRAME_INFO), block);
        client.control()->thread_id.store(tid);
        // Served from the thread's blocks once, so that the server holds them.
        ASSERT_EQ(client.Call(), RpcStatus::kOk);
        EXPECT_EQ(rpc::ReadChannelMessage(block).slot[0], DEC_OK);
        break;
      }
      case Shrunk::kRequest:
        client.Write(Header(rpc::CMD_GET_FRAME_INFO), kBlock);
        break;
      case Shrunk::kPayload:
        client.Write(Header(rpc::CMD_SET_BYTES, 8000, 1), kBlock,
                     std::vector<uint8_t>(stream.begin(), stream.begin() + 8000));
        shrunk_size = 4096;
        break;
      case Shrunk::kPicture:
        client.Write(Header(rpc::CMD_GET_FRAME, 0, kPicture), kBlock);
        shrunk_size = 4096;
        break;
    }
    // From here on the client keeps off the shrunk block: touching it would
    // end this process.
    ASSERT_EQ(truncate(BlockFile(shrunk_name).c_str(), static_cast<off_t>(shrunk_size)), 0)
        << std::strerror(errno);
    EXPECT_EQ(client.Call(), RpcStatus::kServerFault);
    EXPECT_EQ(client.Call(), RpcStatus::kServerFault) << "the channel was not dropped";
    ASSERT_TRUE(StillRuns(scenario.dir(), server));
  }

  // Shrunk while the server decodes into it: a picture too large for the
  // request's block goes into a block the server makes during the call,
  // which the client truncates as soon as it appears. Where that comes
  // after the server's last access, the call succeeds (the client must then
  // keep off that block); it comes before it nearly always.
  int failed_in_call = 0;
  for (int attempt = 0; attempt < 10 && failed_in_call == 0; ++attempt) {
    HandClient client(scenario.dir(), number++);
    ASSERT_EQ(client.Exchange(Header(rpc::CMD_GET_DECODER, 0, DEC_TYPE_H264), 128).slot[1], 0);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(stream.size()), 60000);
    ChannelMessage set = Header(rpc::CMD_SET_BYTES, n, 1);
    set.slot[rpc::kSetBytesNewStreamSlot] = 1;
    ASSERT_EQ(client
                  .Exchange(set, rpc::kChannelHeaderSize + n,
                            std::vector<uint8_t>(stream.begin(), stream.begin() + n))
                  .slot[rpc::kSetBytesResultSlot],
              DEC_OK);
    ASSERT_EQ(client.Exchange(Header(rpc::CMD_GET_FRAME_INFO), 128).slot[0], DEC_OK);
    const std::string file = BlockFile(rpc::ChannelOrThreadDataName(
        client.base_name(), 0, client.control()->generation.load() + 1));
    client.Write(Header(rpc::CMD_GET_FRAME, 0, kPicture), 128);
    std::atomic<bool> called{false};
    std::thread shrinker([&] {
      while (truncate(file.c_str(), 0) != 0 && !called.load()) {
      }
    });
    const RpcStatus status = client.Call();
    called = true;
    shrinker.join();
    ASSERT_TRUE(status == RpcStatus::kOk || status == RpcStatus::kServerFault)
        << local_rpc::RpcStatusName(status);
    if (status == RpcStatus::kServerFault) {
      ++failed_in_call;
      EXPECT_EQ(client.Call(), RpcStatus::kServerFault) << "the channel was not dropped";
    }
    ASSERT_TRUE(StillRuns(scenario.dir(), server));
  }
  EXPECT_EQ(failed_in_call, 1) << "no block was shrunk before the server wrote the picture";

  // The same client is served on a channel of its own.
  {
    HandClient client(scenario.dir(), number++);
    EXPECT_EQ(client.Exchange(Header(rpc::CMD_GET_DECODER, 0, DEC_TYPE_H264), 128).slot[1], 0);
  }
  EXPECT_TRUE(StillRuns(scenario.dir(), server));
  ExpectServedWithoutFailure(first);
  ExpectServedWithoutFailure(second);
  ExpectCleanEnd(scenario.dir());
}

// ---------------------------------------------------------------------------

constexpr uid_t kOtherUid = 65534;

uid_t OwnerOf(pid_t pid) {
  struct stat info {};
  return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 ? info.st_uid : ~0u;
}

TEST(OopServer_OtherUser, EachUserHasItsOwnServerAndCannotReachTheOther) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a host as another user (uid 65534)";
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  scenario.Add(QL_SAMPLE_HOST);
  const fs::path root = scenario.dir().parent_path();
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  fs::copy_file(kH264, shared / "stream.h264");
  for (const fs::path& dir : {root, scenario.dir(), shared})
    chmod(dir.c_str(), dir == shared ? 0777 : 0755);

  PeerProcess root_host((scenario.dir() / "stress_host").string(), {kH264, "100", "60000"});
  const pid_t root_server = WaitForOneServer(scenario.dir());
  ASSERT_GT(root_server, 0);
  const rpc::ObjectNameParts root_parts = PartsOf(scenario.dir());
  std::string server_block_file;
  for (const auto& entry : fs::directory_iterator(NamedSharedMemory::NameDirectory())) {
    if (entry.path().filename().string().find(rpc::ServerBlockName(root_parts)) !=
        std::string::npos)
      server_block_file = entry.path().string();
  }
  ASSERT_FALSE(server_block_file.empty());

  // The other user, with root's names and endpoint in hand.
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0)
      _exit(10);
    // A name leads to the object of the caller's own user: not root's.
    NamedSharedMemory probe;
    if (probe.Open(rpc::ServerBlockName(root_parts)))
      _exit(11);
    // Root's object itself is closed to it.
    const int fd = open(server_block_file.c_str(), O_RDONLY);
    if (fd >= 0 || errno != EACCES)
      _exit(12);
    // The endpoint text leads to a server of its own user: none runs.
    std::string text;
    local_rpc::RpcBindingHandle binding;
    if (local_rpc::RpcStringBindingCompose(local_rpc::kRpcLocalProtocolSequence,
                                           rpc::kEndpointPrefix + rpc::EndpointName(root_parts),
                                           &text) != RpcStatus::kOk ||
        local_rpc::RpcBindingFromStringBinding(text, &binding) != RpcStatus::kOk ||
        local_rpc::RpcEpResolveBinding(binding, rpc::kDecoderRpcInterface) !=
            RpcStatus::kServerUnavailable)
      _exit(13);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // A host of the other user in the same directory gets a server of its own.
  // The owners are watched while it decodes: its server may be gone soon
  // after it ends.
  std::atomic<bool> other_done{false};
  std::vector<uid_t> owners;
  std::thread watch([&] {
    while (!other_done.load()) {
      std::vector<uid_t> now;
      for (pid_t pid : ServerPids(scenario.dir()))
        now.push_back(OwnerOf(pid));
      std::sort(now.begin(), now.end());
      if (now.size() > owners.size())
        owners = now;
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  PeerProcess other("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         (scenario.dir() / "qellumo2_decode").string(),
                                         "--frame-mode", (shared / "stream.h264").string()});
  const Lines other_lines = ReadToEnd(other);
  EXPECT_EQ(other.Finish(), 0);
  other_done = true;
  watch.join();
  EXPECT_TRUE(std::regex_search(testing::PrintToString(other_lines), std::regex("pictures +10")))
      << testing::PrintToString(other_lines);
  EXPECT_EQ(owners, (std::vector<uid_t>{0, kOtherUid}));
  EXPECT_EQ(RegisteredClients(scenario.dir()), 1u);

  ExpectServedWithoutFailure(root_host);
  ExpectCleanEnd(scenario.dir());
  EXPECT_EQ(NamesOf(scenario.dir(), "/dev/shm/qellumo2-" + std::to_string(kOtherUid)), Lines{});
}

// ---------------------------------------------------------------------------
// Where a user's objects and endpoint live, against other users who take the
// places they could guess. The hosts run in a mount namespace of their own
// (their servers with them), with fresh /run/user and /dev/shm, so that the
// machine's own and the other tests' never change.

// The user's runtime directory, as a login session makes it.
const std::string kUsableRuntime =
    "mount -t tmpfs -o mode=0755 none /run/user && mkdir -m 0700 /run/user/0";
// The shared place taken first by the other user.
const std::string kSquattedShm =
    "mount -t tmpfs -o mode=1777 none /dev/shm && mkdir -m 0755 /dev/shm/qellumo2-0 && "
    "chown 65534:65534 /dev/shm/qellumo2-0";

// The shell command that runs `program` with `args`, standard error with
// its output.
std::string ShellCommand(const fs::path& program, const std::vector<std::string>& args) {
  std::string command = "exec " + program.string();
  for (const std::string& arg : args)
    command += " '" + arg + "'";
  return command + " 2>&1";
}

// A user that is not root gets mounts of its own in a user namespace of its
// own, in which it is root (uid 0, as for root itself).
bool InUserNamespace() {
  return geteuid() != 0;
}

// Runs `program` with `args` after `setup`, in mounts of its own, standard
// error with its output.
std::unique_ptr<PeerProcess> InOwnMounts(const std::string& setup,
                                         const fs::path& program,
                                         const std::vector<std::string>& args) {
  Lines unshare = {"--mount", "--propagation", "private"};
  if (InUserNamespace())
    unshare.insert(unshare.begin(), {"--user", "--map-root-user"});
  unshare.insert(unshare.end(), {"/bin/sh", "-c", setup + " && " + ShellCommand(program, args)});
  return std::make_unique<PeerProcess>("/usr/bin/unshare", unshare);
}

// Runs `program` with `args` in the mounts that process `peer` has.
std::unique_ptr<PeerProcess> InMountsOf(pid_t peer,
                                        const fs::path& program,
                                        const std::vector<std::string>& args) {
  Lines nsenter = {"--target", std::to_string(peer), "--mount"};
  // Its user id maps to root there already; groups cannot be set there.
  if (InUserNamespace())
    nsenter.insert(nsenter.end(), {"--user", "--preserve-credentials"});
  nsenter.insert(nsenter.end(), {"/bin/sh", "-c", ShellCommand(program, args)});
  return std::make_unique<PeerProcess>("/usr/bin/nsenter", nsenter);
}

// The other user, listening at the abstract address the endpoint of `dir`
// had before it became a socket file; ended by the destructor.
class OldAddressSquatter {
 public:
  explicit OldAddressSquatter(const fs::path& dir) {
    const std::string name =
        "lumo2.0." + std::string(rpc::kEndpointPrefix) + rpc::EndpointName(PartsOf(dir));
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (setgroups(0, nullptr) != 0 || setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0 ||
          bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0)
        _exit(10);
      [[maybe_unused]] const ssize_t n = write(ready[1], "r", 1);
      for (;;)
        pause();
    }
    close(ready[1]);
    char byte = 0;
    listening_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~OldAddressSquatter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  OldAddressSquatter(const OldAddressSquatter&) = delete;
  OldAddressSquatter& operator=(const OldAddressSquatter&) = delete;

  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

// The first server of `dir` to run, whatever it sees; -1 after a while.
pid_t WaitForOneServerProcess(const fs::path& dir) {
  for (int i = 0; i < 1500; ++i) {
    const std::vector<pid_t> pids = ServerPids(dir);
    if (!pids.empty())
      return pids.front();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return -1;
}

// The files of `dir` as process `pid` sees it.
Lines FilesSeenBy(pid_t pid, const std::string& dir) {
  Lines files;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/root" + dir, error))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

size_t CountOf(const Lines& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

const char kNoDirectory[] = "out-of-process decoding is off";

TEST(OopServer_OtherUser, TakingTheOldAddressOrTheSharedDirectoryNoLongerStopsTheMode) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for mounts of its own and another user (uid 65534)";
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  OldAddressSquatter squatter(scenario.dir());
  ASSERT_TRUE(squatter.listening());

  auto host = InOwnMounts(kUsableRuntime + " && " + kSquattedShm, scenario.dir() / "stress_host",
                          {kH264, "100", "60000"});
  const pid_t server = WaitForOneServerProcess(scenario.dir());
  ASSERT_GT(server, 0);
  // It serves from the runtime directory: its endpoint is a socket file
  // there, and its server block is there.
  const std::string server_block = rpc::ServerBlockName(PartsOf(scenario.dir()));
  Lines files;
  for (int i = 0; i < 500 && CountOf(files, server_block) == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    files = FilesSeenBy(server, "/run/user/0/qellumo2");
  }
  EXPECT_EQ(CountOf(files, server_block), 1u) << testing::PrintToString(files);
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.rfind("r-", 0) == 0; }),
            1)
      << testing::PrintToString(files);
  EXPECT_EQ(FilesSeenBy(server, "/dev/shm/qellumo2-0"), Lines{});

  const Lines lines = ExpectServedWithoutFailure(*host);
  EXPECT_EQ(CountOf(lines, kNoDirectory), 0u);
  EXPECT_TRUE(WaitForServersToEnd(scenario.dir(), std::chrono::seconds(10)));
  EXPECT_EQ(Zombies(getpid()), std::vector<pid_t>{});
  CheckSanitizerReports();
}

TEST(OopServer_OtherUser, WithNeitherDirectoryTheHostSaysSoOnceAndDecodesInProcess) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for mounts of its own and another user (uid 65534)";
  HostScenario scenario("stress_host", QL_STRESS_HOST);
  EndServersOnExit end_servers(scenario.dir());
  AddOutOfProcess(scenario);
  // A runtime directory open to others, and the shared one taken.
  auto host = InOwnMounts(
      "mount -t tmpfs -o mode=0755 none /run/user && mkdir -m 0755 /run/user/0 && " + kSquattedShm,
      scenario.dir() / "stress_host", {kH264, "100", "60000"});
  // Several passes, each with a decoder of its own.
  const Lines lines = ExpectServedWithoutFailure(*host, 3);
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("pass ", 0) == 0; }),
            3)
      << testing::PrintToString(lines);
  EXPECT_EQ(ServerPids(scenario.dir()), std::vector<pid_t>{});
  // Said once, with what was wrong with each place.
  ASSERT_EQ(CountOf(lines, kNoDirectory), 1u) << testing::PrintToString(lines);
  const std::string said = *std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(kNoDirectory) != std::string::npos;
  });
  EXPECT_NE(said.find("/run/user/0: not ours alone"), std::string::npos) << said;
  EXPECT_NE(said.find("/dev/shm/qellumo2-0: not ours alone"), std::string::npos) << said;
  EXPECT_EQ(Zombies(getpid()), std::vector<pid_t>{});
  CheckSanitizerReports();
}

// ---------------------------------------------------------------------------
// The object directory removed while hosts run, as logind removes the user's
// runtime directory with everything in it after the last logout, and as
// `rm -rf` does. The hosts run in mounts of their own, as above (in a user
// namespace of their own where the test is not root), so that nothing of the
// machine's is removed.

const std::string kFreshShm = "mount -t tmpfs -o mode=1777 none /dev/shm";

// Whether this test can give hosts mounts of their own.
bool OwnMountsPossible() {
  return InOwnMounts(kUsableRuntime + " && " + kFreshShm, "/bin/true", {})->Finish() == 0;
}

// The servers of `dir` once exactly `count` of them run; those that run
// after half a minute otherwise.
std::vector<pid_t> ServersOnceThereAre(const fs::path& dir, size_t count) {
  std::vector<pid_t> pids = ServerPids(dir);
  for (int i = 0; i < 1500 && pids.size() != count; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    ReapEndedServers();
    pids = ServerPids(dir);
  }
  return pids;
}

// A host's lines up to and with the first that starts with `last`; a frame
// line without the picture's text.
Lines LinesUpTo(PeerProcess& host, const std::string& last) {
  Lines lines;
  for (std::string line = host.ReadLine(60000); line != "<eof>" && line != "<timeout>";
       line = host.ReadLine(60000)) {
    if (line.rfind("frame ", 0) == 0)
      line = line.substr(0, line.find(' ', line.find(' ', 6) + 1));
    lines.push_back(line);
    if (line.rfind(last, 0) == 0)
      break;
  }
  return lines;
}

struct GoneCase {
  const char* what;
  std::string setup;      // the mounts the hosts start with
  std::string removed;    // removed between two GetDecoder calls of each host
  bool second_host;       // another host runs, and makes its next decoder first
  std::string recovered;  // where the objects are made again; "" nowhere
};

// Each host makes a decoder before the removal and more after it. The first
// host goes on with its first decoder (whose server has lost its directory
// too), then releases it. Their next decoders are served by one new server
// in the directory made again (or the next place), with each host
// registered there once; with no place left, they are made in process, and
// the host says so once.
TEST(OopServer_DirectoryGone, HostsMakeItAgainAndReachOneNewServerOrDecodeInProcess) {
  if (!OwnMountsPossible())
    GTEST_SKIP() << "no mounts of its own to be had (needs root or user namespaces)";
  const std::vector<GoneCase> cases = {
      {"our directory removed, one host", kUsableRuntime + " && " + kFreshShm,
       "/run/user/0/qellumo2", false, "/run/user/0/qellumo2"},
      {"runtime directory removed, a second host", kUsableRuntime + " && " + kFreshShm,
       "/run/user/0", true, "/dev/shm/qellumo2-0"},
      {"runtime directory removed, no other place",
       kUsableRuntime + " && " + kFreshShm + " && mkdir -m 0777 /dev/shm/qellumo2-0", "/run/user/0",
       false, ""},
  };
  // The first host's next decoders come from three threads at once.
  const Lines first_args = {"get",     "100",      "bytes", "0",   kH264,    "info", "0",
                            "wait",    "parallel", "100",   "3",   "bytes",  "1",    kH264,
                            "info",    "1",        "info",  "0",   "frame",  "0",    "153600",
                            "release", "0",        "get",   "100", "mapped", "wait"};
  const Lines second_args = {"get",   "100", "bytes", "0",    kH264, "wait",    "get", "100",
                             "bytes", "1",   kH264,   "info", "1",   "release", "0",   "wait"};
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostScenario scenario;
    EndServersOnExit end_servers(scenario.dir());
    AddOutOfProcess(scenario);
    const fs::path host = scenario.dir() / "host";
    auto first = InOwnMounts(c.setup, host, first_args);
    EXPECT_EQ(LinesUpTo(*first, "info 0"),
              (Lines{"get 100 0", "bytes 0 0", "info 0 0 320 240 10"}));
    std::unique_ptr<PeerProcess> second;
    if (c.second_host) {
      second = InMountsOf(first->pid(), host, second_args);
      EXPECT_EQ(LinesUpTo(*second, "bytes 0"), (Lines{"get 100 0", "bytes 0 0"}));
    }
    // The instances that the connects started besides leave at once.
    const std::vector<pid_t> old_server = ServersOnceThereAre(scenario.dir(), 1);
    ASSERT_EQ(old_server.size(), 1u);

    const fs::path seen = "/proc/" + std::to_string(first->pid()) + "/root";
    std::error_code error;
    EXPECT_GT(fs::remove_all(seen / c.removed.substr(1), error), 0u) << error.message();
    if (second) {
      second->Send("go");
      EXPECT_EQ(LinesUpTo(*second, "release"),
                (Lines{"wait", "get 100 1", "bytes 1 0", "info 1 0 320 240 10", "release 0"}));
    }
    first->Send("go");
    const Lines lines = LinesUpTo(*first, "mapped");
    const size_t said = CountOf(lines, kNoDirectory);
    Lines rest;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(rest),
                 [](const std::string& l) { return l.find(kNoDirectory) == std::string::npos; });
    if (!c.recovered.empty()) {
      EXPECT_EQ(said, 0u);
      // The first decoder's server makes the larger block the picture needs
      // in the directory as it is now, where the host looks for it too.
      EXPECT_EQ(rest, (Lines{"wait", "parallel 100 3", "bytes 1 0", "info 1 0 320 240 10",
                             "info 0 0 320 240 10", "frame 0 0", "release 0", "get 100 4",
                             "mapped libQelLumo2_64.so"}));
      // One server serves there, and it is a new one: the old one, which
      // nobody can reach, ends once its decoders are released.
      const Lines files = FilesSeenBy(first->pid(), c.recovered);
      EXPECT_EQ(CountOf(files, "s-lumo2_server_sm_"), 1u) << testing::PrintToString(files);
      EXPECT_EQ(std::count_if(files.begin(), files.end(),
                              [](const std::string& f) { return f.rfind("r-", 0) == 0; }),
                1)
          << testing::PrintToString(files);
      const std::vector<pid_t> servers = ServersOnceThereAre(scenario.dir(), 1);
      EXPECT_EQ(servers.size(), 1u);
      EXPECT_NE(servers, old_server);
      // Each host registered again there: of the threads that did so at
      // once, one kept its link; the others let go of theirs, whose entries
      // name blocks that are gone (or, made in the same millisecond, the
      // kept one's).
      const size_t hosts = second ? 2 : 1;
      EXPECT_EQ(CountOf(files, "s-lumo2_client_sm_"), hosts) << testing::PrintToString(files);
      const auto registry = std::find_if(files.begin(), files.end(), [](const std::string& f) {
        return f.rfind("s-lumo2_control_sm_", 0) == 0;
      });
      ASSERT_NE(registry, files.end()) << testing::PrintToString(files);
      const std::string entries = ReadAll(seen / c.recovered.substr(1) / *registry);
      const auto* view = reinterpret_cast<const uint8_t*>(entries.data());
      std::set<std::string> live;
      for (uint32_t i = 0; i < rpc::RegisteredClientCount(view, entries.size()); ++i) {
        std::string name;
        if (rpc::RegisteredClientName(view, entries.size(), i, &name) &&
            std::find(files.begin(), files.end(), "s-" + name) != files.end())
          live.insert(name);
      }
      EXPECT_EQ(live.size(), hosts);
    } else {
      EXPECT_EQ(said, 1u) << testing::PrintToString(lines);
      // The first decoder's server has no place for the larger block the
      // picture needs.
      EXPECT_EQ(rest, (Lines{"wait", "parallel 100 3", "bytes 1 0", "info 1 0 320 240 10",
                             "info 0 0 320 240 10", "frame 0 " + std::to_string(DEC_ERR_ALLOC),
                             "release 0", "get 100 4",
                             "mapped libQelLumo2Default_64.so,libQelLumo2_64.so"}));
      EXPECT_EQ(ServersOnceThereAre(scenario.dir(), 0), std::vector<pid_t>{});
    }

    for (PeerProcess* h : {first.get(), second.get()}) {
      if (!h)
        continue;
      h->Send("end");
      EXPECT_EQ(ReadToEnd(*h), Lines{"wait"});
      EXPECT_EQ(h->Finish(), 0);
    }
    EXPECT_TRUE(WaitForServersToEnd(scenario.dir(), std::chrono::seconds(10)));
    EXPECT_EQ(Zombies(getpid()), std::vector<pid_t>{});
    CheckSanitizerReports();
  }
}

const bool kPrepared = [] {
  PrepareOutOfProcessTests();
  ExpectNoNamesLeftAfterTest("hostile_" + std::to_string(getpid()) + "_");
  return true;
}();

}  // namespace
}  // namespace ql_test
