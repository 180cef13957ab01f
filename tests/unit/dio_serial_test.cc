// The serial module exchange against a fake module chain on a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/serial.h"
#include "dio_test_dir.h"
#include "serial_module_fake.h"

namespace dio {
namespace {

using dio_test::ModuleReply;
using dio_test::SerialModuleChain;
using dio_test::TestDir;

// Both the fake chain and OpenCom use this number; with KESTRO_COM_DIR set, ComPortDevicePath
// turns it into <dir>/com7, as the path test below shows for ports 12 and 3.
constexpr int kPort = 7;

// Each test gets a fresh temporary directory and builds its own chain in it through OpenChain;
// TearDown closes every port before the chain and then the directory are destroyed with the
// fixture.
class DioSerialTest : public ::testing::Test {
 protected:
  // Record 0 as _DIO_Init and _DIO_Open leave a COM record of `modules`
  // modules whose outputs were all written 0.
  void OpenChain(int modules) {
    // Set before OpenCom so that port 7 resolves inside the temporary directory instead of
    // /dev/ttyS6.
    setenv("KESTRO_COM_DIR", dir_.path().c_str(), 1);
    std::memset(&g_dio, 0, sizeof(g_dio));
    DioDevice& d = device();
    d.Kind = DIO_KIND_COM;
    d.Modules = modules;
    // Module m owns inputs 9m to 9m+8 and outputs 2m and 2m+1; Poll and InStates rely on this
    // layout.
    d.InCount = 9 * modules;
    d.OutCount = 2 * modules;
    std::fill(std::begin(d.InState), std::end(d.InState), DIO_VALID);
    std::fill(std::begin(d.OutState), std::end(d.OutState), DIO_VALID);
    // ModuleCur counts from 1: the value 1 is module 0's turn, which is why PollTurn subtracts
    // one.
    ModuleCur[0] = 1;
    ModuleCnt[0] = modules;
    Count0[0] = 0;
    iDevOFF[0] = 0;
    // Cleared command words mean no command is pending, so the first poll sends.
    std::fill(std::begin(uiCMDOLD[0]), std::end(uiCMDOLD[0]), 0);
    std::fill(std::begin(uiCMDNEW[0]), std::end(uiCMDNEW[0]), 0);
    // The chain is built before OpenCom so the port it serves is there when the record opens it.
    chain_ = std::make_unique<SerialModuleChain>(dir_.path(), kPort, modules);
    ASSERT_EQ(COM_OPEN, OpenCom(0, kPort));
  }
  void TearDown() override { CloseComAll(); }

  DioDevice& device() { return g_dio.Devices[0]; }
  // A host read of output 2m.
  int Poll(int m) { return DoCom(0, 1, 1, m, 2 * m, 0); }
  int PollTurn() { return Poll(ModuleCur[0] - 1); }
  // Sends the pending module's command and answers it with `reply`.
  void Exchange(const std::vector<uint8_t>& reply) {
    // The first poll sends the module's command, the fake reads it and queues the reply, and the
    // second poll reads and applies that reply.
    ASSERT_EQ(DOCOM_SENT, PollTurn());
    ASSERT_TRUE(chain_->NextCommand());
    chain_->Send(reply);
    ASSERT_EQ(DOCOM_REPLY, PollTurn());
  }
  std::vector<int> InStates(int m) {
    // Copies the nine input states of module m, starting at index 9m.
    return std::vector<int>(device().InState + 9 * m, device().InState + 9 * m + 9);
  }

