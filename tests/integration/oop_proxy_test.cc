// The decoder proxy of a real host process (test_host, working out of
// process) against a server played by this test: it records every request
// as the server finds it in the channel and answers what each test scripts.
// The host starts a stand-in server program that exits at once; the server
// block and the endpoint are this test's.
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_rpc/local_rpc.h"
#include "oop/channel_control.h"
#include "oop/channel_message.h"
#include "oop/decoder_rpc.h"
#include "oop/object_names.h"
#include "oop/served_channel.h"
#include "oop_support.h"
#include "platform/named_shared_memory.h"
#include "qellumo2/decoder_api.h"

namespace ql_test {
namespace {

using platform::NamedSharedMemory;
using rpc::ChannelMessage;
using Lines = std::vector<std::string>;

// Spreads an index over byte values, wrapping at 256: index 0 gives 7, 1 gives 38, 9 gives 286 &
// 255 = 30. The server fills reply payloads with it, and the request data below uses it shifted by
// 3, so each byte can be checked by position.
uint8_t Pattern(size_t i) {
  return static_cast<uint8_t>(i * 31 + 7);
}

// A request as the server found it.
struct Seen {
  // Filled in ProcessRequest from the request block and the channel's control block. The
  // generation and data size are read when the request is handled, so the tests see which block
  // the client used.
  std::string channel;
  ChannelMessage header;
  uint64_t block_size = 0;
  uint32_t generation = 0;  // of the control block
  uint32_t data_size = 0;
  // Copies at most what lies past the header in the block, so a header that claims more than the
  // block holds is cut short here rather than read past the end.
  std::vector<uint8_t> payload;  // as far as the block holds it
};

// What the server answers.
struct Answer {
  int32_t slot[4] = {};
  // May exceed pattern_bytes: "payload beyond the block" claims 1000 bytes while only 64 are
  // written.
  uint32_t payload_size = 0;   // the header's claim
  uint32_t pattern_bytes = 0;  // Pattern() bytes written; the reply block holds them
  // After the reply is written, the generation is raised by one and data_size is set to the bare
  // header size.
  bool lose_block = false;     // announce a generation that has no block
  // Announce a new block that holds this channel's previous answer again,
  // and write no answer to this request.
  bool replay_previous = false;
};
using Script = std::function<Answer(const Seen&)>;

// Listens on the host's decoder endpoint and creates its server block, so the host finds this
// server once the program it starts has exited. Each channel gets a Context. Every request is
// read, recorded and passed to the Script, whose Answer is written back as the reply.
class ScriptedServer : public local_rpc::RpcServerHandler {
 public:
  ScriptedServer(const fs::path& dir, Script script)
      : script_(std::move(script)), rpc_(rpc::kDecoderRpcInterface, this) {
    const rpc::ObjectNameParts parts = PartsOf(dir);
    EXPECT_EQ(rpc_.Listen(rpc::kEndpointPrefix + rpc::EndpointName(parts)),
              local_rpc::RpcStatus::kOk);
    EXPECT_TRUE(server_block_.CreateOrOpen(rpc::ServerBlockName(parts), 64));
  }
  ~ScriptedServer() override {
    server_block_.Close();
    rpc_.Stop();
  }

  // Events and Requests return copies taken under the mutex, so the test can read them while
  // requests are still being handled.
  Lines Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // The Context is handed over as a raw pointer and taken back into a unique_ptr in CloseChannel
  // or Rundown. The control block is mapped read-write so that lose_block can change it; if the
  // map fails, control_view stays null and every request on the channel is refused.
  void* OpenChannel(const std::string& name) override {
    auto context = std::make_unique<Context>(name);
    EXPECT_TRUE(context->channel.usable());
    EXPECT_TRUE(context->control.Open(rpc::ChannelControlName(name)));
    context->control_view = static_cast<rpc::ChannelControl*>(
        context->control.Map(NamedSharedMemory::Access::kReadWrite));
    Event("open " + name);
    return context.release();
  }

