/*
 * Manages the DIO session. InitDevices loads the configuration into g_dio, counts the COM and
 * network records and resets their live state. OpenDevices opens the ports and starts one thread
 * per network slot, and CloseDevices tears both down. g_devices_open makes a second Init or Open
 * close the running session first. CheckComPort repairs a single COM record on demand.
 */
#include "dio/device_session.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/network.h"
#include "dio/serial.h"

namespace dio {
namespace {

// True from OpenDevices to CloseDevices. Host thread only.
bool g_devices_open = false;

// Inputs get `state` and zeroed counters. An output that already holds `state` is left alone;
// every other output takes `state` with value 1.
void ResetLiveState(DioDevice& device, uint8_t state) {
  std::fill(std::begin(device.InState), std::end(device.InState), state);
  std::fill(std::begin(device.InCounter), std::end(device.InCounter), 0);
  for (int j = 0; j < kMaxOutputs; ++j) {
    // An output the file already marks keeps its value.
    if (device.OutState[j] != state) {
      device.OutState[j] = state;
      device.OutValue[j] = 1;
    }
  }
}

}  // namespace

int32_t CloseDevices() {
  for (int32_t s = 0; s < kMaxIpSlots; ++s) {
    CloseSlot(s);
    ClearSlotRequests(s);
  }
  CloseComAll();
  g_devices_open = false;
  return 1;
}

int32_t InitDevices(uint8_t* table) {
  // The threads and the serial poll work on the image that is about to be
  // replaced.
  if (g_devices_open)
    CloseDevices();
  iComDevs = 0;
  iIpDevs = 0;
  std::fill(std::begin(iDevOFF), std::end(iDevOFF), 0);
  std::fill(std::begin(Count0), std::end(Count0), 0);

  // Layout of the table: a 16-byte dotted address per record from offset 0, and the IpTag of
  // network records from offset 256. The zero fill leaves unused entries empty.
  uint8_t addresses[kAddressTableSize] = {};
  int32_t result = LoadDioConfig();
  // A file that loads but breaks the limits is wiped, so DevCount becomes 0, the loop does nothing
  // and only the counters are reset.
  if (result >= 0 && !WithinLimits(g_dio)) {
    std::memset(&g_dio, 0, sizeof(g_dio));
    result = -1;
  }
  int32_t com_devs = 0;
  int32_t ip_devs = 0;
  for (int32_t i = 0; i < g_dio.DevCount; ++i) {
    DioDevice& device = g_dio.Devices[i];
    switch (device.Kind) {
      case DIO_KIND_COM:
        ++com_devs;
        ResetLiveState(device, DIO_VALID);
        break;
      case DIO_KIND_IP:
      case DIO_KIND_OFF:
        ++ip_devs;
        ResetLiveState(device, device.Kind == DIO_KIND_IP ? DIO_VALID : DIO_OFF);
        {
          const std::string text = DottedAddress(device.IpAddr);
          // The text is copied without its terminator; the buffer's zero fill ends it when it is
          // shorter than its 16-byte field.
          std::memcpy(addresses + 16 * i, text.data(), text.size());
        }
        if (device.Kind == DIO_KIND_IP)
          std::memcpy(addresses + 256 + 16 * i, device.IpTag, sizeof(device.IpTag));
        break;
      default:
        break;
    }
    // Every record, whatever its kind, starts at module 1 of its Modules count.
    ModuleCur[i] = 1;
    ModuleCnt[i] = device.Modules;
  }
  iComDevs = com_devs;
  iIpDevs = ip_devs;
  std::memcpy(table, addresses, sizeof(addresses));
  return result;
}

int32_t OpenDevices() {
  if (g_devices_open)
    CloseDevices();
  // With no devices, the flag stays false and nothing is opened.
  if (g_dio.DevCount <= 0)
    return 0;
  g_devices_open = true;
  const int32_t com_devs = iComDevs;
  // Records 0..com_devs-1 are taken as the COM devices, and network slot s as record com_devs + s.
  for (int32_t r = 0; r < com_devs; ++r) {
    g_dio.Devices[r].ssState = OpenCom(r, g_dio.Devices[r].ComPort);
    std::fill(std::begin(uiCMDOLD[r]), std::end(uiCMDOLD[r]), 0);
    std::fill(std::begin(uiCMDNEW[r]), std::end(uiCMDNEW[r]), 0);
  }
  const int32_t ip_devs = iIpDevs;
  if (ip_devs <= 0)
    return 0;
  for (int32_t s = 0; s < kMaxIpSlots; ++s) {
    ClearSlotRequests(s);
    iIpTries[s] = 0;
  }
  for (int32_t s = 0; s < ip_devs; ++s)
    StartSlotThread(s);
  int32_t mask = 0;
  for (int32_t s = 0; s < ip_devs; ++s)
    mask |= OpenSlot(s, com_devs + s) << (2 * s);
  return mask;
}

bool CheckComPort(int32_t record) {
  DioDevice& device = g_dio.Devices[record];
  // A port whose settings apply again is treated as alive without being reopened.
  if (hCom[record] && hCom[record]->SetState(dcbCom[record])) {
    iDevOFF[record] = 0;
    device.ssState = COM_OPEN;
    return true;
  }
  CloseCom(record);
  device.ssState = OpenCom(record, device.ComPort);
  if (device.ssState == COM_OPEN) {
    iDevOFF[record] = 0;
    return true;
  }
  device.ssState = COM_FAILED;
  iDevOFF[record] = 1;
  return false;
}

}  // namespace dio
