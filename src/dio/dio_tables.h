// Process-wide tables of the DIO library. All are zero when the library is
// loaded. "Record" tables are indexed by record index 0..15, "slot" tables by
// network slot 0..7; slot s serves record iComDevs + s.
//
// The host's calls and the device threads meet only here. Every element they
// share is a std::atomic, and the live point fields of the image that the
// threads write go through SharedLoad / SharedStore; no group of elements
// changes atomically. The COM tables belong to the host's thread alone.
#ifndef DIO_DIO_TABLES_H_
#define DIO_DIO_TABLES_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "dio/dio_config.h"
#include "platform/serial_port.h"

namespace dio {

// Counts of the loaded file, written by _DIO_Init while no thread runs.
extern std::atomic<int32_t> iComDevs;
extern std::atomic<int32_t> iIpDevs;

// --- Serial side (host thread only) -------------------------------------

// Open port of a COM record, or none (closed, or the open failed).
extern std::unique_ptr<platform::SerialPort> hCom[kMaxDevices];
// Settings and time-outs that OpenCom applied; the port check re-applies
// dcbCom.
extern platform::SerialSettings dcbCom[kMaxDevices];
extern platform::SerialTimeouts ctoCom[kMaxDevices];
// 1-based module whose turn it is, and the record's module count.
extern int32_t ModuleCur[kMaxDevices];
extern int32_t ModuleCnt[kMaxDevices];

// Command record of a COM port: the last command sent (uiCMDOLD) and the one
// being built (uiCMDNEW).
enum CommandWord {
  kCmdRequest1 = 0,  // non-zero in uiCMDOLD: a reply is pending
  kCmdRequest2 = 1,
  kCmdModule = 2,  // module the command addressed
  kCmdOutput = 3,  // local output passed to DoCom
  kCmdValue = 4,   // value byte passed to DoCom
  kCmdWords = 8
};
extern uint32_t uiCMDOLD[kMaxDevices][kCmdWords];
extern uint32_t uiCMDNEW[kMaxDevices][kCmdWords];
// Polls in a row that found no received byte.
extern int32_t Count0[kMaxDevices];
// 1 while the COM device counts as failed.
extern int32_t iDevOFF[kMaxDevices];

// --- Network slots (shared with the device threads) ---------------------

constexpr int kRelQueueEntries = 5;

// A queued relay command: bits 4..7 the relay number (local output + 1),
// bits 0..3 the value. Never 0, so 0 marks an empty entry.
using RelQueueItem = uint32_t;

inline RelQueueItem MakeRelQueueItem(int32_t local_output, uint8_t value) {
  return ((static_cast<uint32_t>(local_output + 1) << 4) & 0xF0u) | (value & 0x0Fu);
}

// 1 while the slot's device is connected and its password accepted.
extern std::atomic<uint8_t> bIpOn[kMaxIpSlots];
// 1 = the host asked for a fresh reading of the slot's inputs (relays).
extern std::atomic<uint8_t> bReqIn[kMaxIpSlots];
extern std::atomic<uint8_t> bReqRel[kMaxIpSlots];
// Pending relay commands: entry k of slot s is RelQueue[k][s].
extern std::atomic<RelQueueItem> RelQueue[kRelQueueEntries][kMaxIpSlots];
// Connection attempts of the slot; its thread reconnects only above 0.
extern std::atomic<int32_t> iIpTries[kMaxIpSlots];

// The slot's device thread (ThDIO1..ThDIO8), or none. Only the host's thread
// touches this table. The class and its deleter belong to the network layer
// (network.cc), which also keeps the slots' network clients (IdClient).
class DeviceThread;
struct DeviceThreadDeleter {
  void operator()(DeviceThread* thread) const;
};
extern std::unique_ptr<DeviceThread, DeviceThreadDeleter> ThDio[kMaxIpSlots];

// Slot of a network record, or -1 when the record lies outside the slots
// (a file whose record order is broken).
inline int32_t SlotOfRecord(int32_t record) {
  const int32_t slot = record - iComDevs.load();
  return slot >= 0 && slot < kMaxIpSlots ? slot : -1;
}

// The flag _DIO_ReadIn reports: the change counter, plus one for an input
// whose normal level is 0, so that its lowest bit is the inverted level.
inline uint8_t InputFlag(uint8_t counter, uint8_t norm) {
  return norm == 0 ? static_cast<uint8_t>(counter + 1) : counter;
}

// Clears the connection flag, both requests and the relay queue of a slot.
void ClearSlotRequests(int32_t slot);

// Whole-element atomic access to the live bytes and words of the image.
template <typename T>
inline T SharedLoad(const T& element) {
  return __atomic_load_n(&element, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline void SharedStore(T& element, V value) {
  __atomic_store_n(&element, static_cast<T>(value), __ATOMIC_RELAXED);
}

}  // namespace dio

#endif  // DIO_DIO_TABLES_H_
