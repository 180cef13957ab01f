// The DIO library through its exports: a test host loads libKestro.so by
// name from a directory of its own, beside a Configs/DIO.cfg, with serial
// module chains on pseudo-terminals behind its COM ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dio_cfg_writer.h"
#include "dio_host_session.h"
#include "kestro/dio.h"
#include "serial_module_fake.h"

namespace dio_test {
namespace {

// Expected back in out-parameters that a failing export call leaves as they were.
constexpr int32_t kUntouched = static_cast<int32_t>(0xEEEEEEEE);

// Sends "init", checks the result in the first answer field and decodes the second field from hex
// into the table bytes; at() throws if the answer has fewer than two fields.
std::vector<uint8_t> InitTable(DioHostSession& host, int32_t expected_result) {
  const auto answer = host.Call("init");
  EXPECT_EQ(expected_result, std::stoi(answer.at(0)));
  return FromHex(answer.at(1));
}

// Copies size bytes from offset from, zero bytes included, so callers can compare padding; from +
// size must not pass the end of bytes.
std::string Text(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
  return std::string(bytes.begin() + static_cast<long>(from),
                     bytes.begin() + static_cast<long>(from + size));
}

TEST(DioInitTest, UnreadableFileGivesMinusOneAndZeros) {
  // Each case must make init return -1. The read-only case uses the same text with in_count=36 as
  // the passing limit, so only the permissions differ; the last case raises in_count to 37.
  for (const char* kind : {"missing", "read-only", "over the limits"}) {
    SCOPED_TRACE(kind);
    const std::string what = kind;
    DioHostSession host(what == "missing" ? ""
                                          : "inputs 1-37\n outputs 1\n"
                                            "com port=1 modules=4 in=1 out=1 in_count=" +
                                                std::string(what == "read-only" ? "36" : "37"));
    if (what == "read-only")
      std::filesystem::permissions(host.config_path(), std::filesystem::perms::owner_read);
    // After a failed init the table is 512 zero bytes, open answers 0, inputs give no data, getins
    // answers 1 0 0, and close still answers 1.
    EXPECT_EQ(std::vector<uint8_t>(512, 0), InitTable(host, -1));
    EXPECT_EQ(0, host.Result("open"));
    const auto in = host.ReadIn(1);
    EXPECT_EQ(0, in.result);
    EXPECT_EQ(DIO_NODATA, in.state);
    EXPECT_EQ((std::vector<std::string>{"1", "0", "0"}), host.Call("getins"));
    EXPECT_EQ(1, host.Result("close"));
  }
}

// With a zero-size file init succeeds with 0 devices and an all-zero table; output 0 then reads
// result 0, no data and value 1, and writing it is refused with 0.
TEST(DioInitTest, EmptyFileHasNoDevices) {
  DioHostSession host("size 0");
  EXPECT_EQ(std::vector<uint8_t>(512, 0), InitTable(host, 0));
  EXPECT_EQ(0, host.Result("open"));
  const auto out = host.ReadOut(0);
  EXPECT_EQ(0, out.result);
  EXPECT_EQ(DIO_NODATA, out.state);
  EXPECT_EQ(1, out.value);
  EXPECT_EQ(0, host.WriteOut(0, 1));
}

// Five records but dev_count 4, so record 4 lies past the counted devices. Input and output lines
// name a record index and a point index within it; record 3 has kind 7, which the test treats as
// unknown.
constexpr const char* kMixedDevices = R"(
  in_base 1
  inputs 1-40
  out_base 1
  outputs 1-14
  com port=1 modules=1 in=1 out=1 ssstate=3                 # record 0
  ip addr=192.168.1.10 tag=TAGTAGTAGTAG in=10 out=3         # record 1, slot 0
  off addr=255.255.255.255 tag=HIDDEN in=16 out=7           # record 2, slot 1
  record kind=7 in=22 out=11 in_count=2 out_count=1         # record 3
  com port=2 modules=1 in=30 out=12 ssstate=3               # record 4, not in use
  dev_count 4
  input 0 0 state=11 counter=9 name=door norm=0 seta=12 setb=-3
  output 1 0 state=22 value=0 name=valve
  output 1 1 state=11 value=0
  input 3 0 counter=6
  input 4 0 state=11 counter=255 norm=0
  input 4 1 state=11 counter=255 norm=1
)";

TEST(DioInitTest, AddressTableAndLiveStateReset) {
  DioHostSession host(kMixedDevices);
  // Init returns the dev_count of 4. Addresses go in 16-byte slots from offset 16 (slot 0 at 16,
  // slot 1 at 32) and tags from 256 + 16; the off record's address is copied to slot 1 but its
  // HIDDEN tag is not.
  const std::vector<uint8_t> table = InitTable(host, 4);
  std::vector<uint8_t> expected(512, 0);
  const std::string ip = "192.168.1.10", off = "255.255.255.255", tag = "TAGTAGTAGTAG";
  std::copy(ip.begin(), ip.end(), expected.begin() + 16);
  std::copy(tag.begin(), tag.end(), expected.begin() + 256 + 16);
  std::copy(off.begin(), off.end(), expected.begin() + 32);
  EXPECT_EQ(expected, table);
  // The 12-character address is padded with 4 zero bytes to fill its 16-byte slot.
  EXPECT_EQ(ip + std::string(4, '\0'), Text(table, 16, 16));

  // In use: counters from 0, states valid; an output the file marks valid
  // keeps its value, the others read 1.
  const auto door = host.ReadIn(1);
  // Input 1 is record 0 point 0, whose file counter 9 was reset to 0.
  EXPECT_EQ(1, door.result);
  EXPECT_EQ(DIO_VALID, door.state);
  EXPECT_EQ(1, door.value);  // counter 0 + 1 (normal level 0)
  // Valve is record 1 point 0, and record 1 starts at out=3, so it is output 3; point 1 is output
  // 4.
  const auto valve = host.ReadOut(3);
  EXPECT_EQ(1, valve.result);
  EXPECT_EQ(DIO_VALID, valve.state);
  EXPECT_EQ(0, valve.value);
  const auto relay = host.ReadOut(4);
  EXPECT_EQ(DIO_VALID, relay.state);
  EXPECT_EQ(1, relay.value);

  // Switched off: every point reads 33 with 0.
  const auto off_in = host.ReadIn(17);
  EXPECT_EQ((std::vector<int>{1, DIO_OFF, 0}),
            (std::vector<int>{off_in.result, off_in.state, off_in.value}));
  const auto off_out = host.ReadOut(7);
  EXPECT_EQ((std::vector<int>{1, DIO_OFF, 0}),
            (std::vector<int>{off_out.result, off_out.state, off_out.value}));
  EXPECT_EQ(1, host.WriteOut(7, 1));

  // Unknown kind: known numbers, but every call answers 0.
  const auto odd_in = host.ReadIn(22);
  EXPECT_EQ((std::vector<int>{0, DIO_NODATA, 6}),
            (std::vector<int>{odd_in.result, odd_in.state, odd_in.value}));
  const auto odd_out = host.ReadOut(11);
  EXPECT_EQ((std::vector<int>{0, DIO_NODATA, 1}),
            (std::vector<int>{odd_out.result, odd_out.state, odd_out.value}));
  EXPECT_EQ(0, host.WriteOut(11, 1));

  // A record from DevCount on is still found, with the file's state.
  const auto spare0 = host.ReadIn(30);
  EXPECT_EQ((std::vector<int>{1, DIO_NODATA, 0}),
            (std::vector<int>{spare0.result, spare0.state, spare0.value}));
  const auto spare1 = host.ReadIn(31);
  EXPECT_EQ(255, spare1.value);

  // Unknown numbers.
  const auto unknown = host.ReadIn(41);
  EXPECT_EQ((std::vector<int>{0, DIO_NODATA, 0}),
            (std::vector<int>{unknown.result, unknown.state, unknown.value}));
  const auto unknown_out = host.ReadOut(15);
  EXPECT_EQ((std::vector<int>{0, DIO_NODATA, 1}),
            (std::vector<int>{unknown_out.result, unknown_out.state, unknown_out.value}));
  EXPECT_EQ(0, host.WriteOut(15, 1));
}

TEST(DioInitTest, ReadBackExports) {
  DioHostSession host(kMixedDevices);
  InitTable(host, 4);
  // Inputs 1-40 with in_base 1 answer 1, 40, 1; outputs 1-14 with out_base 1 answer 1, 14, 1.
  EXPECT_EQ((std::vector<std::string>{"1", "40", "1"}), host.Call("getins"));
  EXPECT_EQ((std::vector<std::string>{"1", "14", "1"}), host.Call("getouts"));

  const auto name = host.Call("inname 1");
  EXPECT_EQ("1", name.at(0));
  // Names come back as a 128-byte zero-padded field.
  std::vector<uint8_t> door(128, 0);
  door[0] = 'd', door[1] = 'o', door[2] = 'o', door[3] = 'r';
  EXPECT_EQ(door, FromHex(name.at(1)));
  const auto valve = host.Call("outname 3");
  EXPECT_EQ("valve", Text(FromHex(valve.at(1)), 0, 5));
  // Input 0 fails like an unknown number, so numbering starts at 1.
  for (const char* unknown : {"inname 99", "outname 99", "inname 0"}) {
    const auto none = host.Call(unknown);
    EXPECT_EQ("0", none.at(0)) << unknown;
    EXPECT_EQ(std::vector<uint8_t>(128, 0), FromHex(none.at(1))) << unknown;
  }

  // Input 1's sets echo the file's seta=12 and setb=-3.
  EXPECT_EQ((std::vector<std::string>{"1", "12", "-3"}), host.Call("insets 1"));
  EXPECT_EQ((std::vector<std::string>{"0", std::to_string(kUntouched), std::to_string(kUntouched)}),
            host.Call("insets 99"));
  EXPECT_EQ((std::vector<std::string>{"1", "1"}), host.Call("norm 31"));
  // 238 is 0xEE, a byte of the kUntouched fill, so a failed norm call leaves the field as the host
  // filled it.
  EXPECT_EQ((std::vector<std::string>{"0", "238"}), host.Call("norm 99"));

  // The answer holds the result, then 576 input entries, then 128 output entries, so output entry
  // k sits at 576 + k (output 14 at 590).
  const auto luts = host.Call("luts");
  ASSERT_EQ(1u + 576 + 128, luts.size());
  EXPECT_EQ("1", luts[1]);
  EXPECT_EQ("40", luts[40]);
  EXPECT_EQ("0", luts[41]);  // past InTotal, still copied
  EXPECT_EQ("1", luts[577]);
  EXPECT_EQ("14", luts[590]);

  // Port states come from the file until the ports are opened or closed.
  EXPECT_EQ(COM_OPEN, host.State(0));
  EXPECT_EQ(COM_OPEN, host.State(4));
  EXPECT_EQ((std::vector<std::string>{"0", std::to_string(kUntouched)}), host.Call("state 16"));
  EXPECT_EQ((std::vector<std::string>{"0", std::to_string(kUntouched)}), host.Call("state -1"));
  EXPECT_EQ(1, host.Result("close"));
  EXPECT_EQ(COM_CLOSED, host.State(0));
  EXPECT_EQ(COM_CLOSED, host.State(4));
}

TEST(DioOpenTest, OpensPortsAndReportsNetworkSlots) {
  // Two COM records, then network slots 0..2: refused, switched off, refused (nothing
  // listens on 127.0.79.1, an address no other test uses).
  DioHostSession host(R"(
    com port=3 modules=1 in=1 out=1
    com port=4 modules=1 in=10 out=3
    ip addr=127.0.79.1 in=20 out=10
    off addr=127.0.79.1 in=30 out=20
    ip addr=127.0.79.1 in=40 out=30
  )");
  // Only com3 gets a module chain; com4 has nothing behind it.
  SerialModuleChain chain(host.ports_dir(), 3, 1);
  InitTable(host, 5);
  EXPECT_EQ(0x11, host.Result("open"));
  EXPECT_EQ(COM_OPEN, host.State(0));
  EXPECT_EQ(COM_CLOSED, host.State(1));  // no device behind com4
  // Opening again without closing reopens rather than fighting over the
  // ports this library holds.
  EXPECT_EQ(0x11, host.Result("open"));
  EXPECT_EQ(COM_OPEN, host.State(0));
  EXPECT_EQ(1, host.Result("close"));
  EXPECT_EQ(1, host.Result("close"));
  for (int r = 0; r < 16; ++r)
    EXPECT_EQ(COM_CLOSED, host.State(r)) << r;
}

// One COM record of `modules` modules on com3 with inputs 1.. and outputs 1..
class DioComTest : public ::testing::Test {
 protected:
  // The chain is created on the session's ports directory before init and open, so the
  // pseudo-terminal for com3 exists when the port is opened.
  void Start(int modules) {
    host_ = std::make_unique<DioHostSession>("inputs 1-36\n outputs 1-8\n com port=3 modules=" +
                                             std::to_string(modules) + " in=1 out=1");
    chain_ = std::make_unique<SerialModuleChain>(host_->ports_dir(), 3, modules);
    InitTable(*host_, 1);
    ASSERT_EQ(0, host_->Result("open"));
    ASSERT_EQ(COM_OPEN, host_->State(0));
  }
  std::vector<int> Out(int32_t number) {
    const auto p = host_->ReadOut(number);
    return {p.result, p.state, p.value};
  }
  std::vector<int> In(int32_t number) {
    const auto p = host_->ReadIn(number);
    return {p.result, p.state, p.value};
  }

