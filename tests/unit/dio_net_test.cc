// The network side of the DIO library over real loopback TCP: connect
// routines, device threads and the exports that drive them. The library's
// pauses and time-outs run on a shortened clock here; the end-to-end test of
// the shipped library runs on real time.
//
// Each test binds its own addresses, 127.0.71.x (x from the test's block of
// eight), so that tests can run side by side.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dio/device_thread.h"
#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/ip_link.h"
#include "dio/network.h"
#include "fakes/fake_net_module.h"
#include "kestro/dio.h"
#include "platform/clock.h"
#include "platform/tcp_client.h"

namespace {

using dio::bIpOn;
using dio::bReqIn;
using dio::bReqRel;
using dio::g_dio;
using dio::IdClient;
using dio::iIpTries;
using dio::RelQueue;
using dio::ThDio;
using fakes::FakeNetModule;
using std::chrono::milliseconds;

constexpr char kPassword1[] = "alpha1";
constexpr char kPassword2[] = "bravo2";

// Library times are divided by this; a read time-out becomes 100 ms.
constexpr uint32_t kDivisor = 20;
// Longest wait for something the threads do within a few cycles.
constexpr milliseconds kPatience{8000};

std::string Address(int block, int index) {
  return "127.0.71." + std::to_string(block * 8 + index + 1);
}

uint32_t AddressValue(const std::string& dotted) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = dotted.find('.', pos);
    value = (value << 8) | static_cast<uint32_t>(std::stoul(dotted.substr(pos, dot - pos)));
    pos = dot + 1;
  }
  return value;
}

struct Record {
  int32_t kind;
  std::string address;  // network records
};

// Installs a device image as _DIO_Init leaves it: `com` COM records first
// (ports that cannot open), then the network records. Network record s owns
// inputs 1 + 6s .. 6 + 6s and outputs 1 + 4s .. 4 + 4s; every input has
// InNorm 1, so the flag of a read is the change counter.
void InstallImage(int com, const std::vector<Record>& ip) {
  std::memset(&g_dio, 0, sizeof(g_dio));
  g_dio.DevCount = com + static_cast<int32_t>(ip.size());
  g_dio.InBase = 1;
  g_dio.OutBase = 1;
  g_dio.InTotal = 6 * static_cast<int32_t>(ip.size());
  g_dio.OutTotal = 4 * static_cast<int32_t>(ip.size());
  for (int32_t i = 0; i < g_dio.InTotal; ++i)
    g_dio.InLUT[i] = 1 + i;
  for (int32_t i = 0; i < g_dio.OutTotal; ++i)
    g_dio.OutLUT[i] = 1 + i;
  for (int r = 0; r < com; ++r) {
    dio::DioDevice& d = g_dio.Devices[r];
    d.Kind = DIO_KIND_COM;
    d.ComPort = 90 + r;
    d.Modules = 1;
    d.InFirst = 1000;
    d.OutFirst = 1000;
  }
  for (size_t s = 0; s < ip.size(); ++s) {
    dio::DioDevice& d = g_dio.Devices[com + s];
    d.Kind = ip[s].kind;
    d.IpAddr = AddressValue(ip[s].address);
    d.InFirst = 1 + 6 * static_cast<int32_t>(s);
    d.OutFirst = 1 + 4 * static_cast<int32_t>(s);
    d.InCount = 6;
    d.OutCount = 4;
    const uint8_t state = ip[s].kind == DIO_KIND_OFF ? DIO_OFF : DIO_VALID;
    for (int i = 0; i < 6; ++i) {
      d.InState[i] = state;
      d.InNorm[i] = 1;
    }
    for (int j = 0; j < 4; ++j) {
      d.OutState[j] = state;
      d.OutValue[j] = 1;
    }
  }
  dio::iComDevs = com;
  dio::iIpDevs = static_cast<int32_t>(ip.size());
  for (int s = 0; s < dio::kMaxIpSlots; ++s) {
    dio::ClearSlotRequests(s);
    iIpTries[s] = 0;
  }
}

