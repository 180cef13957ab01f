/*
 * Tests TcpClient line reading and writing, error reporting and connecting against a TcpListener
 * and TcpStream peer on loopback, and then Clock::Span scaling and platform::Thread termination.
 * Connect builds a Pair in a fixed order: the listener first so that the client's connect finds
 * it, then the server stream from Accept. Failures on the client side show up as TcpError
 * exceptions, while a read time-out shows up as an empty line. Every test uses the same port on
 * its own 127.0.70.x address.
 */
#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using platform::TcpClient;
using platform::TcpError;
using platform::TcpListener;
using platform::TcpStream;
using std::chrono::milliseconds;

// Every test binds its own loopback address (127.0.70.x), so that the tests
// can run side by side with each other and with the other test programs.
constexpr uint16_t kPort = 5025;

// Members are destroyed in reverse order: the server stream first, then the client, then the
// listener.
struct Pair {
  std::unique_ptr<TcpListener> listener;
  TcpClient client;
  std::unique_ptr<TcpStream> server;
};

std::unique_ptr<Pair> Connect(const std::string& address, milliseconds read_timeout) {
  auto pair = std::make_unique<Pair>();
  pair->listener = std::make_unique<TcpListener>(address, kPort);
  pair->client.SetHost(address);
  pair->client.SetPort(kPort);
  pair->client.SetConnectTimeout(milliseconds(2000));
  pair->client.SetReadTimeout(read_timeout);
  pair->client.Connect();
  // EXPECT rather than ASSERT, so a failed accept is reported and the caller gets a Pair whose
  // server is null.
  pair->server = pair->listener->Accept(milliseconds(2000));
  EXPECT_TRUE(pair->server);
  return pair;
}

TEST(TcpClient_Lines, WriteLnEndsInCrLfAndReadLnDropsOnlyTheCrBeforeLf) {
  auto p = Connect("127.0.70.1", milliseconds(2000));
  p->client.WriteLn("$KE,RD,ALL");
  std::string raw;
  ASSERT_TRUE(p->server->ReadLine(&raw, milliseconds(2000)));
  EXPECT_EQ(raw, "$KE,RD,ALL");

  // Traced: "\r\n" ends "#RD,010101"; "bare\n" gives "bare"; the lone CR in "inner\rcr" stays;
  // "\r\n" and "\n" each give ""; in "ends in cr\r\r\n" only the CR right before the LF goes.
  p->server->Write("#RD,010101\r\nbare\ninner\rcr\r\n\r\n\nends in cr\r\r\n");
  for (const char* expected : {"#RD,010101", "bare", "inner\rcr", "", "", "ends in cr\r"})
    EXPECT_EQ(p->client.ReadLn(), expected);
  EXPECT_TRUE(p->client.Connected());
}

TEST(TcpClient_Lines, ReadTimeoutGivesAnEmptyLineAndKeepsAPartialOne) {
  auto p = Connect("127.0.70.2", milliseconds(150));
  const auto start = platform::Clock::Now();
  // Nothing has been sent, so ReadLn waits the full 150 ms read time-out and returns an empty
  // line.
  EXPECT_EQ(p->client.ReadLn(), "");
  EXPECT_GE(platform::Clock::Now() - start, milliseconds(150));

  p->server->Write("#PSW,SE");
  // The partial "#PSW,SE" gives an empty line on time-out, but its bytes are kept and joined with
  // the next write.
  EXPECT_EQ(p->client.ReadLn(), "");
  p->server->Write("T,OK\r\n");
  EXPECT_EQ(p->client.ReadLn(), "#PSW,SET,OK");
}

TEST(TcpClient_Broken, PeerCloseRaisesOnReadAndThenOnWrite) {
  auto p = Connect("127.0.70.4", milliseconds(2000));
  p->server->WriteLn("last");
  p->server->Close();
  // A whole line already received is still delivered.
  EXPECT_EQ(p->client.ReadLn(), "last");
  // Once the buffered line is used up, end of stream raises and marks the client disconnected.
  EXPECT_THROW(p->client.ReadLn(), TcpError);
  EXPECT_FALSE(p->client.Connected());
  EXPECT_THROW(p->client.WriteLn("$KE,RD,ALL"), TcpError);
}

