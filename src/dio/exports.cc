// The fourteen exports: each runs its body inside a guard, so that no
// exception leaves the library. The host calls them from one thread at a
// time.
#include "dio/device_session.h"
#include "dio/dio_config.h"
#include "dio/point_calls.h"
#include "kestro/dio.h"

namespace {

// Turns any exception from the body into the export's own failure value; noexcept keeps anything
// from crossing the C boundary.
template <typename F>
int32_t Guard(int32_t on_failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

}  // namespace

extern "C" {

int32_t _DIO_Init(uint8_t* table) {
  // The failure value -1 matches what an init failure reports.
  return Guard(-1, [&] { return dio::InitDevices(table); });
}

int32_t _DIO_Open(void) {
  // 0 is the empty connection mask, as if no slot had connected.
  return Guard(0, [] { return dio::OpenDevices(); });
}

int32_t _DIO_Close(void) {
  // Close reports 1 even when its body throws, the same value CloseIP always returns.
  return Guard(1, [] { return dio::CloseDevices(); });
}

int32_t _DIO_State(int32_t record, int32_t* state) {
  return Guard(0, [&] { return dio::ReadState(record, state); });
}

int32_t _DIO_GetIns(int32_t* total, int32_t* base) {
  return Guard(0, [&] { return dio::GetIns(total, base); });
}

int32_t _DIO_GetOuts(int32_t* total, int32_t* base) {
  return Guard(0, [&] { return dio::GetOuts(total, base); });
}

int32_t _DIO_ReadIn(int32_t number, uint8_t* state, uint8_t* flag) {
  return Guard(0, [&] { return dio::ReadIn(number, state, flag); });
}

int32_t _DIO_ReadOut(int32_t number, uint8_t* state, uint8_t* value) {
  // -1 here matches the -1 that ReadOutCom gives for a failed port or device; an unknown number
  // reports 0 instead.
  return Guard(-1, [&] { return dio::ReadOut(number, state, value); });
}

int32_t _DIO_WriteOut(int32_t number, uint8_t value) {
  return Guard(0, [&] { return dio::WriteOut(number, value); });
}

int32_t _DIO_ReadInName(int32_t number, char* name) {
  return Guard(0, [&] { return dio::ReadInName(number, name); });
}

int32_t _DIO_ReadOutName(int32_t number, char* name) {
  return Guard(0, [&] { return dio::ReadOutName(number, name); });
}

int32_t _DIO_ReadInSets(int32_t number, int32_t* a, int32_t* b) {
  return Guard(0, [&] { return dio::ReadInSets(number, a, b); });
}

int32_t _DIO_ReadNorm(int32_t number, uint8_t* norm) {
  return Guard(0, [&] { return dio::ReadNorm(number, norm); });
}

int32_t _DIO_ReadLUTs(int32_t* in, int32_t* out) {
  return Guard(0, [&] { return dio::ReadLUTs(in, out); });
}

}  // extern "C"