template <typename F>
bool Eventually(F&& condition, milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

struct Point {
  int32_t result;
  uint8_t state;
  uint8_t second;  // flag or value
};

Point ReadIn(int32_t number) {
  Point p{};
  p.result = _DIO_ReadIn(number, &p.state, &p.second);
  return p;
}

Point ReadOut(int32_t number) {
  Point p{};
  p.result = _DIO_ReadOut(number, &p.state, &p.second);
  return p;
}

// Waits until slot `slot` is connected and its thread's start-up pass is
// over. A pass that finds _DIO_Open's attempt finished before its reconnect
// step reconnects through both stages (iIpTries 2 -> 4); a thread whose first
// cycle starts after the attempt finds the slot connected and runs no pass,
// so a slot still at 2 after a long wait had no such pass.
void Settle(FakeNetModule& module, int slot) {
  const bool reconnected =
      Eventually([&] { return iIpTries[slot] == 4 && bIpOn[slot] == 1; }, milliseconds(3000));
  if (!reconnected) {
    ASSERT_EQ(iIpTries[slot], 2);
    // _DIO_Open's connection is the only one.
    ASSERT_TRUE(module.WaitUntil(
        [](FakeNetModule& m) { return m.Connections() - m.Disconnections() == 1; }, kPatience));
  }
  ASSERT_EQ(bIpOn[slot], 1);
}

void OpenConnected(FakeNetModule& module) {
  EXPECT_EQ(_DIO_Open(), 3);
  Settle(module, 0);
}

// The change counter of a network input, straight from the image, so that
// looking does not raise a request.
uint8_t Counter(int record, int local) {
  return dio::SharedLoad(g_dio.Devices[record].InCounter[local]);
}

// Waits until the thread of offline slot `slot` has cleared its requests in
// `passes` passes one after the other: each pass clears them once, so a
// request raised after one clearing stays until the next pass. Every pass
// but the last has then run to its end, its reconnect step included.
bool OfflinePassesRun(int slot, int passes) {
  for (int p = 0; p < passes; ++p) {
    bReqIn[slot] = 1;
    if (!Eventually([&] { return bReqIn[slot] == 0; }))
      return false;
  }
  return true;
}

// Proves that no connection to `module` is on its way: one of ours, made
// now, is accepted after any the library began before (the module takes
// them in order, one at a time), and the module has counted it once its line
// arrives. Returns the module's connections before ours. The library must
// hold none open, or ours waits behind it.
int ConnectionsSoFar(FakeNetModule& module) {
  static int probes = 0;
  const std::string line = "probe " + std::to_string(++probes);
  platform::TcpClient probe;
  probe.SetHost(module.address());
  probe.SetPort(FakeNetModule::kPort);
  probe.SetConnectTimeout(kPatience);
  probe.Connect();
  probe.WriteLn(line);
  EXPECT_TRUE(module.WaitUntil(
      [&](FakeNetModule& m) { return m.LinesStartingWith(line).size() == 1; }, kPatience));
  const int connections = module.Connections() - 1;
  probe.Disconnect();
  EXPECT_TRUE(module.WaitUntil(
      [](FakeNetModule& m) { return m.Disconnections() == m.Connections(); }, kPatience));
  return connections;
}

class DioNet : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Clock::SetDivisorForTesting(kDivisor);
    setenv("KESTRO_PASSWORD_1", kPassword1, 1);
    setenv("KESTRO_PASSWORD_2", kPassword2, 1);
    // No COM port of the tests may reach a real device.
    char dir[] = "/tmp/dio_net_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    com_dir_ = dir;
    setenv("KESTRO_COM_DIR", dir, 1);
  }

  void TearDown() override {
    _DIO_Close();
    rmdir(com_dir_.c_str());
    platform::Clock::SetDivisorForTesting(1);
  }

  // A module on `address` that accepts the given passwords.
  std::unique_ptr<FakeNetModule> Module(const std::string& address,
                                        std::set<std::string> passwords = {kPassword1}) {
    auto module = std::make_unique<FakeNetModule>(address);
    module->SetPasswords(std::move(passwords));
    return module;
  }

  std::string com_dir_;
};

// --- Connect routines -------------------------------------------------------

struct HandshakeCase {
  const char* name;
  std::set<std::string> accepted;
  bool set_password_1;
  bool set_password_2;
  std::vector<std::string> password_script;  // replies before the module's own
  int32_t result;
  std::vector<std::string> expected_lines;
};

class DioNetHandshake : public DioNet, public ::testing::WithParamInterface<int> {};

const std::string kPw1Line = std::string("$KE,PSW,SET,") + kPassword1;
const std::string kPw2Line = std::string("$KE,PSW,SET,") + kPassword2;

