// Point calls on network records. The host never waits on a network module:
// these read the cached states of the record, raise a request that the
// slot's thread serves, or queue a relay command for it.
#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/network.h"

namespace dio {

namespace {

constexpr int32_t kRefreshInput = 5;  // reading it asks for fresh inputs
constexpr int32_t kRefreshRelay = 3;  // reading it asks for fresh relays
constexpr int kIpInputs = 6;
constexpr int kIpRelays = 4;

void MarkPoints(DioDevice& device, uint8_t state) {
  for (int k = 0; k < kIpInputs; ++k)
    SharedStore(device.InState[k], state);
  for (int k = 0; k < kIpRelays; ++k)
    SharedStore(device.OutState[k], state);
}

}  // namespace

int32_t ReadInIp(int32_t record, int32_t local, uint8_t* state, uint8_t* flag) {
  const int32_t slot = SlotOfRecord(record);
  if (slot < 0) {
    *state = DIO_NODATA;
    *flag = 0;
    return 0;
  }
  DioDevice& device = g_dio.Devices[record];
  if (device.Kind == DIO_KIND_OFF) {
    *state = DIO_OFF;
    *flag = 0;
    MarkPoints(device, DIO_OFF);
    bReqIn[slot] = 0;
    return 1;
  }
  *state = SharedLoad(device.InState[local]);
  *flag = InputFlag(SharedLoad(device.InCounter[local]), device.InNorm[local]);
  if (local == kRefreshInput) {
    if (bIpOn[slot] == 0) {
      MarkPoints(device, DIO_NODATA);
      *state = DIO_NODATA;
      *flag = SharedLoad(device.InCounter[local]);
    } else if (bReqIn[slot] == 0) {
      bReqIn[slot] = 1;
    }
  }
  return 1;
}

int32_t ReadOutIp(int32_t record, int32_t local, uint8_t* state, uint8_t* value) {
  const int32_t slot = SlotOfRecord(record);
  if (slot < 0) {
    *state = DIO_NODATA;
    *value = 1;
    return 0;
  }
  DioDevice& device = g_dio.Devices[record];
  if (device.Kind == DIO_KIND_OFF) {
    *state = DIO_OFF;
    *value = 0;
    bReqRel[slot] = 0;
    return 1;
  }
  if (local == kRefreshRelay && bIpOn[slot] == 1 && bReqRel[slot] == 0)
    bReqRel[slot] = 1;
  *state = SharedLoad(device.OutState[local]);
  *value = SharedLoad(device.OutValue[local]);
  return 1;
}

int32_t WriteOutIp(int32_t record, int32_t local, uint8_t value) {
  const int32_t slot = SlotOfRecord(record);
  if (slot < 0)
    return 0;
  if (g_dio.Devices[record].Kind == DIO_KIND_OFF || bIpOn[slot] != 1)
    return 1;
  const RelQueueItem item = MakeRelQueueItem(local, value);
  for (int k = 0; k < kRelQueueEntries - 1; ++k) {
    RelQueueItem empty = 0;
    if (RelQueue[k][slot].compare_exchange_strong(empty, item))
      return 1;
  }
  // All four taken: the last entry is overwritten.
  RelQueue[kRelQueueEntries - 1][slot] = item;
  return 1;
}

}  // namespace dio
