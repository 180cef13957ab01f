// The fourteen exports. Each body runs inside a guard, so that no exception
// leaves the library; the host calls them from one thread at a time.
#include <algorithm>
#include <cstring>
#include <string>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/network.h"
#include "dio/serial.h"
#include "kestro/dio.h"

namespace dio {
namespace {

// True from _DIO_Open to _DIO_Close. Host thread only.
bool g_devices_open = false;

template <typename F>
int32_t Guard(int32_t on_failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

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

int32_t Close() {
  for (int32_t s = 0; s < kMaxIpSlots; ++s) {
    CloseSlot(s);
    ClearSlotRequests(s);
  }
  CloseComAll();
  g_devices_open = false;
  return 1;
}

int32_t Init(uint8_t* table) {
  // The threads and the serial poll work on the image that is about to be
  // replaced.
  if (g_devices_open)
    Close();
  iComDevs = 0;
  iIpDevs = 0;
  std::fill(std::begin(iDevOFF), std::end(iDevOFF), 0);
  std::fill(std::begin(Count0), std::end(Count0), 0);

  uint8_t addresses[kAddressTableSize] = {};
  int32_t result = LoadDioConfig();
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
          std::memcpy(addresses + 16 * i, text.data(), text.size());
        }
        if (device.Kind == DIO_KIND_IP)
          std::memcpy(addresses + 256 + 16 * i, device.IpTag, sizeof(device.IpTag));
        break;
      default:
        break;
    }
    ModuleCur[i] = 1;
    ModuleCnt[i] = device.Modules;
  }
  iComDevs = com_devs;
  iIpDevs = ip_devs;
  std::memcpy(table, addresses, sizeof(addresses));
  return result;
}

int32_t Open() {
  if (g_devices_open)
    Close();
  if (g_dio.DevCount <= 0)
    return 0;
  g_devices_open = true;
  const int32_t com_devs = iComDevs;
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

// The port check: re-applying the settings fails when the device has gone
// or refuses them; one close and reopen is the repair.
bool CheckPort(int32_t r) {
  DioDevice& device = g_dio.Devices[r];
  if (hCom[r] && hCom[r]->SetState(dcbCom[r])) {
    iDevOFF[r] = 0;
    device.ssState = COM_OPEN;
    return true;
  }
  CloseCom(r);
  device.ssState = OpenCom(r, device.ComPort);
  if (device.ssState == COM_OPEN) {
    iDevOFF[r] = 0;
    return true;
  }
  device.ssState = COM_FAILED;
  iDevOFF[r] = 1;
  return false;
}

int32_t ReadOutCom(int32_t r, int32_t i, uint8_t* state, uint8_t* value) {
  const auto fail = [&] {
    *state = DIO_NODATA;
    *value = 1;
    return -1;
  };
  DioDevice& device = g_dio.Devices[r];
  if (i == 0 && !CheckPort(r))
    return fail();
  if (device.ssState != COM_OPEN || iDevOFF[r] == 1)
    return fail();
  DoCom(r, 1, 1, i / 2, i, 0);
  if (iDevOFF[r] == 1)
    return fail();
  *state = device.OutState[i];
  *value = device.OutValue[i];
  return 1;
}

}  // namespace
}  // namespace dio

using namespace dio;