const HandshakeCase kHandshakes[] = {
    {"first password at once", {kPassword1}, true, true, {}, 1, {kPw1Line}},
    {"second password only",
     {kPassword2},
     true,
     true,
     {},
     1,
     {kPw1Line, kPw1Line, kPw1Line, kPw2Line}},
    {"first password on its third try",
     {kPassword1},
     true,
     true,
     {"#PSW,SET,OK ", "#psw,set,ok"},
     1,
     {kPw1Line, kPw1Line, kPw1Line}},
    {"nothing accepted",
     {},
     true,
     true,
     {},
     0,
     {kPw1Line, kPw1Line, kPw1Line, kPw2Line, kPw2Line, kPw2Line}},
    {"silent module",
     {kPassword1},
     true,
     true,
     {FakeNetModule::kSilent, FakeNetModule::kSilent, FakeNetModule::kSilent,
      FakeNetModule::kSilent, FakeNetModule::kSilent, FakeNetModule::kSilent},
     0,
     {kPw1Line, kPw1Line, kPw1Line, kPw2Line, kPw2Line, kPw2Line}},
    {"only the second password set", {kPassword2}, false, true, {}, 1, {kPw2Line}},
    {"no password set", {kPassword1}, false, false, {}, 0, {}},
};

TEST_P(DioNetHandshake, OpenIPAndBothReconnectStages) {
  const HandshakeCase& c = kHandshakes[GetParam()];
  SCOPED_TRACE(c.name);
  if (!c.set_password_1)
    unsetenv("KESTRO_PASSWORD_1");
  if (!c.set_password_2)
    unsetenv("KESTRO_PASSWORD_2");
  const std::string address = Address(0, GetParam());
  InstallImage(0, {{DIO_KIND_IP, address}});
  auto module = Module(address, c.accepted);
  const dio::Pause pause = [](uint32_t ms) { platform::Clock::Sleep(ms); };

  // The routines differ in their counting only (and in pauses).
  struct Routine {
    const char* name;
    std::function<int32_t()> run;
    int32_t tries_on_success;
    int32_t tries_on_failure;
  } routines[] = {
      {"OpenIP", [] { return dio::OpenIP(0, 0); }, 2, 1},
      {"ReOpenIP", [&] { return dio::ReOpenIP(0, 0, pause); }, 0, 0},
      {"ReOpenIP2", [&] { return dio::ReOpenIP2(0, 0, pause); }, 2, 1},
  };
  int connections = 0;
  for (const Routine& routine : routines) {
    SCOPED_TRACE(routine.name);
    module->Script("$KE,PSW", c.password_script);
    const size_t lines_before = module->Lines().size();
    const int32_t tries_before = iIpTries[0];
    EXPECT_EQ(routine.run(), c.result);
    ++connections;
    EXPECT_EQ(bIpOn[0], c.result);
    EXPECT_EQ(iIpTries[0] - tries_before,
              c.result == 1 ? routine.tries_on_success : routine.tries_on_failure);
    ASSERT_TRUE(IdClient[0]);
    EXPECT_EQ(IdClient[0]->Connected(), c.result == 1);
    // Every connect routine first drops the slot's previous connection.
    EXPECT_TRUE(module->WaitUntil(
        [&](FakeNetModule& m) {
          return m.Connections() == connections && m.Disconnections() == connections - c.result &&
                 m.Lines().size() == lines_before + c.expected_lines.size();
        },
        kPatience));
    const std::vector<std::string> lines = module->Lines();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()),
        c.expected_lines);
  }
  EXPECT_EQ(dio::CloseIP(0), 1);
  EXPECT_FALSE(IdClient[0]);
  EXPECT_EQ(bIpOn[0], 0);
  EXPECT_TRUE(module->WaitUntil([&](FakeNetModule& m) { return m.Disconnections() == connections; },
                                kPatience));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DioNetHandshake,
                         ::testing::Range(0, static_cast<int>(std::size(kHandshakes))));

TEST_F(DioNet, NoModuleAtTheAddress) {
  InstallImage(0, {{DIO_KIND_IP, Address(1, 0)}});
  EXPECT_EQ(dio::OpenIP(0, 0), 0);
  EXPECT_EQ(iIpTries[0], 1);
  EXPECT_EQ(bIpOn[0], 0);
  // The client stays until CloseIP, which deletes it without a disconnect.
  ASSERT_TRUE(IdClient[0]);
  EXPECT_EQ(dio::CloseIP(0), 1);
  EXPECT_FALSE(IdClient[0]);
  EXPECT_EQ(dio::CloseIP(0), 1);
}

