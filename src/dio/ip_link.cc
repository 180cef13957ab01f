/*
 * Handles each network slot's TCP client and the password handshake. Connect replaces the slot's
 * client with a new one aimed at the record's address, connects, and then tries each configured
 * password up to three times until it reads the accepted reply. The three routines share this code
 * and differ only in their pauses and in whether they count tries. bIpOn is cleared on entry and
 * set only after acceptance, and CloseIP disconnects and destroys the client.
 */
#include "dio/ip_link.h"

#include <chrono>
#include <cstdlib>

#include "dio/dio_tables.h"
#include "platform/clock.h"

namespace dio {

std::unique_ptr<platform::TcpClient>* const IdClient =
    new std::unique_ptr<platform::TcpClient>[kMaxIpSlots];

namespace {

constexpr char kPasswordCommand[] = "$KE,PSW,SET,";
constexpr char kPasswordAccepted[] = "#PSW,SET,OK";
constexpr int kTriesPerPassword = 3;

// What tells the three connect routines apart.
struct ConnectRoutine {
  uint32_t pause_before_connect_ms;
  uint32_t pause_after_rejected_try_ms;
  uint32_t pause_before_failing_ms;  // when not connected or all tries rejected
  bool counts_tries;                 // raises iIpTries
};

constexpr ConnectRoutine kOpenIP{0, 250, 0, true};
constexpr ConnectRoutine kReOpenIP{50, 150, 50, false};
constexpr ConnectRoutine kReOpenIP2{0, 250, 0, true};

// Rounds the clock's span up to whole milliseconds, so a fractional span is never cut short.
std::chrono::milliseconds TimeOut(uint32_t ms) {
  return std::chrono::ceil<std::chrono::milliseconds>(platform::Clock::Span(ms));
}

int32_t Connect(int32_t slot, int32_t record, const ConnectRoutine& routine, const Pause& pause) {
  // Cleared first, so the host sees the slot as disconnected for the whole reconnect and queues no
  // relay commands.
  bIpOn[slot] = 0;
  // The old client is destroyed, closing its connection, before the new one is made.
  IdClient[slot].reset();
  IdClient[slot] = std::make_unique<platform::TcpClient>();
  platform::TcpClient& client = *IdClient[slot];
  client.SetHost(DottedAddress(SharedLoad(g_dio.Devices[record].IpAddr)));
  client.SetPort(kModulePort);
  client.SetConnectTimeout(TimeOut(kConnectTimeoutMs));
  client.SetReadTimeout(TimeOut(kReadTimeoutMs));
  if (routine.pause_before_connect_ms != 0)
    pause(routine.pause_before_connect_ms);

  int32_t result = 0;
  bool connected = true;
  try {
    // Only TcpError from connecting is absorbed; an error during the handshake propagates,
    // skipping the try counter.
    client.Connect();
  } catch (const platform::TcpError&) {
    connected = false;
  }
  if (connected) {
    if (client.Connected()) {
      for (const std::string& password : DevicePasswords()) {
        // With two passwords both rejected, this makes six writes and six pauses; an accepted
        // reply stops both loops at once.
        for (int i = 0; i < kTriesPerPassword && result == 0; ++i) {
          client.WriteLn(kPasswordCommand + password);
          if (client.ReadLn() == kPasswordAccepted)
            result = 1;
          else
            pause(routine.pause_after_rejected_try_ms);
        }
        if (result == 1)
          break;
      }
      if (result == 1) {
        bIpOn[slot] = 1;
        if (routine.counts_tries)
          ++iIpTries[slot];
      } else {
        client.Disconnect();
      }
    }
    // This pause applies only when Connect did not throw: the client reported no connection, or
    // every password was rejected.
    if (result == 0 && routine.pause_before_failing_ms != 0)
      pause(routine.pause_before_failing_ms);
  }
  // Raised whether or not the connect succeeded, which lets the slot's thread start reconnecting
  // after a failed OpenIP.
  if (routine.counts_tries)
    ++iIpTries[slot];
  return result;
}

bool UsablePassword(const char* value) {
  if (value == nullptr || *value == '\0')
    return false;
  for (const char* c = value; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    // Control characters and DEL are refused; bytes of 0x80 and above are accepted.
    if (u < 0x20 || u == 0x7F)
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> DevicePasswords() {
  std::vector<std::string> passwords;
  for (const char* name : {"KESTRO_PASSWORD_1", "KESTRO_PASSWORD_2"}) {
    const char* value = std::getenv(name);
    if (UsablePassword(value))
      passwords.emplace_back(value);
  }
  return passwords;
}

int32_t OpenIP(int32_t slot, int32_t record) {
  // OpenIP sleeps for real, so nothing can interrupt it; the device threads pass their own
  // stoppable pause to the reopen routines.
  return Connect(slot, record, kOpenIP, [](uint32_t ms) { platform::Clock::Sleep(ms); });
}

int32_t ReOpenIP(int32_t slot, int32_t record, const Pause& pause) {
  return Connect(slot, record, kReOpenIP, pause);
}

int32_t ReOpenIP2(int32_t slot, int32_t record, const Pause& pause) {
  return Connect(slot, record, kReOpenIP2, pause);
}

int32_t CloseIP(int32_t slot) {
  if (!IdClient[slot])
    return 1;
  // Disconnect is called only for an accepted connection; otherwise the client is just destroyed.
  if (bIpOn[slot] == 1) {
    bIpOn[slot] = 0;
    IdClient[slot]->Disconnect();
  }
  IdClient[slot].reset();
  return 1;
}

}  // namespace dio
