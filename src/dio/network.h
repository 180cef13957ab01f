// The network half as the exports see it: the connection of the network
// slots (device threads and clients), and the point calls on network records
// (DIO_KIND_IP and DIO_KIND_OFF), which only read the image, raise requests
// for the slot's thread and queue relay commands.
#ifndef DIO_NETWORK_H_
#define DIO_NETWORK_H_

#include <cstdint>

namespace dio {

// --- Connection (network.cc) ---------------------------------------------
// None of these throws.

// Creates and starts the device thread of `slot` (ThDIO1..ThDIO8) and keeps
// it in ThDio[slot]. The thread starts polling at once.
void StartSlotThread(int32_t slot);

// Connects `slot` to its `record` and presents the password. Returns the
// slot's two bits of the _DIO_Open mask: 3 connected, 1 the connection
// failed, 0 the record is not DIO_KIND_IP (then nothing is tried). Leaves
// bIpOn[slot] 1 when connected, else 0.
int32_t OpenSlot(int32_t slot, int32_t record);

// Stops the slot's thread and waits for it, then disconnects and frees the
// slot's client. Afterwards no thread and no connection of the slot remain.
// Does nothing for a slot without thread and client.
void CloseSlot(int32_t slot);

// --- Point calls on network records (network_points.cc) ------------------
// `record` is a DIO_KIND_IP or DIO_KIND_OFF record and `local` its local
// point index; results as the exports give them.

int32_t ReadInIp(int32_t record, int32_t local, uint8_t* state, uint8_t* flag);
int32_t ReadOutIp(int32_t record, int32_t local, uint8_t* state, uint8_t* value);
// `value` is 0 or 1.
int32_t WriteOutIp(int32_t record, int32_t local, uint8_t value);

}  // namespace dio

#endif  // DIO_NETWORK_H_