TEST_F(DioNet, ConnectionBrokenDuringTheHandshake) {
  const std::string address = Address(1, 1);
  InstallImage(0, {{DIO_KIND_IP, address}});
  auto module = Module(address);
  module->Script("$KE,PSW", {FakeNetModule::kDrop});
  // The routine itself passes the error on, uncounted.
  EXPECT_THROW(dio::OpenIP(0, 0), platform::TcpError);
  EXPECT_EQ(iIpTries[0], 0);
  EXPECT_EQ(bIpOn[0], 0);
  EXPECT_TRUE(IdClient[0]);
  dio::CloseIP(0);

  // Through _DIO_Open the slot counts as failed, and its thread reconnects.
  InstallImage(0, {{DIO_KIND_IP, address}});
  module->Script("$KE,PSW", {FakeNetModule::kDrop});
  EXPECT_EQ(_DIO_Open(), 1);
  EXPECT_TRUE(Eventually([] { return bIpOn[0] == 1; }));
  EXPECT_GE(module->Connections(), 3);
}

// --- Open and the connection mask --------------------------------------------

TEST_F(DioNet, MaskOfConnectedFailedAndSwitchedOffSlots) {
  // Two COM records first: the network records are records 2..4, slots 0..2.
  auto connected = Module(Address(2, 0));
  auto off = Module(Address(2, 2));
  InstallImage(
      2,
      {{DIO_KIND_IP, Address(2, 0)}, {DIO_KIND_IP, Address(2, 1)}, {DIO_KIND_OFF, Address(2, 2)}});
  EXPECT_EQ(_DIO_Open(), 7);
  // Slot 0's thread may still be reconnecting it in its start-up pass.
  Settle(*connected, 0);
  EXPECT_EQ(bIpOn[1], 0);
  EXPECT_EQ(bIpOn[2], 0);
  for (int s = 0; s < 3; ++s)
    EXPECT_TRUE(ThDio[s]) << s;
  EXPECT_FALSE(ThDio[3]);

  // The switched-off record: its thread sends nothing, its points read 33.
  // Its thread started with slot 1's, whose offline passes pause far longer
  // than its own cycles: two whole passes leave it many cycles to misbehave in.
  ASSERT_TRUE(OfflinePassesRun(1, 3));
  EXPECT_EQ(ConnectionsSoFar(*off), 0);
  const Point in = ReadIn(13);
  EXPECT_EQ(in.result, 1);
  EXPECT_EQ(in.state, DIO_OFF);
  EXPECT_EQ(in.second, 0);
  const Point out = ReadOut(12);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.state, DIO_OFF);
  EXPECT_EQ(out.second, 0);
  EXPECT_EQ(_DIO_WriteOut(12, 1), 1);
  EXPECT_EQ(RelQueue[0][2], 0u);

  EXPECT_EQ(_DIO_Close(), 1);
  for (int s = 0; s < 3; ++s) {
    EXPECT_FALSE(ThDio[s]) << s;
    EXPECT_FALSE(IdClient[s]) << s;
    EXPECT_EQ(bIpOn[s], 0) << s;
  }
  EXPECT_TRUE(connected->WaitUntil(
      [](FakeNetModule& m) { return m.Disconnections() == m.Connections(); }, kPatience));
}

TEST_F(DioNet, EightConnectedSlots) {
  std::vector<std::unique_ptr<FakeNetModule>> modules;
  std::vector<Record> records;
  for (int s = 0; s < 8; ++s) {
    modules.push_back(Module(Address(3, s)));
    records.push_back({DIO_KIND_IP, Address(3, s)});
  }
  InstallImage(0, records);
  EXPECT_EQ(_DIO_Open(), 0xFFFF);
  // Every slot is served by its own thread. The start-up passes may clear a
  // request, so keep asking.
  for (int s = 0; s < 8; ++s)
    modules[s]->SetInputs("000000");
  for (int s = 0; s < 8; ++s) {
    EXPECT_TRUE(Eventually([&] {
      ReadIn(6 + 6 * s);
      return Counter(s, 0) == 1 && Counter(s, 5) == 1;
    })) << s;
  }
}

