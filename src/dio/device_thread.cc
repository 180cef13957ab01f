/*
 * Runs one polling thread per network slot, talking a line-based text protocol with its module.
 * Each cycle serves a pending input refresh, then a relay refresh, then one queued relay command,
 * stopping at the first step that fails. A failure marks the slot's points as having no data and
 * runs the offline pass, which may reconnect through ReOpenIP and ReOpenIP2. Request flags, the
 * relay queue, bIpOn and the device records are shared with the host thread through atomics and
 * SharedStore/SharedLoad. Every pause goes through Sleep, so Terminate unwinds the cycle by
 * raising Stopping.
 */
#include "dio/device_thread.h"

#include <exception>

#include "dio/dio_tables.h"
#include "dio/ip_link.h"

namespace dio {
namespace {

// Raised by a pause once the thread is asked to stop; unwinds the cycle in
// progress to the loop in Execute. Not a std::exception, so that the guards
// around the exchanges do not take it for a broken connection.
struct Stopping {};

constexpr int kInputs = 6;
constexpr int kRelays = 4;
constexpr int kTries = 3;

// Pause lengths in milliseconds. Each pause is a point where a stop request takes effect.
constexpr uint32_t kCyclePauseMs = 150;
constexpr uint32_t kRefreshPauseMs = 50;        // before clearing the request
constexpr uint32_t kRefreshReplyPauseMs = 50;   // between sending and reading
constexpr uint32_t kRefreshRetryPauseMs = 250;  // after a failed try
constexpr uint32_t kCommandPauseMs = 100;       // before taking the item
constexpr uint32_t kCommandReplyPauseMs = 20;
constexpr uint32_t kCommandRetryPauseMs = 50;
constexpr uint32_t kOfflineMarkedPauseMs = 1000;
constexpr uint32_t kOfflineClearedPauseMs = 100;
constexpr uint32_t kOfflineStageOnePauseMs = 1000;
constexpr uint32_t kOfflineDisconnectPauseMs = 1000;
constexpr uint32_t kOfflineEndPauseMs = 3000;

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The last `count` characters of `reply`, or all of it when shorter.
std::string LastCharacters(const std::string& reply, size_t count) {
  return reply.size() > count ? reply.substr(reply.size() - count) : reply;
}

// A slot without a client raises platform::TcpError instead of dereferencing null.
platform::TcpClient& Client(int32_t slot) {
  if (!IdClient[slot])
    throw platform::TcpError("no client");
  return *IdClient[slot];
}

void MarkInputs(DioDevice& device, uint8_t state) {
  for (int i = 0; i < kInputs; ++i)
    SharedStore(device.InState[i], state);
}

void MarkOutputs(DioDevice& device, uint8_t state) {
  for (int j = 0; j < kRelays; ++j)
    SharedStore(device.OutState[j], state);
}

void ApplyInputs(const std::string& reply, DioDevice& device) {
  ApplyInputReply(reply, device.InState, device.InCounter);
}

void ApplyRelays(const std::string& reply, DioDevice& device) {
  ApplyRelayReply(reply, device.OutState, device.OutValue);
}

}  // namespace

// What tells the input refresh from the relay refresh.
struct RefreshStep {
  const char* command;
  const char* good_reply;          // a good reply begins with this
  std::atomic<uint8_t>* requests;  // the request flags, by slot
  void (*apply)(const std::string& reply, DioDevice& device);
  // Marks the points that the step refreshes.
  void (*mark)(DioDevice& device, uint8_t state);
};

namespace {

// The input step accepts replies starting with "#RD,". The comma keeps a "#RDR" relay reply from
// passing as input data.
const RefreshStep kInputRefresh = {"$KE,RD,ALL", "#RD,", bReqIn, ApplyInputs, MarkInputs};
const RefreshStep kRelayRefresh = {"$KE,RDR,ALL", "#RDR", bReqRel, ApplyRelays, MarkOutputs};

}  // namespace

void ApplyInputReply(const std::string& reply, uint8_t* in_state, uint8_t* in_counter) {
  const std::string data = LastCharacters(reply, kInputs);
  for (size_t i = 0; i < kInputs; ++i) {
    SharedStore(in_state[i], DIO_VALID);
    // Digit '0' means level 1, and a missing character reads as level 0. Example: a counter of 4
    // (last level 0) with '0' read gives level 1, so the counter becomes 5. Reading '0' again
    // leaves it at 5.
    const bool level = i < data.size() && data[i] == '0';
    const uint8_t counter = SharedLoad(in_counter[i]);
    // The counter's lowest bit holds the last level; step it on a change.
    if (((counter & 1) != 0) != level)
      SharedStore(in_counter[i], static_cast<uint8_t>(counter + 1));
  }
}

void ApplyRelayReply(const std::string& reply, uint8_t* out_state, uint8_t* out_value) {
  const std::string data = LastCharacters(reply, kRelays);
  for (size_t j = 0; j < kRelays; ++j) {
    SharedStore(out_state[j], DIO_VALID);
    SharedStore(out_value[j], j < data.size() && data[j] == '0' ? 1 : 0);
  }
}

std::string RelayCommandLine(uint32_t item) {
  // Bits 4..7 of the item select the relay and bit 0 selects the value. Example: item 0x21 gives
  // relay 2 and digit (0x21+1)&1 = 0, so "$KE,REL,2,0" sets value 1.
  const uint32_t relay = (item >> 4) & 0x0F;
  const uint32_t digit = (item + 1) & 1;  // the module's digit 0 sets value 1
  return "$KE,REL," + std::to_string(relay) + "," + std::to_string(digit);
}

// thread_ is declared last, so slot_ and record_ are initialised before the body can read them.
DeviceThread::DeviceThread(int32_t slot)
    : slot_(slot), thread_([this](platform::Thread&) { Execute(); }) {}

// Asking the body to stop first cuts any pause short, so WaitFor returns once the current exchange
// ends.
DeviceThread::~DeviceThread() {
  thread_.Terminate();
  thread_.WaitFor();
}

DeviceThread* NewDeviceThread(int32_t slot) {
  switch (slot) {
    case 0:
      return new ThDIO1();
    case 1:
      return new ThDIO2();
    case 2:
      return new ThDIO3();
    case 3:
      return new ThDIO4();
    case 4:
      return new ThDIO5();
    case 5:
      return new ThDIO6();
    case 6:
      return new ThDIO7();
    case 7:
      return new ThDIO8();
    default:
      return nullptr;
  }
}

void DeviceThread::Sleep(uint32_t ms) {
  if (!thread_.Sleep(ms))
    throw Stopping();
}

void DeviceThread::Execute() {
  // The record is fixed once per run from iComDevs. Example: with 2 COM records, slot 0 uses
  // record 2. An out-of-range record ends the thread at once.
  record_ = iComDevs.load() + slot_;
  if (record_ < 0 || record_ >= kMaxDevices)
    return;
  platform::Thread::RaiseCurrentPriority();
  // Linux needs no timer-resolution request for the short pauses.
  try {
    while (!thread_.Terminated()) {
      PollCycle();
      Sleep(kCyclePauseMs);
    }
  } catch (const Stopping&) {
  }
}

void DeviceThread::PollCycle() {
  DioDevice& device = g_dio.Devices[record_];
  if (device.Kind == DIO_KIND_OFF)
    return;
  // While the slot is marked offline, each cycle is an offline pass instead of an exchange.
  if (bIpOn[slot_] == 0) {
    OfflinePass();
    return;
  }
  if (bReqIn[slot_] != 0 && !Refresh(kInputRefresh))
    return;
  if (bReqRel[slot_] != 0 && !Refresh(kRelayRefresh))
    return;
  // Only one relay command is sent per cycle; the remaining queue entries wait for later cycles.
  for (int k = 0; k < kRelQueueEntries; ++k) {
    if (RelQueue[k][slot_] != 0) {
      RelayCommand();
      return;
    }
  }
}

bool DeviceThread::Refresh(const RefreshStep& step) {
  DioDevice& device = g_dio.Devices[record_];
  // The request is cleared before the exchange, so a request raised during the exchange triggers
  // another refresh in the next cycle.
  Sleep(kRefreshPauseMs);
  step.requests[slot_] = 0;
  try {
    platform::TcpClient& client = Client(slot_);
    client.Connected();
    // There are three tries, each a line out, a 50 ms wait and a line in. A reply with the wrong
    // prefix waits 250 ms before the next try.
    for (int i = 0; i < kTries; ++i) {
      client.WriteLn(step.command);
      Sleep(kRefreshReplyPauseMs);
      const std::string reply = client.ReadLn();
      if (StartsWith(reply, step.good_reply)) {
        step.apply(reply, device);
        return true;
      }
      Sleep(kRefreshRetryPauseMs);
    }
  } catch (const std::exception&) {
    OfflinePass();
    return false;
  }
  // Every try was answered badly: the points are marked without data and the slot offline, so
  // later cycles run offline passes until bIpOn is set again.
  step.mark(device, DIO_NODATA);
  bIpOn[slot_] = 0;
  OfflinePass();
  return false;
}

bool DeviceThread::RelayCommand() {
  Sleep(kCommandPauseMs);
  uint32_t item = 0;
  // exchange(0) takes and clears the first nonzero entry in one step, so the host can refill other
  // entries meanwhile without a command being lost or sent twice.
  for (int k = 0; k < kRelQueueEntries && item == 0; ++k)
    item = RelQueue[k][slot_].exchange(0);
  if (item == 0)
    return true;  // the queue was emptied meanwhile
  const std::string line = RelayCommandLine(item);
  try {
    platform::TcpClient& client = Client(slot_);
    client.Connected();
    for (int i = 0; i < kTries; ++i) {
      client.WriteLn(line);
      Sleep(kCommandReplyPauseMs);
      if (StartsWith(client.ReadLn(), "#REL,OK"))
        return true;
      Sleep(kCommandRetryPauseMs);
    }
  } catch (const std::exception&) {
    OfflinePass();
    return false;
  }
  bIpOn[slot_] = 0;
  OfflinePass();
  return false;
}

void DeviceThread::OfflinePass() {
  DioDevice& device = g_dio.Devices[record_];
  MarkInputs(device, DIO_NODATA);
  MarkOutputs(device, DIO_NODATA);
  Sleep(kOfflineMarkedPauseMs);
  ClearSlotRequests(slot_);
  Sleep(kOfflineClearedPauseMs);
  // With no tries left, the pass only marks the points, clears the requests and waits about 4.1 s
  // in all (1000 + 100 + 3000 ms).
  if (iIpTries[slot_] <= 0) {
    Sleep(kOfflineEndPauseMs);
    return;
  }
  // Pauses inside the reconnect also go through Sleep, so a stop request unwinds them too.
  const dio::Pause pause = [this](uint32_t ms) { Sleep(ms); };
  // When the first stage returns 1, the old client is disconnected and dropped before the second
  // stage runs.
  if (ReOpenIP(slot_, record_, pause) == 1) {
    Sleep(kOfflineStageOnePauseMs);
    if (IdClient[slot_]) {
      IdClient[slot_]->Disconnect();
      Sleep(kOfflineDisconnectPauseMs);
      IdClient[slot_].reset();
    }
    ReOpenIP2(slot_, record_, pause);
  }
  Sleep(kOfflineEndPauseMs);
}

}  // namespace dio
