// Connection of the network slots. This build has no network layer yet:
// nothing is started and every network module counts as not connected. The
// network layer replaces this file.
#include "dio/network.h"

#include "dio/dio_config.h"
#include "dio/dio_tables.h"

namespace dio {

class DeviceThread {};

void DeviceThreadDeleter::operator()(DeviceThread* thread) const {
  delete thread;
}

void StartSlotThread(int32_t) {}

int32_t OpenSlot(int32_t slot, int32_t record) {
  bIpOn[slot] = 0;
  return g_dio.Devices[record].Kind == DIO_KIND_IP ? 1 : 0;
}

void CloseSlot(int32_t slot) {
  ThDio[slot].reset();
}

}  // namespace dio