  // Returns false when no request is found, when the block is shorter than a header, or when the
  // control block is not mapped.
  bool ProcessRequest(void* c) override {
    auto* context = static_cast<Context*>(c);
    uint64_t size = 0;
    uint8_t* block = context->channel.FindRequest(&size);
    if (!block || size < rpc::kChannelHeaderSize || !context->control_view)
      return false;
    Seen seen;
    seen.channel = context->name;
    seen.header = rpc::ReadChannelMessage(block);
    seen.block_size = size;
    seen.generation = context->control_view->generation.load();
    seen.data_size = context->control_view->data_size.load();
    // The tests below see blocks of the payload plus 128 bytes: a SetBytes of 1000 bytes arrives
    // in 1128 bytes and is held whole.
    const uint64_t held =
        std::min<uint64_t>(seen.header.payload_size, size - rpc::kChannelHeaderSize);
    seen.payload.assign(block + rpc::kChannelHeaderSize, block + rpc::kChannelHeaderSize + held);
    const Answer answer = script_(seen);
    if (answer.replay_previous) {
      // Asking for 64 bytes more than the request block has makes a new block. Only the previous
      // header is written into it, carrying that answer's command and message id, and the script's
      // Answer for this request is dropped. For a channel's first reply, that header is all zero.
      uint8_t* stale = context->channel.GetReplyBuffer(static_cast<uint32_t>(size) + 64);
      if (!stale)
        return false;
      rpc::WriteChannelMessage(context->previous, stale);
      Record(std::move(seen));
      return true;
    }

    // Sized by pattern_bytes, not payload_size, so a payload_size larger than this is a claim the
    // block cannot back.
    uint8_t* reply =
        context->channel.GetReplyBuffer(rpc::kChannelHeaderSize + answer.pattern_bytes);
    if (!reply)
      return false;
    for (uint32_t i = 0; i < answer.pattern_bytes; ++i)
      reply[rpc::kChannelHeaderSize + i] = Pattern(i);
    ChannelMessage header{};
    // Command and message id echo the request, which is what tells this reply apart from a
    // replayed one.
    header.command = seen.header.command;
    header.message_id = seen.header.message_id;
    header.payload_size = answer.payload_size;
    std::memcpy(header.slot, answer.slot, sizeof(header.slot));
    rpc::WriteChannelMessage(header, reply);
    // Saved only for written answers, so replays always repeat the last real answer.
    context->previous = header;
    // Done after the reply is written, so the client sees a newer generation whose size is only a
    // header. The "no reply block" case expects this to fail the call with the buffer untouched.
    if (answer.lose_block) {
      context->control_view->generation.fetch_add(1);
      context->control_view->data_size.store(rpc::kChannelHeaderSize);
    }
    Record(std::move(seen));
    return true;
  }

  // Close and rundown both free the Context and log a line; the tests compare this log's order.
  void CloseChannel(void* c) override {
    std::unique_ptr<Context> context(static_cast<Context*>(c));
    Event("close " + context->name);
  }
  void Rundown(void* c) override {
    std::unique_ptr<Context> context(static_cast<Context*>(c));
    Event("rundown " + context->name);
  }

 private:
  struct Context {
    explicit Context(const std::string& n) : name(n), channel(n) {}
    std::string name;
    rpc::ServedChannel channel;
    NamedSharedMemory control;
    rpc::ChannelControl* control_view = nullptr;
    // Zero until the first real answer, then the header of the latest one.
    ChannelMessage previous{};  // the last answer written
  };

  // The line holds the command number: creations log as 1 and releases as 2 in the expected events
  // below.
  void Record(Seen seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("request " + seen.channel + " " + std::to_string(seen.header.command));
    requests_.push_back(std::move(seen));
  }

  void Event(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
  }

  Script script_;
  std::mutex mutex_;  // guards events_ and requests_
  Lines events_;
  std::vector<Seen> requests_;
  NamedSharedMemory server_block_;
  local_rpc::RpcServer rpc_;
};

// SetUp turns on the out-of-process mode and asks for stream and NAL dumps, which TearDown checks
// were never written. Serve must be called before Run so that the endpoint exists when the host
// looks for it.
class OopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario_.WriteIni("rpc_process=1\nsave_stream=1\nsave_nalu=1\n");
    scenario_.AddFront();
    fs::create_directories(scenario_.dir() / "logs");
    // The server the host starts leaves at once; the one it finds is ours.
    fs::copy_file(QL_FAKE_SERVER, scenario_.dir() / kServerFile);
    setenv("QL_FAKE_SERVER", "exit", 1);
  }