extern "C" {

int32_t _DIO_Init(uint8_t* table) {
  return Guard(-1, [&] { return Init(table); });
}

int32_t _DIO_Open(void) {
  return Guard(0, [&] { return Open(); });
}

int32_t _DIO_Close(void) {
  return Guard(1, [&] { return Close(); });
}

int32_t _DIO_State(int32_t record, int32_t* state) {
  if (record < 0 || record >= kMaxDevices)
    return 0;
  *state = g_dio.Devices[record].ssState;
  return 1;
}

int32_t _DIO_GetIns(int32_t* total, int32_t* base) {
  *total = g_dio.InTotal;
  *base = g_dio.InBase;
  return 1;
}

int32_t _DIO_GetOuts(int32_t* total, int32_t* base) {
  *total = g_dio.OutTotal;
  *base = g_dio.OutBase;
  return 1;
}

int32_t _DIO_ReadIn(int32_t number, uint8_t* state, uint8_t* flag) {
  return Guard(0, [&] {
    int32_t i = 0;
    const int32_t r = FindInput(number, &i);
    if (r < 0) {
      *state = DIO_NODATA;
      *flag = 0;
      return 0;
    }
    const DioDevice& device = g_dio.Devices[r];
    switch (device.Kind) {
      case DIO_KIND_COM:
        *state = device.InState[i];
        *flag = InputFlag(device.InCounter[i], device.InNorm[i]);
        return 1;
      case DIO_KIND_IP:
      case DIO_KIND_OFF:
        return ReadInIp(r, i, state, flag);
      default:
        *state = DIO_NODATA;
        *flag = device.InCounter[i];
        return 0;
    }
  });
}

int32_t _DIO_ReadOut(int32_t number, uint8_t* state, uint8_t* value) {
  return Guard(-1, [&] {
    int32_t i = 0;
    const int32_t r = FindOutput(number, &i);
    if (r < 0) {
      *state = DIO_NODATA;
      *value = 1;
      return 0;
    }
    switch (g_dio.Devices[r].Kind) {
      case DIO_KIND_COM:
        return ReadOutCom(r, i, state, value);
      case DIO_KIND_IP:
      case DIO_KIND_OFF:
        return ReadOutIp(r, i, state, value);
      default:
        *state = DIO_NODATA;
        *value = 1;
        return 0;
    }
  });
}

int32_t _DIO_WriteOut(int32_t number, uint8_t value) {
  return Guard(0, [&] {
    int32_t i = 0;
    const int32_t r = FindOutput(number, &i);
    if (r < 0)
      return 0;
    // Only bit 0 of a relay reaches the module: any other value means on.
    const uint8_t on = value != 0 ? 1 : 0;
    DioDevice& device = g_dio.Devices[r];
    switch (device.Kind) {
      case DIO_KIND_COM:
        device.OutState[i] = DIO_VALID;
        device.OutValue[i] = on;
        return 1;
      case DIO_KIND_IP:
      case DIO_KIND_OFF:
        return WriteOutIp(r, i, on);
      default:
        return 0;
    }
  });
}

int32_t _DIO_ReadInName(int32_t number, char* name) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  if (r < 0) {
    std::memset(name, 0, kNameSize);
    return 0;
  }
  std::memcpy(name, g_dio.Devices[r].InName[i], kNameSize);
  return 1;
}

int32_t _DIO_ReadOutName(int32_t number, char* name) {
  int32_t i = 0;
  const int32_t r = FindOutput(number, &i);
  if (r < 0) {
    std::memset(name, 0, kNameSize);
    return 0;
  }
  std::memcpy(name, g_dio.Devices[r].OutName[i], kNameSize);
  return 1;
}

int32_t _DIO_ReadInSets(int32_t number, int32_t* a, int32_t* b) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  if (r < 0)
    return 0;
  *a = g_dio.Devices[r].InSetA[i];
  *b = g_dio.Devices[r].InSetB[i];
  return 1;
}

int32_t _DIO_ReadNorm(int32_t number, uint8_t* norm) {
  int32_t i = 0;
  const int32_t r = FindInput(number, &i);
  if (r < 0)
    return 0;
  *norm = g_dio.Devices[r].InNorm[i];
  return 1;
}

int32_t _DIO_ReadLUTs(int32_t* in, int32_t* out) {
  std::memcpy(in, g_dio.InLUT, sizeof(g_dio.InLUT));
  std::memcpy(out, g_dio.OutLUT, sizeof(g_dio.OutLUT));
  return 1;
}

}  // extern "C"
