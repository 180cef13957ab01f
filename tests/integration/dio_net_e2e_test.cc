// The shipped library (libKestro.so, 32-bit under qemu-i386 in that build)
// loaded by a test host, with network modules on the loopback and the
// library's own times: the start-up pass with its reconnect through both
// stages, refreshes, relay commands and the close.
//
// Addresses: 127.0.73.x.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "dio_host_session.h"
#include "fakes/fake_net_module.h"
#include "kestro/dio.h"

namespace {

using dio_test::DioHostSession;
using fakes::FakeNetModule;
using std::chrono::milliseconds;

// Long enough for the start-up pass with both reconnect stages (about 6.3 s
// of pauses) under an emulator.
constexpr auto kPatience = std::chrono::seconds(30);

template <typename F>
bool Eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

TEST(DioNetEndToEnd, ModulesServedOnRealTimes) {
  setenv("KESTRO_PASSWORD_1", "first1", 1);
  setenv("KESTRO_PASSWORD_2", "secnd2", 1);
  FakeNetModule module("127.0.73.1");
  module.SetPasswords({"secnd2"});
  FakeNetModule off("127.0.73.3");
  off.SetPasswords({"first1"});
  // Slot 0 a module, slot 1 nobody, slot 2 switched off. Every input has its
  // normal level 1, so a read's flag is the input's change counter.
  DioHostSession host(R"(
    inputs 1-18
    outputs 1-12
    ip addr=127.0.73.1 tag=slot0 in=1 out=1
    ip addr=127.0.73.2 in=7 out=5
    off addr=127.0.73.3 in=13 out=9
    input 0 0 norm=1
    input 0 1 norm=1
    input 0 2 norm=1
    input 0 3 norm=1
    input 0 4 norm=1
    input 0 5 norm=1
  )");
  ASSERT_EQ(host.Call("init").at(0), "3");
  EXPECT_EQ(host.Result("open"), 7);

  // Input refresh: the module's digit 0 is level 1.
  module.SetInputs("011000");
  const int expected[6] = {1, 0, 0, 1, 1, 1};
  EXPECT_TRUE(Eventually([&] {
    host.ReadIn(6);  // asks for a fresh reading while connected
    for (int i = 0; i < 6; ++i) {
      const auto p = host.ReadIn(1 + i);
      if (p.state != DIO_VALID || p.value != expected[i])
        return false;
    }
    return true;
  }));

  // Relay command, then a relay refresh reads it back.
  module.SetRelays("1111");
  EXPECT_TRUE(Eventually([&] {
    if (module.LinesStartingWith("$KE,REL,3,0").empty())
      host.WriteOut(3, 1);
    host.ReadOut(4);
    const auto p = host.ReadOut(3);
    return p.state == DIO_VALID && p.value == 1 && host.ReadOut(1).value == 0;
  }));
  EXPECT_EQ(module.Relays(), "1101");

  // The slot without a module and the switched-off one.
  const auto failed = host.ReadIn(12);
  EXPECT_EQ(failed.result, 1);
  EXPECT_EQ(failed.state, DIO_NODATA);
  const auto switched_off = host.ReadIn(13);
  EXPECT_EQ(switched_off.state, DIO_OFF);
  EXPECT_EQ(off.Connections(), 0);

  // _DIO_Open's attempt ended early in the thread's start-up pass, so the
  // pass reconnected through both stages.
  EXPECT_GE(module.Connections(), 3);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Result("close"), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(module.WaitUntil(
      [](FakeNetModule& m) { return m.Disconnections() == m.Connections(); }, milliseconds(5000)));
  // A host that ends without _DIO_Close while a module is connected still
  // ends cleanly.
  EXPECT_EQ(host.Result("open"), 7);
  EXPECT_TRUE(module.WaitUntil(
      [](FakeNetModule& m) { return m.Connections() > m.Disconnections(); }, milliseconds(5000)));
  const int status = host.Quit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(module.WaitUntil(
      [](FakeNetModule& m) { return m.Disconnections() == m.Connections(); }, milliseconds(5000)));

  // The passwords travel only to the module.
  for (const std::string& line : module.LinesStartingWith("$KE,PSW,SET,"))
    EXPECT_TRUE(line == "$KE,PSW,SET,first1" || line == "$KE,PSW,SET,secnd2") << line;
}

}  // namespace
