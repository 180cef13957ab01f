// Connection of the network slots: the device threads and the slots'
// clients, as _DIO_Open and _DIO_Close drive them.
#include "dio/network.h"

#include "dio/device_thread.h"
#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/ip_link.h"

namespace dio {

void DeviceThreadDeleter::operator()(DeviceThread* thread) const {
  delete thread;
}

void StartSlotThread(int32_t slot) {
  if (slot < 0 || slot >= kMaxIpSlots)
    return;
  try {
    ThDio[slot].reset(NewDeviceThread(slot));
  } catch (...) {
    // No thread could be made: the slot is served by nobody, as after a
    // thread that ended.
  }
}

int32_t OpenSlot(int32_t slot, int32_t record) {
  if (slot < 0 || slot >= kMaxIpSlots || record < 0 || record >= kMaxDevices)
    return 0;
  if (g_dio.Devices[record].Kind != DIO_KIND_IP) {
    bIpOn[slot] = 0;
    return 0;
  }
  int32_t connected = 0;
  try {
    connected = OpenIP(slot, record);
  } catch (...) {
    // The connection broke during the password exchange. Count it like a
    // failed connect, so that the slot's thread goes on reconnecting.
    connected = 0;
    ++iIpTries[slot];
  }
  bIpOn[slot] = connected == 1 ? 1 : 0;
  return connected == 1 ? 3 : 1;
}

void CloseSlot(int32_t slot) {
  if (slot < 0 || slot >= kMaxIpSlots)
    return;
  // Ask this and every later slot's thread to stop, so that the threads wind
  // down together while _DIO_Close joins them one by one.
  for (int32_t s = slot; s < kMaxIpSlots; ++s) {
    if (ThDio[s])
      ThDio[s]->Terminate();
  }
  // Join before the client goes: the thread may be in an exchange or in a
  // reconnect, and no connection it made may outlive the close.
  ThDio[slot].reset();
  CloseIP(slot);
  bIpOn[slot] = 0;
}

}  // namespace dio
