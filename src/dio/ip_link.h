// Connection of the network modules: the client of each IP slot, the
// password handshake and the connect routines OpenIP (for _DIO_Open),
// ReOpenIP and ReOpenIP2 (the two reconnect stages of a device thread) and
// CloseIP (for _DIO_Close).
//
// IdClient[s] is used by one thread at a time: by the host's thread inside
// _DIO_Open before the slot's thread may reconnect (it waits for iIpTries[s]
// to rise, which OpenIP does last) and inside _DIO_Close after the slot's
// thread has ended; by the slot's thread otherwise.
#ifndef DIO_IP_LINK_H_
#define DIO_IP_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dio/dio_config.h"
#include "platform/tcp_client.h"

namespace dio {

constexpr uint16_t kModulePort = 5025;
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kReadTimeoutMs = 2000;

// The slot's network client, or none (kMaxIpSlots entries). A client stays
// after a failed connect until the next connect routine or CloseIP deletes
// it. The table itself is never destroyed, so that a device thread that a
// process exit stops late never finds it gone.
extern std::unique_ptr<platform::TcpClient>* const IdClient;

// A pause of the given milliseconds. A device thread passes one that raises
// when the thread is asked to stop, which ends the routine early.
using Pause = std::function<void(uint32_t ms)>;

// The device passwords in the order they are tried: KESTRO_PASSWORD_1, then
// KESTRO_PASSWORD_2. A variable that is missing, empty or holds a control
// character (which would break the command line) is left out.
std::vector<std::string> DevicePasswords();

// Connect routines: 1 when the slot is connected and a password was
// accepted (bIpOn[slot] is then 1), else 0. An error of the connection
// during the handshake propagates to the caller, with bIpOn[slot] 0 and
// iIpTries[slot] not counted.
int32_t OpenIP(int32_t slot, int32_t record);
int32_t ReOpenIP(int32_t slot, int32_t record, const Pause& pause);
int32_t ReOpenIP2(int32_t slot, int32_t record, const Pause& pause);

// Disconnects the slot and deletes its client; returns 1.
int32_t CloseIP(int32_t slot);

}  // namespace dio

#endif  // DIO_IP_LINK_H_