  // The server is destroyed first so its endpoint and block close. After that, no server may
  // remain and no named object of the directory may be left.
  void TearDown() override {
    server_.reset();
    EXPECT_TRUE(WaitForServersToEnd(scenario_.dir(), std::chrono::seconds(10)));
    EXPECT_EQ(NamesOf(scenario_.dir()), Lines{});
    // Out of process, no dump is written.
    EXPECT_EQ(scenario_.FilesIn("streams"), Lines{});
    EXPECT_EQ(scenario_.FilesIn("logs"), Lines{});
    CheckSanitizerReports();
  }

  void Serve(Script script) { server_ = std::make_unique<ScriptedServer>(scenario_.dir(), script); }

  // Files live beside the host directory, not in it.
  fs::path File(const std::string& name) const { return scenario_.dir().parent_path() / name; }

  // Keeps the order the server saw the requests in.
  std::vector<Seen> RequestsOf(int32_t command) const {
    std::vector<Seen> seen;
    for (Seen& s : server_->Requests()) {
      if (s.header.command == command)
        seen.push_back(std::move(s));
    }
    return seen;
  }

  HostScenario scenario_;
  std::unique_ptr<ScriptedServer> server_;
};

// The first creation is refused, yet it still takes channel 0, which is closed at once. The later
// decoders get channels 1 to 3 and handles 0 to 2, so the channel number runs one ahead of the
// handle.
TEST_F(OopProxyTest, CreationSendsTheTypeUnchangedAndSerialsCountRefusals) {
  int decoders = 0;
  Serve([&](const Seen& seen) {
    Answer answer;
    // The first decoder asked for is refused.
    if (seen.header.command == rpc::CMD_GET_DECODER && decoders++ == 0)
      answer.slot[rpc::kGetDecoderResultSlot] = 1;
    return answer;
  });
  const auto result = scenario_.Run({"get", "100", "get", "100", "get", "202", "get", "12345",
                                     "release", "0", "release", "1", "release", "2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.lines, (Lines{"get 100 null", "get 100 0", "get 202 1", "get 12345 2",
                                 "release 0", "release 1", "release 2"}));

  const std::vector<Seen> creations = RequestsOf(rpc::CMD_GET_DECODER);
  ASSERT_EQ(creations.size(), 4u);
  // Drops one trailing character, which works while channel numbers stay single digits; here they
  // run from 0 to 3.
  const std::string base = creations[0].channel.substr(0, creations[0].channel.size() - 1);
  const int32_t types[] = {100, 100, 202, 12345};
  for (size_t i = 0; i < creations.size(); ++i) {
    const Seen& c = creations[i];
    EXPECT_EQ(c.channel, base + std::to_string(i));
    EXPECT_EQ(c.header.slot[rpc::kGetDecoderTypeSlot], types[i]);
    EXPECT_EQ(c.header.message_id, 0);
    EXPECT_EQ(c.header.payload_size, 0u);
    EXPECT_EQ(c.block_size, 128u);
    EXPECT_EQ(c.generation, 1u);
    EXPECT_EQ(c.data_size, 128u);
  }
  const std::string b = base;
  EXPECT_EQ(server_->Events(),
            (Lines{"open " + b + "0", "request " + b + "0 1", "close " + b + "0", "open " + b + "1",
                   "request " + b + "1 1", "open " + b + "2", "request " + b + "2 1",
                   "open " + b + "3", "request " + b + "3 1", "request " + b + "1 2",
                   "close " + b + "1", "request " + b + "2 2", "close " + b + "2",
                   "request " + b + "3 2", "close " + b + "3"}));
  // A release is the second message on its channel, after the creation's id 0.
  for (const Seen& release : RequestsOf(rpc::CMD_RELEASE_DECODER))
    EXPECT_EQ(release.header.message_id, 1);
}