  std::unique_ptr<DioHostSession> host_;
  std::unique_ptr<SerialModuleChain> chain_;
};

TEST_F(DioComTest, ReadsAndWritesGoThroughTheModules) {
  Start(2);
  // Set input bits read 2 and clear ones read 1, because of the counter-plus-one rule below.
  chain_->module(0).levels = 0x101;  // inputs 1 and 9
  chain_->module(1).levels = 0x002;  // input 11
  EXPECT_EQ(1, host_->WriteOut(2, 0));
  EXPECT_EQ(1, host_->WriteOut(4, 7));  // counts as 1
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1));
  // Serve answers one command from the library and returns the command byte it received.
  EXPECT_EQ(0x41, chain_->Serve());
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(3));  // not module 1's turn yet
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1));  // takes the reply
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(4));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(3));
  EXPECT_EQ(0x47, chain_->Serve());
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(3));
  // Normal level 0: the flag is the counter plus one.
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 2}), In(1));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), In(2));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 2}), In(9));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 2}), In(11));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), In(10));
  // Output 2 was written 0 and reads back 0.
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 0}), Out(2));
}

TEST_F(DioComTest, OddOutputRunsNoExchange) {
  Start(1);
  EXPECT_EQ(1, host_->WriteOut(2, 0));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 0}), Out(2));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 0}), Out(2));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1));
  // The first byte on the line is output 1's poll.
  EXPECT_EQ(0x41, chain_->NextCommand());
}

