// The device threads ThDIO1..ThDIO8: one class, bound to IP slots 0..7.
//
// A slot's thread does all the talking with its network module: it serves
// the host's refresh requests and queued relay commands, writes the replies
// into the slot's record, and reconnects through ReOpenIP and ReOpenIP2 when
// the link fails. It starts when it is made and runs until Terminate.
//
// Terminate also cuts a pause short, and the cycle in progress then ends at
// once without starting another exchange or reconnect; an exchange already
// on the wire ends within its read time-out. After WaitFor the thread no
// longer touches its slot's client, so _DIO_Close may close it.
#ifndef DIO_DEVICE_THREAD_H_
#define DIO_DEVICE_THREAD_H_

#include <cstdint>
#include <string>

#include "platform/thread.h"

namespace dio {

struct RefreshStep;

class DeviceThread {
 public:
  // Starts the body at once.
  explicit DeviceThread(int32_t slot);
  virtual ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  int32_t slot() const { return slot_; }
  void Terminate() { thread_.Terminate(); }
  void WaitFor() { thread_.WaitFor(); }

 private:
  void Execute();
  void PollCycle();
  // The steps of a cycle: false when the step failed and the offline pass
  // ran. The input and the relay refresh are one routine over a RefreshStep.
  bool Refresh(const RefreshStep& step);
  bool RelayCommand();
  void OfflinePass();
  // A pause of the tables; raises Stopping once the thread is terminated.
  void Sleep(uint32_t ms);

  const int32_t slot_;
  int32_t record_ = 0;       // iComDevs + slot, taken when the body starts
  platform::Thread thread_;  // last: the body starts in the constructor
};

// ThDIO1 serves slot 0, ..., ThDIO8 slot 7.
template <int kNumber>
class ThDIO final : public DeviceThread {
  static_assert(kNumber >= 1 && kNumber <= 8, "eight network slots");

 public:
  ThDIO() : DeviceThread(kNumber - 1) {}
};

using ThDIO1 = ThDIO<1>;
using ThDIO2 = ThDIO<2>;
using ThDIO3 = ThDIO<3>;
using ThDIO4 = ThDIO<4>;
using ThDIO5 = ThDIO<5>;
using ThDIO6 = ThDIO<6>;
using ThDIO7 = ThDIO<7>;
using ThDIO8 = ThDIO<8>;

// Makes the thread of slot 0..7 (ThDIO1..ThDIO8).
DeviceThread* NewDeviceThread(int32_t slot);

// Reply parsing, shared with the tests. `reply` is a good reply (it begins
// with "#RD," or "#RDR"); the data are its last 6 (4) characters, the whole
// reply when it is shorter. The module's digit '0' means level (value) 1.
// Steps each InCounter[0..5] to the level read and marks the inputs valid.
void ApplyInputReply(const std::string& reply, uint8_t* in_state, uint8_t* in_counter);
// Sets OutValue[0..3] and marks the outputs valid.
void ApplyRelayReply(const std::string& reply, uint8_t* out_state, uint8_t* out_value);
// "$KE,REL,<relay>,<digit>" for a RelQueueItem.
std::string RelayCommandLine(uint32_t item);

}  // namespace dio

#endif  // DIO_DEVICE_THREAD_H_