// Each of the eight null-argument calls returns DEC_ERR_NULL_HANDLE without a request, and "flags"
// sends nothing on its own either: only five requests reach the server.
TEST_F(OopProxyTest, RequestsCarryTheirArgumentsAndNullArgumentsSendNothing) {
  Serve([](const Seen& seen) {
    Answer answer;
    switch (seen.header.command) {
      case rpc::CMD_SET_PARAMS:
        answer.slot[rpc::kSetParamsResultSlot] = 7;
        break;
      case rpc::CMD_SET_BYTES:
        answer.slot[rpc::kSetBytesResultSlot] = 5;
        break;
      case rpc::CMD_GET_FRAME_INFO:
        answer.slot[0] = DEC_WRN_KIT_1;
        answer.slot[1] = 320;
        answer.slot[2] = 240;
        answer.slot[3] = FRAME_FORMAT_YUV420;
        break;
    }
    return answer;
  });
  std::vector<uint8_t> data(1000);
  // The shift by 3 keeps this data from matching a reply's pattern at the same offset.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = Pattern(i + 3);
  std::ofstream(File("data.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));

  const auto result =
      scenario_.Run({"get", "100", "nullargs", "0", "params", "0", "2", "4", "flags", "1", "0", "1",
                     "bytes", "0", File("data.bin").string(), "info", "0", "release", "0"});
  const std::string null = std::to_string(DEC_ERR_NULL_HANDLE);
  std::string nulls = "nullargs 0";
  for (int i = 0; i < 8; ++i)
    nulls += " " + null;
  EXPECT_EQ(result.lines, (Lines{"get 100 0", nulls, "params 0 7", "flags", "bytes 0 5",
                                 "info 0 1 320 240 10", "release 0"}));

  const std::vector<Seen> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  const int32_t commands[] = {rpc::CMD_GET_DECODER, rpc::CMD_SET_PARAMS, rpc::CMD_SET_BYTES,
                              rpc::CMD_GET_FRAME_INFO, rpc::CMD_RELEASE_DECODER};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header.command, commands[i]);
    // All these requests share one channel, so their ids run 0 to 4 in order.
    EXPECT_EQ(requests[i].header.message_id, static_cast<int32_t>(i));
  }
  // SetParams: all 64 bytes of the record, in a new block of 192 bytes.
  const Seen& params = requests[1];
  // The record the server must receive for "params 0 2 4": format 2, threads 4, and reserved2
  // bytes 12, 13, and so on, all 64 bytes unchanged.
  DecoderParams expected{};
  expected.output_format = 2;
  expected.threads = 4;
  for (size_t i = 0; i < sizeof(expected.reserved2); ++i)
    expected.reserved2[i] = static_cast<uint8_t>(12 + i);
  // 192 bytes is 64 of payload plus 128, in the second generation.
  EXPECT_EQ(params.block_size, 192u);
  EXPECT_EQ(params.generation, 2u);
  EXPECT_EQ(params.data_size, 192u);
  ASSERT_EQ(params.header.payload_size, 64u);
  EXPECT_EQ(std::memcmp(params.payload.data(), &expected, 64), 0);
  // SetBytes of 1000 bytes with the flags 1, 0, 1: a block of 1128 bytes.
  const Seen& bytes = requests[2];
  // 1000 bytes plus 128 give 1128, in the third generation. The flags set before it ride in the
  // first three slots.
  EXPECT_EQ(bytes.block_size, 1128u);
  EXPECT_EQ(bytes.generation, 3u);
  EXPECT_EQ(bytes.data_size, 1128u);
  EXPECT_EQ(bytes.header.payload_size, 1000u);
  EXPECT_EQ(bytes.header.slot[0], 1);
  EXPECT_EQ(bytes.header.slot[1], 0);
  EXPECT_EQ(bytes.header.slot[2], 1);
  EXPECT_EQ(bytes.header.slot[3], 0);
  EXPECT_EQ(bytes.payload, data);
  // A 128-byte request fits the block the client has.
  EXPECT_EQ(requests[3].generation, 3u);
  EXPECT_EQ(requests[3].block_size, 1128u);
  EXPECT_EQ(requests[3].header.payload_size, 0u);
}