TEST(TcpClient_Broken, ResetRaisesWithoutSigpipe) {
  auto p = Connect("127.0.70.5", milliseconds(2000));
  p->server->Close(/*reset=*/true);
  // The first write may still be accepted locally; keep writing until the
  // reset shows. Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
  bool raised = false;
  // Up to 50 writes 5 ms apart, about 250 ms in all, give the reset time to come back.
  for (int i = 0; i < 50 && !raised; ++i) {
    try {
      p->client.WriteLn("$KE,RD,ALL");
      std::this_thread::sleep_for(milliseconds(5));
    } catch (const TcpError&) {
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
}

TEST(TcpClient_Broken, ConnectedProbeNoticesAnOrderlyClose) {
  auto p = Connect("127.0.70.6", milliseconds(2000));
  EXPECT_TRUE(p->client.Connected());
  p->server->Close();
  bool connected = true;
  // The close arrives asynchronously, so Connected is polled up to 200 times, 5 ms apart.
  for (int i = 0; i < 200 && connected; ++i) {
    connected = p->client.Connected();
    if (connected)
      std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_FALSE(connected);
}

TEST(TcpClient_Broken, OverlongLineRaises) {
  auto p = Connect("127.0.70.7", milliseconds(2000));
  // Ten bytes over kMaxLineLength, with its line end only after that.
  p->server->WriteLn(std::string(TcpStream::kMaxLineLength + 10, 'x'));
  EXPECT_THROW(p->client.ReadLn(), TcpError);
}

TEST(TcpClient_Connect, FailuresRaise) {
  TcpClient client;
  client.SetPort(kPort);
  client.SetConnectTimeout(milliseconds(2000));
  client.SetReadTimeout(milliseconds(100));

  // Nobody listens there: refused at once.
  client.SetHost("127.0.70.8");
  const auto start = platform::Clock::Now();
  EXPECT_THROW(client.Connect(), TcpError);
  // A refusal must come back well inside the 2000 ms connect time-out.
  EXPECT_LT(platform::Clock::Now() - start, milliseconds(1500));
  EXPECT_FALSE(client.Connected());

  // An empty host, a name, a three-part address, an octet over 255 and a trailing space must each
  // raise.
  for (const char* host : {"", "localhost", "127.0.0", "256.1.1.1", "1.2.3.4 "}) {
    client.SetHost(host);
    EXPECT_THROW(client.Connect(), TcpError) << host;
  }

  // Every stream call on an unconnected client raises; Disconnect does not.
  EXPECT_THROW(client.WriteLn("x"), TcpError);
  EXPECT_THROW(client.ReadLn(), TcpError);
  client.Disconnect();
}

TEST(TcpClient_Connect, UnspecifiedAddressIsRefused) {
  // Linux routes a connect to 0.0.0.0 to 127.0.0.1, the one address this
  // test needs. Whether our listener or someone else's holds it, a connect
  // that went out would succeed.
  std::unique_ptr<TcpListener> listener;
  try {
    // The listener is optional: if the address is already taken, construction throws and the test
    // goes on without one.
    listener = std::make_unique<TcpListener>("127.0.0.1", kPort);
  } catch (const TcpError&) {
  }
  TcpClient client;
  client.SetHost("0.0.0.0");
  client.SetPort(kPort);
  client.SetConnectTimeout(milliseconds(2000));
  EXPECT_THROW(client.Connect(), TcpError);
  EXPECT_FALSE(client.Connected());
  if (listener) {
    // A zero-wait Accept confirms that no connection reached this listener.
    EXPECT_FALSE(listener->Accept(milliseconds(0)));
  }
}

TEST(TcpClient_Connect, TimeoutWhenTheListenQueueIsFull) {
  // A listener that never accepts, with a full queue, drops further SYNs, so
  // a connect waits for its time-out.
  TcpListener listener("127.0.70.9", kPort, /*backlog=*/0);
  // Connects that succeed are kept alive so that they keep holding their places in the full queue.
  std::vector<std::unique_ptr<TcpClient>> fillers;
  bool timed_out = false;
  for (int i = 0; i < 8 && !timed_out; ++i) {
    auto client = std::make_unique<TcpClient>();
    client->SetHost("127.0.70.9");
    client->SetPort(kPort);
    client->SetConnectTimeout(milliseconds(300));
    const auto start = platform::Clock::Now();
    try {
      client->Connect();
      fillers.push_back(std::move(client));
    } catch (const TcpError&) {
      const auto took = platform::Clock::Now() - start;
      // The failure must be the 300 ms time-out, not an early refusal or a hang.
      EXPECT_GE(took, milliseconds(300));
      EXPECT_LT(took, milliseconds(2000));
      timed_out = true;
    }
  }
  EXPECT_TRUE(timed_out);
}

TEST(TcpClient_Connect, ReconnectReplacesTheConnection) {
  TcpListener listener("127.0.70.10", kPort);
  TcpClient client;
  client.SetHost("127.0.70.10");
  client.SetPort(kPort);
  client.SetConnectTimeout(milliseconds(2000));
  client.SetReadTimeout(milliseconds(2000));
  client.Connect();
  auto first = listener.Accept(milliseconds(2000));
  // Connecting an already connected client drops the first connection, so reading from first must
  // raise.
  client.Connect();
  auto second = listener.Accept(milliseconds(2000));
  ASSERT_TRUE(first && second);
  std::string line;
  EXPECT_THROW(first->ReadLine(&line, milliseconds(2000)), TcpError);
  client.WriteLn("hello");
  ASSERT_TRUE(second->ReadLine(&line, milliseconds(2000)));
  EXPECT_EQ(line, "hello");
}

TEST(Clock_Span, DivisorShortensEverySpan) {
  EXPECT_EQ(platform::Clock::Span(2000), std::chrono::microseconds(2000000));
  // With divisor 20, Span(2000) gives 2 s / 20 = 100000 µs and Span(50) gives 2500 µs.
  platform::Clock::SetDivisorForTesting(20);
  EXPECT_EQ(platform::Clock::Span(2000), std::chrono::microseconds(100000));
  EXPECT_EQ(platform::Clock::Span(50), std::chrono::microseconds(2500));
  platform::Clock::SetDivisorForTesting(0);  // treated as 1
  EXPECT_EQ(platform::Clock::Span(150), std::chrono::microseconds(150000));
}

TEST(Thread_Terminate, CutsAPauseShortAndJoins) {
  std::atomic<bool> cut_short{false};
  const auto start = platform::Clock::Now();
  {
    platform::Thread thread([&](platform::Thread& self) {
      // Sleep returns false when Terminate cuts it short; a full 60 s pause would break the 10 s
      // bound.
      cut_short = !self.Sleep(60000);
      // Once terminated, a pause returns at once.
      if (self.Sleep(60000))
        cut_short = false;
    });
    std::this_thread::sleep_for(milliseconds(20));
    thread.Terminate();
    thread.WaitFor();
    // A second WaitFor on a thread that has already been joined must return at once.
    thread.WaitFor();
  }
  EXPECT_TRUE(cut_short);
  EXPECT_LT(platform::Clock::Now() - start, milliseconds(10000));
}

TEST(Thread_Body, AnExceptionEndsThatThreadOnly) {
  std::atomic<int> ran{0};
  // The exception thrown from this body must end only this thread; WaitFor still returns, and
  // other threads keep working.
  platform::Thread failing([&](platform::Thread&) {
    ++ran;
    throw std::runtime_error("device gone");
  });
  failing.WaitFor();
  platform::Thread other([&](platform::Thread& self) {
    // Polling Terminated every 5 ms lets the loop end even when Terminate comes before the loop
    // starts.
    while (!self.Terminated())
      self.Sleep(5);
    ++ran;
  });
  other.Terminate();
  other.WaitFor();
  EXPECT_EQ(ran, 2);
}

}  // namespace
