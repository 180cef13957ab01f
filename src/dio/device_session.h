// The devices' session: loading the device file (_DIO_Init), opening the COM
// ports and connecting the network modules (_DIO_Open), closing them again
// (_DIO_Close), and the COM port check that the point calls run. Host thread
// only; results as the exports give them (include/kestro/dio.h).
#ifndef DIO_DEVICE_SESSION_H_
#define DIO_DEVICE_SESSION_H_

#include <cstdint>

namespace dio {

// Closes what is open, loads "Configs/DIO.cfg", resets the live state of the
// devices in use and fills the 512-byte address table. Returns the device
// count, or -1 for a file that cannot be used.
int32_t InitDevices(uint8_t* table);

// Opens the COM ports, starts the network slots' threads and connects their
// modules; closes everything first when the devices are already open.
// Returns the connection mask.
int32_t OpenDevices();

// Stops the network threads, disconnects the modules and closes every COM
// port. Returns 1.
int32_t CloseDevices();

// The port check of COM record `record`: re-applying the port's settings
// fails when the device has gone or refuses them; one close and reopen is
// the repair. True when the port is open afterwards; otherwise the record
// counts as failed (COM_FAILED, iDevOFF 1).
bool CheckComPort(int32_t record);

}  // namespace dio

#endif  // DIO_DEVICE_SESSION_H_