TEST_F(DioNet, SecondOpenReplacesTheFirst) {
  const std::string address = Address(4, 0);
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  EXPECT_EQ(_DIO_Open(), 3);
  EXPECT_EQ(_DIO_Open(), 3);
  // One thread and one live connection: the first open's are gone.
  const auto live = [](FakeNetModule& m) { return m.Connections() - m.Disconnections(); };
  Settle(*module, 0);
  EXPECT_EQ(live(*module), 1);
  module->SetInputs("000000");
  ReadIn(6);
  ASSERT_TRUE(Eventually([] { return Counter(0, 0) == 1; }));
  // One line per request: a second request, asked for once the first was
  // answered, makes the second line; a thread left over from the first open
  // would have sent more by the time the second is answered.
  module->SetInputs("111111");
  ReadIn(6);
  ASSERT_TRUE(Eventually([] { return Counter(0, 0) == 2; }));
  EXPECT_EQ(module->LinesStartingWith("$KE,RD,ALL").size(), 2u);
  EXPECT_EQ(live(*module), 1);
  EXPECT_EQ(_DIO_Close(), 1);
  EXPECT_TRUE(module->WaitUntil([&](FakeNetModule& m) { return live(m) == 0; }, kPatience));
}

// --- Refreshes --------------------------------------------------------------

TEST_F(DioNet, InputRefreshStepsTheCounters) {
  const std::string address = Address(5, 0);
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  OpenConnected(*module);

  struct Step {
    const char* digits;
    uint8_t counters[6];
  } steps[] = {
      {"011000", {1, 0, 0, 1, 1, 1}},
      {"011000", {1, 0, 0, 1, 1, 1}},
      {"111111", {2, 0, 0, 2, 2, 2}},
      {"000000", {3, 1, 1, 3, 3, 3}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.digits);
    module->SetInputs(step.digits);
    const size_t asked = module->LinesStartingWith("$KE,RD,ALL").size();
    // Input 4 asks for nothing; input 5 raises the request, once.
    ReadIn(5);
    EXPECT_EQ(bReqIn[0], 0);
    ReadIn(6);
    EXPECT_EQ(bReqIn[0], 1);
    ReadIn(6);
    ASSERT_TRUE(module->WaitUntil(
        [&](FakeNetModule& m) { return m.LinesStartingWith("$KE,RD,ALL").size() == asked + 1; },
        kPatience));
    // The reply is applied input by input.
    const auto applied = [&] {
      for (int i = 0; i < 6; ++i) {
        if (Counter(0, i) != step.counters[i] ||
            dio::SharedLoad(g_dio.Devices[0].InState[i]) != DIO_VALID)
          return false;
      }
      return bReqIn[0] == 0;
    };
    EXPECT_TRUE(Eventually(applied));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(Counter(0, i), step.counters[i]) << i;
    // The host's flag is the counter (InNorm 1).
    EXPECT_EQ(ReadIn(4).second, step.counters[3]);
  }
  EXPECT_EQ(module->LinesStartingWith("$KE,RD,ALL").size(), 4u);
}

TEST_F(DioNet, RelayRefreshReadsInvertedDigits) {
  const std::string address = Address(5, 1);
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  OpenConnected(*module);
  module->SetRelays("0110");
  ReadOut(3);
  EXPECT_EQ(bReqRel[0], 0);  // output 3 asks for nothing
  ReadOut(4);
  // The refresh is watched in the image: every read of output 4 asks for
  // another one.
  const uint8_t expected[] = {1, 0, 0, 1};
  ASSERT_TRUE(Eventually([&] {
    for (int j = 0; j < 4; ++j) {
      if (dio::SharedLoad(g_dio.Devices[0].OutValue[j]) != expected[j])
        return false;
    }
    return true;
  }));
  EXPECT_EQ(module->LinesStartingWith("$KE,RDR,ALL").size(), 1u);
  for (int j = 0; j < 4; ++j) {
    const Point point = ReadOut(1 + j);
    EXPECT_EQ(point.second, expected[j]) << j;
    EXPECT_EQ(point.state, DIO_VALID) << j;
  }
}

struct ReplyCase {
  const char* reply;
  uint8_t levels[6];  // input replies: the level of each input
};

TEST(DioNetReplies, InputRepliesUseTheLastSixCharacters) {
  const ReplyCase cases[] = {
      {"#RD,011000", {1, 0, 0, 1, 1, 1}},
      {"#RD,0", {0, 0, 0, 0, 1, 0}},                // short: prefix characters count
      {"#RD,xyz,junk,000000", {1, 1, 1, 1, 1, 1}},  // text between is ignored
      {"#RD,", {0, 0, 0, 0, 0, 0}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.reply);
    uint8_t state[6] = {};
    uint8_t counter[6] = {};
    dio::ApplyInputReply(c.reply, state, counter);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(state[i], DIO_VALID);
      EXPECT_EQ(counter[i], c.levels[i]) << i;
    }
  }
  // The counter wraps as a byte and never moves by more than one.
  uint8_t state[6] = {};
  uint8_t counter[6] = {255, 255, 254, 254, 0, 1};
  dio::ApplyInputReply("#RD,010101", state, counter);
  const uint8_t expected[6] = {255, 0, 255, 254, 1, 2};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(counter[i], expected[i]) << i;
}