  TestDir dir_;
  std::unique_ptr<SerialModuleChain> chain_;
};

struct CommandCase {
  const char* name;
  int module;
  uint8_t state1, value1, state2, value2;
  uint8_t expected;
};

class DioCommandTest : public DioSerialTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(DioCommandTest, Command_CarriesModuleAndRelayBits) {
  const CommandCase& c = GetParam();
  OpenChain(4);
  ModuleCur[0] = c.module + 1;
  device().OutState[2 * c.module] = c.state1;
  device().OutValue[2 * c.module] = c.value1;
  device().OutState[2 * c.module + 1] = c.state2;
  device().OutValue[2 * c.module + 1] = c.value2;
  ASSERT_EQ(DOCOM_SENT, PollTurn());
  EXPECT_EQ(c.expected, chain_->NextCommand());
  // Sending records a pending request and the addressed module in the old command words; a good
  // reply later clears the request flag.
  EXPECT_EQ(1u, uiCMDOLD[0][kCmdRequest1]);
  EXPECT_EQ(static_cast<uint32_t>(c.module), uiCMDOLD[0][kCmdModule]);
}

// Command bytes carry 0x40, the module in bits 2 and 3 and the two relays in bits 0 and 1; module
// 1 with relay 1 on gives 0x40 | 1<<2 | 1 = 0x45, and module 2 with both outputs not valid gives
// 0x40 | 0x08 | 3 = 0x4B.
const CommandCase kCommandCases[] = {
    {"Module0BothOff", 0, DIO_VALID, 0, DIO_VALID, 0, 0x40},
    {"Module1Rele1On", 1, DIO_VALID, 1, DIO_VALID, 0, 0x45},
    {"Module3BothOn", 3, DIO_VALID, 1, DIO_VALID, 1, 0x4F},
    {"Module2Rele2On", 2, DIO_VALID, 0, DIO_VALID, 1, 0x4A},
    // Outputs without a valid value are driven on.
    {"NoDataForcesOn", 2, DIO_NODATA, 0, DIO_NODATA, 0, 0x4B},
    {"OffStateForcesOn", 0, DIO_OFF, 0, DIO_VALID, 0, 0x41},
    // A value other than 0 or 1 (from the file) reaches only its relay bit.
    {"WideValuesStayInTheirBits", 0, DIO_VALID, 0xFE, DIO_VALID, 0x06, 0x43},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         DioCommandTest,
                         ::testing::ValuesIn(kCommandCases),
                         [](const auto& c) { return std::string(c.param.name); });

struct TurnCase {
  int modules;
  std::vector<int> turns;
};

class DioTurnTest : public DioSerialTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(DioTurnTest, Reply_PassesTheTurnAlongTheChain) {
  const TurnCase& c = GetParam();
  OpenChain(c.modules);
  // Module m reports only input m high, so each module's reply can be told apart in the counters.
  for (int m = 0; m < c.modules; ++m)
    chain_->module(m).levels = static_cast<uint16_t>(1u << m);
  std::vector<int> turns;
  for (size_t step = 0; step < c.turns.size(); ++step) {
    turns.push_back(ModuleCur[0]);
    ASSERT_EQ(DOCOM_SENT, PollTurn());
    const auto command = chain_->Serve();
    ASSERT_TRUE(command);
    // Bits 2 and 3 of the command name the module whose turn it is, so every command goes to
    // ModuleCur - 1.
    EXPECT_EQ(ModuleCur[0] - 1, (*command >> 2) & 3);
    ASSERT_EQ(DOCOM_REPLY, PollTurn());
  }
  // The turn advances after each reply and wraps: three modules give 1, 2, 3, 1, 2, and a single
  // module keeps turn 1.
  EXPECT_EQ(c.turns, turns);
  // Each module's reply landed on its own inputs.
  for (int m = 0; m < c.modules; ++m) {
    // An odd counter means the last level was 1; counters start at 0, so one high reply leaves 1.
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(k == m ? 1 : 0, device().InCounter[9 * m + k] & 1) << "module " << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains,
                         DioTurnTest,
                         ::testing::Values(TurnCase{1, {1, 1, 1}}, TurnCase{3, {1, 2, 3, 1, 2}}));

TEST_F(DioSerialTest, Reply_ExampleSetsInputsOfModuleOne) {
  // Three modules pass the turn from 2 to 3; two modules wrap it back to 1.
  for (const auto& [modules, next_turn] : {std::pair{3, 3}, std::pair{2, 1}}) {
    SCOPED_TRACE(modules);
    OpenChain(modules);
    ModuleCur[0] = 2;
    // Set so the test can see a good reply clear it.
    iDevOFF[0] = 1;
    device().InState[0] = DIO_NODATA;
    // Start byte 0x02 and end byte 0x03 frame the reply; 0xA5 read low bit first gives inputs 9 to
    // 16 the levels 1,0,1,0,0,1,0,1, and bit 0 of 0x01 gives input 17 level 1.
    Exchange({0x02, 0xA5, 0x01, 0x03});
    EXPECT_EQ(std::vector<int>(9, DIO_VALID), InStates(1));
    const std::vector<int> levels = {1, 0, 1, 0, 0, 1, 0, 1, 1};
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(levels[k], device().InCounter[9 + k]) << "input " << 9 + k;
    EXPECT_EQ(DIO_VALID, device().OutState[2]);
    EXPECT_EQ(DIO_VALID, device().OutState[3]);
    EXPECT_EQ(0, iDevOFF[0]);
    EXPECT_EQ(next_turn, ModuleCur[0]);
    EXPECT_EQ(0u, uiCMDOLD[0][kCmdRequest1]);
    // Module 0 was not addressed.
    EXPECT_EQ(DIO_NODATA, device().InState[0]);
    // Closed and dropped here so the next iteration can build a new chain and open the port again.
    CloseComAll();
    chain_.reset();
  }
}

TEST_F(DioSerialTest, Counter_CountsLevelChanges) {
  OpenChain(1);
  device().InCounter[1] = 255;  // odd: last level 1
  for (int round = 0; round < 3; ++round)
    Exchange(ModuleReply(0x001));
  EXPECT_EQ(1, device().InCounter[0]);
  EXPECT_EQ(0, device().InCounter[1]);  // 255 + 1 wraps
  Exchange(ModuleReply(0x000));
  EXPECT_EQ(2, device().InCounter[0]);
  EXPECT_EQ(0, device().InCounter[1]);
  Exchange(ModuleReply(0x100));  // input 8 from bit 0 of J
  EXPECT_EQ(1, device().InCounter[8]);
}

TEST_F(DioSerialTest, Skip_ReadsAndSendsNothing) {
  OpenChain(2);
  ASSERT_EQ(DOCOM_SENT, PollTurn());
  // Module 0 with both outputs written 0.
  ASSERT_EQ(0x40, chain_->NextCommand());
  // The reply is queued, but none of the polls below reads it.
  chain_->Send(ModuleReply(0x1FF));
  // Odd outputs, the module out of turn and foreign request words leave
  // the exchange where it is.
  EXPECT_EQ(DOCOM_SKIP, DoCom(0, 1, 1, 0, 1, 0));
  EXPECT_EQ(DOCOM_SKIP, DoCom(0, 1, 1, 1, 2, 0));
  EXPECT_EQ(DOCOM_SKIP, DoCom(0, 1, 1, 1, 3, 0));
  EXPECT_EQ(DOCOM_SKIP, DoCom(0, 0, 1, 0, 0, 0));
  EXPECT_EQ(DOCOM_SKIP, DoCom(0, 1, 2, 0, 0, 0));
  // All four reply bytes are still waiting unread.
  EXPECT_EQ(4, chain_->QueuedForLibrary());
  EXPECT_EQ(1, ModuleCur[0]);
  EXPECT_EQ(1, Count0[0]);  // from the poll that sent
  ASSERT_EQ(DOCOM_REPLY, PollTurn());
  // The waiting reply is taken first, and only then does module 1 get its command 0x44.
  ASSERT_EQ(DOCOM_SENT, PollTurn());
  // The first byte after the first command: nothing was sent in between.
  EXPECT_EQ(0x44, chain_->NextCommand());
}

TEST_F(DioSerialTest, Silence_ThirteenthPollTimesOutAndRelaysGoOn) {
  OpenChain(1);
  // Every silent poll sends the command again.
  for (int poll = 1; poll <= 12; ++poll) {
    ASSERT_EQ(DOCOM_SENT, PollTurn()) << "poll " << poll;
    ASSERT_EQ(0x40, chain_->NextCommand()) << "poll " << poll;
  }
  // The thirteenth poll sends nothing: it resets Count0, fails the record and marks module 0's
  // inputs and outputs as without data.
  EXPECT_EQ(DOCOM_TIMEOUT, PollTurn());
  EXPECT_EQ(1, iDevOFF[0]);
  EXPECT_EQ(0, Count0[0]);
  EXPECT_EQ(std::vector<int>(9, DIO_NODATA), InStates(0));
  EXPECT_EQ(DIO_NODATA, device().OutState[0]);
  EXPECT_EQ(DIO_NODATA, device().OutState[1]);
  EXPECT_EQ(1u, uiCMDOLD[0][kCmdRequest1]);  // still pending
  EXPECT_EQ(1, ModuleCur[0]);

  // The 14th sends again; the 13th sent nothing, and the relays of a failed
  // module are driven on whatever was written.
  EXPECT_EQ(DOCOM_SENT, PollTurn());
  EXPECT_EQ(1, Count0[0]);
  // 0x43 is 0x40 for module 0 plus both relay bits.
  EXPECT_EQ(0x43, chain_->NextCommand());

  // A reply after the time-out still answers the pending command.
  chain_->Send(ModuleReply(0x003));
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(0, iDevOFF[0]);
  EXPECT_EQ(std::vector<int>(9, DIO_VALID), InStates(0));
  EXPECT_EQ(DIO_VALID, device().OutState[0]);
  // Valid again: the written values go out once more.
  EXPECT_EQ(DOCOM_SENT, PollTurn());
  EXPECT_EQ(0x40, chain_->NextCommand());
}

struct BadReplyCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

class DioBadReplyTest : public DioSerialTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(DioBadReplyTest, BadReply_FailsTheModuleAndPassesTheTurn) {
  OpenChain(2);
  // A counter value that the bad reply must leave untouched.
  device().InCounter[3] = 7;
  Exchange(GetParam().bytes);
  EXPECT_EQ(1, iDevOFF[0]);
  EXPECT_EQ(std::vector<int>(9, DIO_NODATA), InStates(0));
  EXPECT_EQ(DIO_NODATA, device().OutState[0]);
  EXPECT_EQ(DIO_NODATA, device().OutState[1]);
  EXPECT_EQ(7, device().InCounter[3]);
  EXPECT_EQ(std::vector<int>(9, DIO_VALID), InStates(1));
  // The turn passes to module 1 even though module 0 failed.
  EXPECT_EQ(2, ModuleCur[0]);
  // Module 1 is fine; module 0's next command drives its relays on.
  Exchange(ModuleReply(0));
  // iDevOFF is kept per record, so module 1's good reply clears it although module 0 still has no
  // data.
  EXPECT_EQ(0, iDevOFF[0]);
  ASSERT_EQ(DOCOM_SENT, PollTurn());
  EXPECT_EQ(0x43, chain_->NextCommand());
}

// A good reply is exactly four bytes beginning 0x02 and ending 0x03; each case breaks one of
// these.
const BadReplyCase kBadReplies[] = {
    {"FiveBytes", {0x02, 0xA5, 0x01, 0x03, 0x03}},
    {"WrongEnd", {0x02, 0xA5, 0x01, 0x04}},
    {"WrongStart", {0x12, 0xA5, 0x01, 0x03}},
    {"OneByte", {0x02}},
    {"TwoRepliesRunTogether", {0x02, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03}},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         DioBadReplyTest,
                         ::testing::ValuesIn(kBadReplies),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(DioSerialTest, SplitReply_IsBadThenStray) {
  OpenChain(2);
  ASSERT_EQ(DOCOM_SENT, PollTurn());
  ASSERT_TRUE(chain_->NextCommand());
  // Only half the reply has arrived when the next poll reads, so it is judged a short reply.
  chain_->Send({0x02, 0xA5});
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(1, iDevOFF[0]);
  EXPECT_EQ(2, ModuleCur[0]);
  // The rest arrives with no command pending: dropped, the turn moves on.
  chain_->Send({0x01, 0x03});
  // The poll for module 1 reads the waiting bytes instead of sending, so module 1 gets no command
  // in this round.
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(1, ModuleCur[0]);
  EXPECT_EQ(std::vector<int>(9, DIO_VALID), InStates(1));
  EXPECT_EQ(std::vector<int>(9, DIO_NODATA), InStates(0));
}

TEST_F(DioSerialTest, StrayBytes_WithoutPendingCommandChangeNothing) {
  OpenChain(1);
  // Bytes that arrive with no command pending are read and thrown away.
  chain_->Send(ModuleReply(0x1FF));
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(0, device().InCounter[0]);
  EXPECT_EQ(0, iDevOFF[0]);
  EXPECT_EQ(1, ModuleCur[0]);
  EXPECT_EQ(0, chain_->QueuedForLibrary());
}

TEST_F(DioSerialTest, MoreThan128Bytes_AreTakenOverTwoPolls) {
  OpenChain(1);
  // One poll reads at most 128 bytes, leaving 2 of the 130 for the next.
  chain_->Send(std::vector<uint8_t>(130, 0x55));
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(2, chain_->QueuedForLibrary());
  EXPECT_EQ(DOCOM_REPLY, PollTurn());
  EXPECT_EQ(0, chain_->QueuedForLibrary());
}

TEST_F(DioSerialTest, OpenCom_IsExclusiveAndReopensAfterClose) {
  OpenChain(1);
  // Port 7 is held by record 0, so record 1 cannot open it and keeps no handle.
  EXPECT_EQ(COM_CLOSED, OpenCom(1, kPort));
  EXPECT_EQ(nullptr, hCom[1]);
  // No device exists for port 99 in the test directory.
  EXPECT_EQ(COM_CLOSED, OpenCom(2, 99));
  CloseCom(0);
  EXPECT_EQ(nullptr, hCom[0]);
  // After the close the port is free for another record.
  EXPECT_EQ(COM_OPEN, OpenCom(1, kPort));
}

TEST_F(DioSerialTest, SettingsCheck_FailsWhenTheDeviceHasGone) {
  OpenChain(1);
  // SetState with the stored settings succeeds while the pseudo-terminal exists.
  EXPECT_TRUE(hCom[0]->SetState(dcbCom[0]));
  chain_->Vanish();
  EXPECT_FALSE(hCom[0]->SetState(dcbCom[0]));
  // Polls of a vanished port count as silent and fail the module in time.
  int result = DOCOM_SENT;
  // As with a silent module, the thirteenth poll reports the time-out.
  for (int poll = 0; poll < 13; ++poll)
    result = PollTurn();
  EXPECT_EQ(DOCOM_TIMEOUT, result);
  EXPECT_EQ(1, iDevOFF[0]);
}

TEST_F(DioSerialTest, CloseComAll_ClosesEveryRecord) {
  OpenChain(1);
  // Every record is marked open, including ones that never had a handle.
  for (DioDevice& d : g_dio.Devices)
    d.ssState = COM_OPEN;
  EXPECT_EQ(1, CloseComAll());
  for (int r = 0; r < kMaxDevices; ++r) {
    EXPECT_EQ(nullptr, hCom[r]);
    EXPECT_EQ(COM_CLOSED, g_dio.Devices[r].ssState);
  }
}

// Port numbers count from 1: under the default directory port 12 is ttyS11 and port 1 is ttyS0,
// while a KESTRO_COM_DIR path keeps the number; port 0 or below gives an empty path.
TEST(DioComPathTest, PortNumbersNameDevices) {
  setenv("KESTRO_COM_DIR", "/tmp/ports", 1);
  EXPECT_EQ("/tmp/ports/com12", platform::ComPortDevicePath(12));
  EXPECT_EQ("/tmp/ports/com3", platform::ComPortDevicePath(3));
  unsetenv("KESTRO_COM_DIR");
  EXPECT_EQ("/dev/ttyS11", platform::ComPortDevicePath(12));
  EXPECT_EQ("/dev/ttyS0", platform::ComPortDevicePath(1));
  EXPECT_EQ("", platform::ComPortDevicePath(0));
  EXPECT_EQ("", platform::ComPortDevicePath(-3));
}

}  // namespace
}  // namespace dio
