// The device file image: DioConfig is byte for byte what "Configs/DIO.cfg"
// holds (little-endian, no padding); the live state of every point is kept
// in the same image.
#ifndef DIO_DIO_CONFIG_H_
#define DIO_DIO_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestro/dio.h"

namespace dio {

constexpr int kMaxDevices = 16;
constexpr int kMaxIpSlots = 8;
constexpr int kMaxInputs = 36;     // per record
constexpr int kMaxOutputs = 8;     // per record
constexpr int kMaxInTotal = 576;   // entries of InLUT
constexpr int kMaxOutTotal = 128;  // entries of OutLUT
constexpr int kNameSize = 128;
constexpr int kAddressTableSize = 512;
constexpr int kMinModules = 1;
constexpr int kMaxModules = 4;

struct DioDevice {
  int32_t Kind;     // DIO_KIND_*
  uint32_t IpAddr;  // first octet of the dotted form in bits 24..31
  uint8_t IpTag[12];
  uint8_t reserved1[28];
  int32_t ComPort;
  int32_t InFirst;
  int32_t OutFirst;
  uint8_t reserved2[4];
  int32_t Modules;
  int32_t InCount;
  int32_t OutCount;
  uint8_t reserved3[68];
  // Live state: starts from the file's bytes and is then the library's own.
  int32_t ssState;  // DioComState
  uint8_t InState[kMaxInputs];
  uint8_t OutState[kMaxOutputs];
  uint8_t InCounter[kMaxInputs];
  uint8_t OutValue[kMaxOutputs];
  // Configuration passed through to the host.
  char InName[kMaxInputs][kNameSize];
  char OutName[kMaxOutputs][kNameSize];
  int32_t InSetA[kMaxInputs];
  int32_t InSetB[kMaxInputs];
  uint8_t InNorm[kMaxInputs];
};

struct DioConfig {
  int32_t DevCount;
  int32_t InBase;
  int32_t OutBase;
  int32_t InTotal;
  int32_t OutTotal;
  int32_t InLUT[kMaxInTotal];
  int32_t OutLUT[kMaxOutTotal];
  DioDevice Devices[kMaxDevices];
};

// The image is read straight from the file, so its layout is the file format.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the device file is little-endian");
static_assert(sizeof(DioDevice) == 6192);
static_assert(offsetof(DioDevice, Kind) == 0);
static_assert(offsetof(DioDevice, IpAddr) == 4);
static_assert(offsetof(DioDevice, IpTag) == 8);
static_assert(offsetof(DioDevice, reserved1) == 20);
static_assert(offsetof(DioDevice, ComPort) == 48);
static_assert(offsetof(DioDevice, InFirst) == 52);
static_assert(offsetof(DioDevice, OutFirst) == 56);
static_assert(offsetof(DioDevice, reserved2) == 60);
static_assert(offsetof(DioDevice, Modules) == 64);
static_assert(offsetof(DioDevice, InCount) == 68);
static_assert(offsetof(DioDevice, OutCount) == 72);
static_assert(offsetof(DioDevice, reserved3) == 76);
static_assert(offsetof(DioDevice, ssState) == 144);
static_assert(offsetof(DioDevice, InState) == 148);
static_assert(offsetof(DioDevice, OutState) == 184);
static_assert(offsetof(DioDevice, InCounter) == 192);
static_assert(offsetof(DioDevice, OutValue) == 228);
static_assert(offsetof(DioDevice, InName) == 236);
static_assert(offsetof(DioDevice, OutName) == 4844);
static_assert(offsetof(DioDevice, InSetA) == 5868);
static_assert(offsetof(DioDevice, InSetB) == 6012);
static_assert(offsetof(DioDevice, InNorm) == 6156);
static_assert(sizeof(DioConfig) == 101908);
static_assert(offsetof(DioConfig, DevCount) == 0);
static_assert(offsetof(DioConfig, InBase) == 4);
static_assert(offsetof(DioConfig, OutBase) == 8);
static_assert(offsetof(DioConfig, InTotal) == 12);
static_assert(offsetof(DioConfig, OutTotal) == 16);
static_assert(offsetof(DioConfig, InLUT) == 20);
static_assert(offsetof(DioConfig, OutLUT) == 2324);
static_assert(offsetof(DioConfig, Devices) == 2836);

// The process-wide image. Device threads write the live fields of their own
// network records while the host reads them: access those through
// SharedLoad / SharedStore (dio_tables.h).
extern DioConfig g_dio;

// "Configs/DIO.cfg" in the directory of the host executable; empty when the
// executable's path cannot be found.
std::string DioConfigPath();

// Fills g_dio from the file at `path` (zeros first). Returns DevCount, or -1
// when the file cannot be opened for reading and writing; the image then
// stays all zeros.
int32_t LoadDioConfig(const std::string& path);
int32_t LoadDioConfig();

// True when nothing in g_dio would make a lookup or a poll index a table
// beyond its size (see _DIO_Init).
bool WithinLimits(const DioConfig& config);

// Record index owning a global input (output) number, with the local index
// in *local; -1 for an unknown number (then *local is not written).
int32_t FindInput(int32_t number, int32_t* local);
int32_t FindOutput(int32_t number, int32_t* local);

// Dotted decimal text of an IPv4 address, first octet from bits 24..31.
std::string DottedAddress(uint32_t address);

// --- Read-back of the image (the exports of the same names) --------------
// Results as the exports give them: 1, or 0 for a record index outside
// 0..15 or an unknown number.

int32_t ReadState(int32_t record, int32_t* state);
int32_t GetIns(int32_t* total, int32_t* base);
int32_t GetOuts(int32_t* total, int32_t* base);
// An unknown number gives kNameSize zero bytes.
int32_t ReadInName(int32_t number, char* name);
int32_t ReadOutName(int32_t number, char* name);
int32_t ReadInSets(int32_t number, int32_t* a, int32_t* b);
int32_t ReadNorm(int32_t number, uint8_t* norm);
// The whole number tables: kMaxInTotal and kMaxOutTotal entries.
int32_t ReadLUTs(int32_t* in, int32_t* out);

}  // namespace dio

#endif  // DIO_DIO_CONFIG_H_