// The buffer is filled with kFill before each call. kUntouched expects only the fill, kZero
// expects all zero bytes, and kPattern expects the first pattern_bytes bytes to be Pattern bytes
// with the rest left as fill.
struct FrameCase {
  const char* name;
  Answer answer;
  int32_t status;
  enum { kUntouched, kZero, kPattern } buffer;
  size_t pattern_bytes;
};

TEST_F(OopProxyTest, GetFrameRepliesAreCheckedAgainstBufferAndBlock) {
  constexpr uint8_t kFill = 42;
  constexpr size_t kSize = 64;
  auto answer = [](uint32_t payload, uint32_t bytes, int32_t status, bool lose) {
    Answer a;
    a.payload_size = payload;
    a.pattern_bytes = bytes;
    a.slot[rpc::kGetFrameResultSlot] = status;
    a.lose_block = lose;
    return a;
  };
  // Handed out in request order, so "next request works again" shows that a failed reply leaves
  // the channel usable.
  const std::vector<FrameCase> cases = {
      {"no picture", answer(0, 0, DEC_ERR_NOT_ENOUGH_DATA, false), DEC_ERR_NOT_ENOUGH_DATA,
       FrameCase::kUntouched, 0},
      {"picture", answer(64, 64, DEC_OK, false), DEC_OK, FrameCase::kPattern, 64},
      {"smaller picture, warning", answer(10, 10, DEC_WRN_KIT_2, false), DEC_WRN_KIT_2,
       FrameCase::kPattern, 10},
      {"larger than the buffer", answer(100, 100, DEC_OK, false), DEC_ERR_OUTPUT_TOO_SMALL,
       FrameCase::kZero, 0},
      {"payload beyond the block", answer(1000, 64, DEC_OK, false), DEC_ERR_FAILED,
       FrameCase::kUntouched, 0},
      {"no reply block", answer(64, 64, DEC_OK, true), DEC_ERR_FAILED, FrameCase::kUntouched, 0},
      {"next request works again", answer(64, 64, DEC_OK, false), DEC_OK, FrameCase::kPattern, 64},
  };
  size_t frames = 0;
  Serve([&](const Seen& seen) {
    // The counter walks the cases in the order the frame requests arrive.
    return seen.header.command == rpc::CMD_GET_FRAME ? cases[frames++].answer : Answer{};
  });
  std::vector<std::string> args = {"get", "100", "fill", std::to_string(kFill)};
  for (size_t i = 0; i < cases.size(); ++i) {
    args.insert(args.end(),
                {"frame", "0", std::to_string(kSize), File("frame" + std::to_string(i)).string()});
  }
  const auto result = scenario_.Run(args);
  ASSERT_EQ(result.lines.size(), 2 + cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const FrameCase& c = cases[i];
    const std::string line = result.lines[2 + i];
    // Compares up to the first space after "frame 0 ", that is, through the status: "frame 0 0 64"
    // gives "frame 0 0".
    EXPECT_EQ(line.substr(0, line.find(' ', 8)), "frame 0 " + std::to_string(c.status)) << c.name;
    const std::string bytes = ReadAll(File("frame" + std::to_string(i)));
    ASSERT_EQ(bytes.size(), kSize) << c.name;
    for (size_t b = 0; b < kSize; ++b) {
      uint8_t want = kFill;
      if (c.buffer == FrameCase::kZero)
        want = 0;
      else if (c.buffer == FrameCase::kPattern && b < c.pattern_bytes)
        want = Pattern(b);
      ASSERT_EQ(static_cast<uint8_t>(bytes[b]), want) << c.name << " byte " << b;
    }
  }
  // Each frame request tells the server the 64-byte buffer size, whatever the reply.
  for (const Seen& frame : RequestsOf(rpc::CMD_GET_FRAME))
    EXPECT_EQ(frame.header.slot[rpc::kGetFrameSizeSlot], static_cast<int32_t>(kSize));
}

