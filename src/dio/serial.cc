#include "dio/serial.h"

#include <algorithm>

#include "dio/dio_config.h"
#include "dio/dio_tables.h"

namespace dio {

namespace {

constexpr int kInputsPerModule = 9;
constexpr int kOutputsPerModule = 2;
constexpr size_t kReadBufferSize = 128;
constexpr uint8_t kReplyStart = 0x02;
constexpr uint8_t kReplyEnd = 0x03;
constexpr size_t kReplySize = 4;

platform::SerialSettings ModuleLineSettings() {
  platform::SerialSettings s;
  s.baud_rate = 19200;
  s.byte_size = 8;
  s.parity = platform::SerialParity::kNone;
  s.stop_bits = platform::SerialStopBits::kOne;
  s.cts_flow = false;
  s.xon_xoff = false;
  s.dtr_on = true;
  s.rts_on = true;
  return s;
}

void MarkModule(DioDevice& device, int32_t module, uint8_t state) {
  for (int k = 0; k < kInputsPerModule; ++k)
    device.InState[kInputsPerModule * module + k] = state;
  for (int k = 0; k < kOutputsPerModule; ++k)
    device.OutState[kOutputsPerModule * module + k] = state;
}

// A relay bit is the written value while the output is valid, else 1.
uint8_t RelayBit(const DioDevice& device, int32_t output) {
  if (device.OutState[output] != DIO_VALID)
    return 1;
  return device.OutValue[output] != 0 ? 1 : 0;
}

void TakeReply(int32_t record, const uint8_t* bytes, size_t n) {
  DioDevice& device = g_dio.Devices[record];
  uiCMDOLD[record][kCmdRequest1] = 0;
  const uint32_t pending = uiCMDOLD[record][kCmdModule];
  // A reply names no module; it belongs to the pending command, whose module
  // came from a valid output index.
  const int32_t p = static_cast<int32_t>(std::min<uint32_t>(pending, kMaxModules - 1));
  if (n == kReplySize && bytes[0] == kReplyStart && bytes[3] == kReplyEnd) {
    iDevOFF[record] = 0;
    for (int k = 0; k < kInputsPerModule; ++k) {
      const uint8_t level = k < 8 ? (bytes[1] >> k) & 1 : bytes[2] & 1;
      const int i = kInputsPerModule * p + k;
      device.InState[i] = DIO_VALID;
      if ((device.InCounter[i] & 1) != level)
        device.InCounter[i] = static_cast<uint8_t>(device.InCounter[i] + 1);
    }
    for (int k = 0; k < kOutputsPerModule; ++k)
      device.OutState[kOutputsPerModule * p + k] = DIO_VALID;
  } else {
    iDevOFF[record] = 1;
    MarkModule(device, p, DIO_NODATA);
  }
}

}  // namespace

uint8_t DioComCommand(int32_t module, uint8_t rele1, uint8_t rele2) {
  return static_cast<uint8_t>(0x40 | ((module << 2) & 0x0C) | ((rele2 & 1) << 1) | (rele1 & 1));
}

int32_t OpenCom(int32_t record, int32_t port) {
  // Let go of a port still held first: the open is exclusive.
  hCom[record].reset();
  hCom[record] = platform::SerialPort::Open(platform::ComPortDevicePath(port));
  platform::SerialPort* handle = hCom[record].get();
  if (!handle)
    return COM_CLOSED;
  dcbCom[record] = ModuleLineSettings();
  if (!handle->SetState(dcbCom[record]))
    return COM_CLOSED;
  // The driver sizes its own queues, and nothing waits on port events: the
  // poll asks for the count of received bytes.
  ctoCom[record] = platform::SerialTimeouts();
  ctoCom[record].read_interval_ms = 100;
  handle->SetTimeouts(ctoCom[record]);
  handle->PurgeOutput();
  handle->PurgeInput();
  return COM_OPEN;
}

int32_t DoCom(int32_t record,
              int32_t request1,
              int32_t request2,
              int32_t module,
              int32_t output,
              uint8_t value) {
  if (request1 != 1 || request2 != 1 || module != ModuleCur[record] - 1 || output % 2 != 0)
    return DOCOM_SKIP;
  platform::SerialPort* port = hCom[record].get();
  DioDevice& device = g_dio.Devices[record];

  // A count that cannot be read counts as a silent poll; the port check on
  // output 0 finds a port that has gone.
  uint32_t queued = 0;
  if (!port || !port->QueuedInput(&queued))
    queued = 0;

  if (queued > 0) {
    Count0[record] = 0;
    uint8_t buffer[kReadBufferSize];
    const size_t n = port->Read(buffer, std::min<size_t>(queued, sizeof(buffer)));
    if (uiCMDOLD[record][kCmdRequest1] != 0)
      TakeReply(record, buffer, n);
    // Bytes without a pending command are stray and dropped.
    if (++ModuleCur[record] > ModuleCnt[record])
      ModuleCur[record] = 1;
    return DOCOM_REPLY;
  }

  if (++Count0[record] > kSilentPollLimit) {
    Count0[record] = 0;
    MarkModule(device, module, DIO_NODATA);
    iDevOFF[record] = 1;
    return DOCOM_TIMEOUT;
  }

  const int32_t first = kOutputsPerModule * module;
  const uint8_t command =
      DioComCommand(module, RelayBit(device, first), RelayBit(device, first + 1));
  if (port)
    port->Write(&command, 1);
  // A lost or partial write still counts as sent; the silence count covers it.
  uiCMDNEW[record][kCmdRequest1] = static_cast<uint32_t>(request1);
  uiCMDNEW[record][kCmdRequest2] = static_cast<uint32_t>(request2);
  uiCMDNEW[record][kCmdModule] = static_cast<uint32_t>(module);
  uiCMDNEW[record][kCmdOutput] = static_cast<uint32_t>(output);
  uiCMDNEW[record][kCmdValue] = value;
  std::copy(std::begin(uiCMDNEW[record]), std::end(uiCMDNEW[record]), uiCMDOLD[record]);
  return DOCOM_SENT;
}

int32_t CloseCom(int32_t record) {
  hCom[record].reset();
  g_dio.Devices[record].ssState = COM_CLOSED;
  return 1;
}

int32_t CloseComAll() {
  for (int32_t r = 0; r < kMaxDevices; ++r)
    CloseCom(r);
  return 1;
}

}  // namespace dio
