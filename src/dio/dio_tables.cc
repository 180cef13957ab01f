/*
 * Defines the library's process-wide tables, all zero-initialised as statics, plus the one helper
 * that resets a slot. The network-slot tables are atomics because the host's calls and the device
 * threads both touch them.
 */
#include "dio/dio_tables.h"

namespace dio {

std::atomic<int32_t> iComDevs{0};
std::atomic<int32_t> iIpDevs{0};

std::unique_ptr<platform::SerialPort> hCom[kMaxDevices];
platform::SerialSettings dcbCom[kMaxDevices];
platform::SerialTimeouts ctoCom[kMaxDevices];
int32_t ModuleCur[kMaxDevices];
int32_t ModuleCnt[kMaxDevices];
uint32_t uiCMDOLD[kMaxDevices][kCmdWords];
uint32_t uiCMDNEW[kMaxDevices][kCmdWords];
int32_t Count0[kMaxDevices];
int32_t iDevOFF[kMaxDevices];

std::atomic<uint8_t> bIpOn[kMaxIpSlots];
std::atomic<uint8_t> bReqIn[kMaxIpSlots];
std::atomic<uint8_t> bReqRel[kMaxIpSlots];
std::atomic<RelQueueItem> RelQueue[kRelQueueEntries][kMaxIpSlots];
std::atomic<int32_t> iIpTries[kMaxIpSlots];

std::unique_ptr<DeviceThread, DeviceThreadDeleter> ThDio[kMaxIpSlots];

void ClearSlotRequests(int32_t slot) {
  bIpOn[slot] = 0;
  bReqIn[slot] = 0;
  bReqRel[slot] = 0;
  // Every one of the five queue entries of this slot is set to 0, the empty marker.
  for (auto& entry : RelQueue)
    entry[slot] = 0;
}

}  // namespace dio