// A reply block that still holds an earlier answer, of the same command or
// of another, is no answer: the call fails and leaves the outputs alone.
TEST_F(OopProxyTest, AnEarlierAnswerIsNotTakenForTheReply) {
  int infos = 0;
  Serve([&](const Seen& seen) {
    Answer answer;
    if (seen.header.command == rpc::CMD_GET_FRAME_INFO) {
      answer.slot[rpc::kFrameInfoResultSlot] = DEC_OK;
      answer.slot[rpc::kFrameInfoWidthSlot] = 320;
      answer.slot[rpc::kFrameInfoHeightSlot] = 240;
      answer.slot[rpc::kFrameInfoFormatSlot] = FRAME_FORMAT_YUV420;
      // Only the second info is replayed. It gets back the first info's answer, with the same
      // command but an older id, and must fail without touching the outputs; the third info gets a
      // real answer again.
      answer.replay_previous = ++infos == 2;
    } else if (seen.header.command == rpc::CMD_SET_PARAMS) {
      // A replay of a different command, the last info answer, must also be refused.
      answer.replay_previous = true;
    }
    return answer;
  });
  const auto result =
      scenario_.Run({"get", "100", "info", "0", "info", "0", "params", "0", "2", "4", "info", "0"});
  const std::string failed = std::to_string(DEC_ERR_FAILED);
  EXPECT_EQ(result.lines, (Lines{"get 100 0", "info 0 0 320 240 10", "info 0 " + failed + " 0 0 0",
                                 "params 0 " + failed, "info 0 0 320 240 10"}));
  // get, three infos, params and the release.
  EXPECT_EQ(server_->Requests().size(), 6u);  // the release included
}

TEST_F(OopProxyTest, LargePictureTakesANewGenerationThatLaterRequestsReuse) {
  // 1920 × 1080 × 2 = 4147200 bytes, far beyond the 128-byte creation block.
  constexpr uint32_t kPicture = 1920 * 1080 * 2;
  bool first_block_gone = false;
  Serve([&](const Seen& seen) {
    Answer answer;
    if (seen.header.command == rpc::CMD_GET_FRAME) {
      answer.payload_size = answer.pattern_bytes = kPicture;
      // The client let go of the 128-byte block once the picture came.
      NamedSharedMemory probe;
      // Checked at each frame request, so the value left is the one from the second request, after
      // the first picture came back.
      first_block_gone = !probe.Open(rpc::ChannelDataName(seen.channel, 1));
    }
    return answer;
  });
  const auto result =
      scenario_.Run({"get", "100", "frame", "0", std::to_string(kPicture), File("a").string(),
                     "frame", "0", std::to_string(kPicture), File("b").string(), "info", "0"});
  ASSERT_EQ(result.lines.size(), 4u);
  const std::vector<Seen> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);  // the release included
  // The first picture request goes in the creation's block.
  EXPECT_EQ(requests[1].generation, 1u);
  EXPECT_EQ(requests[1].block_size, 128u);
  // The reply came in generation 2, which the next requests reuse.
  for (size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].generation, 2u) << i;
    // The picture plus the 128-byte header: 4147328 bytes.
    EXPECT_EQ(requests[i].data_size, kPicture + 128u) << i;
    EXPECT_EQ(requests[i].block_size, kPicture + 128u) << i;
  }
  EXPECT_TRUE(first_block_gone);
  for (const char* name : {"a", "b"}) {
    const std::string bytes = ReadAll(File(name));
    ASSERT_EQ(bytes.size(), kPicture);
    // Samples every 4099th byte, then checks the last one separately.
    for (size_t i = 0; i < kPicture; i += 4099)
      ASSERT_EQ(static_cast<uint8_t>(bytes[i]), Pattern(i)) << name << " byte " << i;
    EXPECT_EQ(static_cast<uint8_t>(bytes[kPicture - 1]), Pattern(kPicture - 1));
  }
}

// Runs PrepareOutOfProcessTests once, when this file's statics are initialised.
const bool kPrepared = [] {
  PrepareOutOfProcessTests();
  return true;
}();

}  // namespace
}  // namespace ql_test