TEST(DioNetReplies, RelayRepliesAndCommands) {
  const struct {
    const char* reply;
    uint8_t values[4];
  } cases[] = {
      {"#RDR,0110", {1, 0, 0, 1}},
      {"#RDR", {0, 0, 0, 0}},
      {"#RDR0", {0, 0, 0, 1}},
      {"#RDR,....0000", {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    uint8_t state[4] = {};
    uint8_t value[4] = {9, 9, 9, 9};
    dio::ApplyRelayReply(c.reply, state, value);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(state[j], DIO_VALID);
      EXPECT_EQ(value[j], c.values[j]) << j;
    }
  }
  EXPECT_EQ(dio::RelayCommandLine(dio::MakeRelQueueItem(0, 0)), "$KE,REL,1,1");
  EXPECT_EQ(dio::RelayCommandLine(dio::MakeRelQueueItem(3, 1)), "$KE,REL,4,0");
  EXPECT_EQ(dio::RelayCommandLine(dio::MakeRelQueueItem(2, 1)), "$KE,REL,3,0");
}

// --- Failing steps ------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* command;  // the scripted command
  std::vector<std::string> replies;
  int32_t read_number;  // the point read that raises the request; 0: two writes
  bool output;
  size_t sent;  // lines of the command the module receives
};

class DioNetFailure : public DioNet, public ::testing::WithParamInterface<int> {};

const FailureCase kFailures[] = {
    {"three empty replies to an input refresh",
     "$KE,RD,ALL",
     {FakeNetModule::kSilent, FakeNetModule::kSilent, FakeNetModule::kSilent},
     6,
     false,
     3},
    {"relay refresh answered as an input refresh",
     "$KE,RDR,ALL",
     {"#RD,1111", "#RD,1111", "#RD,1111"},
     4,
     true,
     3},
    {"relay command refused three times", "$KE,REL", {"#REL,ERR", "#REL", "#rel,ok"}, 0, true, 3},
    // The refresh gives up at the first send or read on the dead link.
    {"module drops the link during a refresh", "$KE,RD,ALL", {FakeNetModule::kDrop}, 6, false, 1},
};

