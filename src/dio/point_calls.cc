/*
 * Serves the point exports. Each call maps the global number to a record and local index, then
 * switches on the record's Kind. COM inputs and output writes are served from the image alone,
 * while a COM output read polls the port through DoCom. IP and OFF records go to the network point
 * calls, and any other kind fails with the no-data values.
 */
#include "dio/point_calls.h"

#include "dio/device_session.h"
#include "dio/dio_config.h"
#include "dio/dio_tables.h"
#include "dio/network.h"
#include "dio/serial.h"

namespace dio {
namespace {

// A read of output 0 checks the port first; a failed port or device fails
// the read without a poll step.
int32_t ReadOutCom(int32_t r, int32_t i, uint8_t* state, uint8_t* value) {
  const auto fail = [&] {
    *state = DIO_NODATA;
    *value = 1;
    return -1;
  };
  DioDevice& device = g_dio.Devices[r];
  // Only a read of output 0 checks the port, so a scan of a record's outputs checks it once.
  if (i == 0 && !CheckComPort(r))
    return fail();
  if (device.ssState != COM_OPEN || iDevOFF[r] == 1)
    return fail();
  // DoCom can mark the device failed, so iDevOFF is tested again before the image is read.
  DoCom(r, 1, 1, i / 2, i, 0);
  if (iDevOFF[r] == 1)
    return fail();
  *state = device.OutState[i];
  *value = device.OutValue[i];
  return 1;
}

}  // namespace

int32_t ReadIn(int32_t number, uint8_t* state, uint8_t* flag) {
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
}

int32_t ReadOut(int32_t number, uint8_t* state, uint8_t* value) {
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
}

int32_t WriteOut(int32_t number, uint8_t value) {
  int32_t i = 0;
  const int32_t r = FindOutput(number, &i);
  if (r < 0)
    return 0;
  // Only bit 0 of a relay reaches the module: any other value means on.
  const uint8_t on = value != 0 ? 1 : 0;
  DioDevice& device = g_dio.Devices[r];
  switch (device.Kind) {
    case DIO_KIND_COM:
      // A COM write only marks the image; a later read of the output goes through ReadOutCom,
      // which polls the port first.
      device.OutState[i] = DIO_VALID;
      device.OutValue[i] = on;
      return 1;
    case DIO_KIND_IP:
    case DIO_KIND_OFF:
      return WriteOutIp(r, i, on);
    default:
      return 0;
  }
}

}  // namespace dio