TEST_F(DioComTest, SilentModuleFailsUntilThePortCheck) {
  Start(1);
  chain_->module(0).behaviour = SerialModuleChain::Behaviour::kSilent;
  // Twelve unanswered polls still report valid; the thirteenth fails with -1 while the port stays
  // open.
  for (int poll = 1; poll <= 12; ++poll)
    ASSERT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1)) << poll;
  EXPECT_EQ((std::vector<int>{-1, DIO_NODATA, 1}), Out(1));
  EXPECT_EQ(COM_OPEN, host_->State(0));
  // Failed: other outputs fail without polling.
  EXPECT_EQ((std::vector<int>{-1, DIO_NODATA, 1}), Out(2));
  // Output 0's port check clears the failure and polls again; its relays
  // are driven on until the module answers.
  EXPECT_EQ((std::vector<int>{1, DIO_NODATA, 1}), Out(1));
  // After the port check the line carries 13 repeated 0x43 commands until the module answers.
  for (int poll = 1; poll <= 13; ++poll)
    ASSERT_EQ(0x43, chain_->NextCommand()) << poll;
  chain_->module(0).behaviour = SerialModuleChain::Behaviour::kAnswer;
  chain_->Send(ModuleReply(0));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1));
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(2));
}

TEST_F(DioComTest, PortCheckReopensAVanishedDevice) {
  Start(1);
  // Once the device vanishes the first read fails and the port turns COM_FAILED; reads keep
  // failing until Reappear, after which Out(1) reopens the port.
  chain_->Vanish();
  EXPECT_EQ((std::vector<int>{-1, DIO_NODATA, 1}), Out(1));
  EXPECT_EQ(COM_FAILED, host_->State(0));
  EXPECT_EQ((std::vector<int>{-1, DIO_NODATA, 1}), Out(2));
  EXPECT_EQ((std::vector<int>{-1, DIO_NODATA, 1}), Out(1));
  chain_->Reappear();
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(1));
  EXPECT_EQ(COM_OPEN, host_->State(0));
  EXPECT_EQ(0x43, chain_->Serve());
  EXPECT_EQ((std::vector<int>{1, DIO_VALID, 1}), Out(2));
}

TEST_F(DioComTest, InitWhileOpenReleasesThePorts) {
  Start(1);
  // A second init while open closes the port, and a later open answers 0 and reopens it.
  InitTable(*host_, 1);
  EXPECT_EQ(COM_CLOSED, host_->State(0));
  EXPECT_EQ(0, host_->Result("open"));
  EXPECT_EQ(COM_OPEN, host_->State(0));
}

}  // namespace
}  // namespace dio_test