TEST_P(DioNetFailure, SlotGoesOfflineThenReconnectsThroughBothStages) {
  const FailureCase& c = kFailures[GetParam()];
  SCOPED_TRACE(c.name);
  const std::string address = Address(6, GetParam());
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  OpenConnected(*module);
  const int connections = module->Connections();
  const int32_t tries = iIpTries[0];

  module->Script(c.command, c.replies);
  if (c.read_number == 0) {
    // Two commands queued; the first fails three times, the second is dropped.
    EXPECT_EQ(_DIO_WriteOut(1, 1), 1);
    EXPECT_EQ(_DIO_WriteOut(2, 1), 1);
  } else if (c.output) {
    ReadOut(c.read_number);
  } else {
    ReadIn(c.read_number);
  }
  // Offline: all ten points lose their data and the slot its flag.
  ASSERT_TRUE(Eventually([&] {
    return bIpOn[0] == 0 && ReadOut(1).state == DIO_NODATA && ReadIn(1).state == DIO_NODATA;
  }));
  // Then the pass reconnects through both stages.
  ASSERT_TRUE(module->WaitUntil(
      [&](FakeNetModule& m) { return m.Connections() == connections + 2 && bIpOn[0] == 1; },
      kPatience));
  EXPECT_EQ(iIpTries[0], tries + 2);
  const auto sent = module->LinesStartingWith(c.command);
  EXPECT_EQ(sent.size(), c.sent);
  if (c.read_number == 0) {
    // The failed item is lost and the queued one dropped by the pass.
    EXPECT_EQ(sent, std::vector<std::string>(3, "$KE,REL,1,0"));
    for (int k = 0; k < dio::kRelQueueEntries; ++k)
      EXPECT_EQ(RelQueue[k][0], 0u);
  }
  // Served again once reconnected.
  module->SetInputs("000000");
  ReadIn(6);
  EXPECT_TRUE(Eventually([] { return ReadIn(1).state == DIO_VALID && ReadIn(1).second == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DioNetFailure,
                         ::testing::Range(0, static_cast<int>(std::size(kFailures))));

TEST_F(DioNet, NoReconnectWhileNoAttemptWasCounted) {
  const std::string address = Address(7, 0);
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  // A thread alone, without _DIO_Open's attempt: offline passes only.
  dio::StartSlotThread(0);
  ASSERT_TRUE(OfflinePassesRun(0, 3));
  EXPECT_EQ(ConnectionsSoFar(*module), 0);
  EXPECT_EQ(ReadIn(1).state, DIO_NODATA);
  dio::CloseSlot(0);
}

TEST_F(DioNet, FirstStageRefusedMeansNoSecondStage) {
  const std::string address = Address(7, 1);
  auto module = Module(address, {});
  InstallImage(0, {{DIO_KIND_IP, address}});
  EXPECT_EQ(_DIO_Open(), 1);
  ASSERT_TRUE(module->WaitUntil([](FakeNetModule& m) { return m.Connections() >= 3; }, kPatience));
  // Each pass tries the first stage alone: six password lines per connection.
  const int connections = module->Connections();
  const size_t lines = module->LinesStartingWith("$KE,PSW").size();
  EXPECT_GE(lines, 6u * static_cast<size_t>(connections - 1));
  EXPECT_EQ(bIpOn[0], 0);
  EXPECT_EQ(iIpTries[0], 1);
}

// --- Relay queue ----------------------------------------------------------------

TEST_F(DioNet, RelayQueueOrderAndEntryFourReplacement) {
  const std::string address = Address(8, 0);
  auto module = Module(address);
  InstallImage(0, {{DIO_KIND_IP, address}});
  // Connected by the host alone, before any thread runs, so that the queue
  // can be filled first.
  ASSERT_EQ(dio::OpenIP(0, 0), 1);
  const struct {
    int32_t number;
    uint8_t value;
  } writes[] = {{1, 1}, {2, 0}, {3, 1}, {4, 0}, {1, 0}, {3, 0}};
  for (const auto& w : writes)
    EXPECT_EQ(_DIO_WriteOut(w.number, w.value), 1);
  const uint32_t expected_queue[] = {0x11, 0x20, 0x31, 0x40, 0x30};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(RelQueue[k][0], expected_queue[k]) << k;

  dio::StartSlotThread(0);
  const std::vector<std::string> expected_lines = {"$KE,REL,1,0", "$KE,REL,2,1", "$KE,REL,3,0",
                                                   "$KE,REL,4,1", "$KE,REL,3,1"};
  ASSERT_TRUE(module->WaitUntil(
      [](FakeNetModule& m) { return m.LinesStartingWith("$KE,REL").size() == 5; }, kPatience));
  EXPECT_EQ(module->LinesStartingWith("$KE,REL"), expected_lines);
  EXPECT_EQ(module->Relays(), "0111");
  // A relay refresh reads them back.
  ReadOut(4);
  const uint8_t values[] = {1, 0, 0, 0};
  EXPECT_TRUE(Eventually([&] {
    for (int j = 0; j < 4; ++j) {
      if (ReadOut(1 + j).second != values[j] || ReadOut(1 + j).state != DIO_VALID)
        return false;
    }
    return true;
  }));
  dio::CloseSlot(0);
}

TEST_F(DioNet, WritesToASlotThatIsNotConnectedAreDropped) {
  InstallImage(0, {{DIO_KIND_IP, Address(8, 1)}});
  EXPECT_EQ(_DIO_Open(), 1);
  EXPECT_EQ(_DIO_WriteOut(1, 1), 1);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(RelQueue[k][0], 0u);
  // A read of input 5 of a slot that is not connected marks its points.
  const Point p = ReadIn(6);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.state, DIO_NODATA);
  EXPECT_EQ(ReadOut(2).state, DIO_NODATA);
}

// --- Close ----------------------------------------------------------------------

// After a close no thread, client or connection of the slot remains, and
// none appears later.
void ExpectClosed(FakeNetModule& module) {
  EXPECT_EQ(_DIO_Close(), 1);
  EXPECT_FALSE(ThDio[0]);
  EXPECT_FALSE(IdClient[0]);
  EXPECT_EQ(bIpOn[0], 0);
  EXPECT_TRUE(module.WaitUntil(
      [](FakeNetModule& m) { return m.Disconnections() == m.Connections(); }, kPatience));
  const int connections = module.Connections();
  EXPECT_EQ(ConnectionsSoFar(module), connections);
}

TEST_F(DioNet, CloseDuringOfflinePassesAndReconnects) {
  const std::string address = Address(9, 0);
  auto module = Module(address);
  // The start-up pass reconnects through both stages (about 300 ms here):
  // close before, in and after the stages.
  for (int delay_ms : {0, 30, 60, 80, 120, 200, 330}) {
    SCOPED_TRACE(delay_ms);
    InstallImage(0, {{DIO_KIND_IP, address}});
    ASSERT_EQ(_DIO_Open(), 3);
    std::this_thread::sleep_for(milliseconds(delay_ms));
    ExpectClosed(*module);
  }
  // A pass after an exchange found the link broken: close in its first
  // pause, around the first stage and later.
  for (int delay_ms : {0, 60, 150}) {
    SCOPED_TRACE(delay_ms);
    InstallImage(0, {{DIO_KIND_IP, address}});
    ASSERT_EQ(_DIO_Open(), 3);
    Settle(*module, 0);
    module->Script("$KE,RD,ALL", {FakeNetModule::kDrop});
    ReadIn(6);
    std::this_thread::sleep_for(milliseconds(delay_ms));
    ExpectClosed(*module);
  }
}

TEST_F(DioNet, CloseCutsTheOfflinePassShort) {
  platform::Clock::SetDivisorForTesting(1);
  InstallImage(0, {{DIO_KIND_IP, Address(9, 1)}});
  // _DIO_Open starts the thread, whose first pass marks the points and then
  // pauses for 1000, 100 and 3000 ms (no module answers the reconnect).
  const auto opened = std::chrono::steady_clock::now();
  EXPECT_EQ(_DIO_Open(), 1);
  ASSERT_TRUE(
      Eventually([] { return dio::SharedLoad(g_dio.Devices[0].InState[0]) == DIO_NODATA; }));
  EXPECT_EQ(_DIO_Close(), 1);
  // A close that waited for the pauses could not return before they had run
  // out: this bound is the pass's own, not a guess at how slow a build is.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, milliseconds(4100));
}

TEST_F(DioNet, AnErrorOnTheReconnectPathEndsThatThreadOnly) {
  const std::string address0 = Address(10, 0);
  const std::string address1 = Address(10, 1);
  auto module0 = Module(address0);
  auto module1 = Module(address1);
  InstallImage(0, {{DIO_KIND_IP, address0}, {DIO_KIND_IP, address1}});
  EXPECT_EQ(_DIO_Open(), 0xF);
  Settle(*module0, 0);
  Settle(*module1, 1);

  // Slot 0's module breaks every handshake from now on.
  const size_t handshakes = module0->LinesStartingWith("$KE,PSW").size();
  module0->Script("$KE,PSW", std::vector<std::string>(20, FakeNetModule::kDrop));
  module0->Script("$KE,RD,ALL", {FakeNetModule::kDrop});
  ReadIn(6);
  ASSERT_TRUE(
      Eventually([&] { return module0->LinesStartingWith("$KE,PSW").size() >= handshakes + 1; }));
  const int connections = module0->Connections();

  // Slot 1 is still served, and still reconnects. Its reconnect and the
  // refresh after it pause for 6300 ms of the library's time, longer than
  // the 4250 ms a live slot 0 thread would take to try again (the end pause,
  // a cycle, the next pass up to its reconnect).
  module1->SetInputs("000000");
  EXPECT_TRUE(Eventually([] {
    ReadIn(12);
    return Counter(1, 0) == 1 && ReadIn(7).state == DIO_VALID;
  }));
  const int connections1 = module1->Connections();
  module1->Script("$KE,RD,ALL", {FakeNetModule::kDrop});
  module1->SetInputs("111111");
  ReadIn(12);
  ASSERT_TRUE(module1->WaitUntil(
      [&](FakeNetModule& m) { return m.Connections() == connections1 + 2 && bIpOn[1] == 1; },
      kPatience));
  ASSERT_TRUE(Eventually([] {
    ReadIn(12);
    return Counter(1, 0) == 2 && ReadIn(7).state == DIO_VALID;
  }));

  // Slot 0's thread has ended: no more attempts.
  EXPECT_EQ(ConnectionsSoFar(*module0), connections);
  EXPECT_EQ(ReadIn(1).state, DIO_NODATA);
}

}  // namespace
