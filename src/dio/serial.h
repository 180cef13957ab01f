// The serial modules: a COM record is one port with a chain of one to four
// modules, each with nine inputs and two relays. The host drives the
// exchange: every poll step runs inside _DIO_ReadOut on the host's thread.
#ifndef DIO_SERIAL_H_
#define DIO_SERIAL_H_

#include <cstdint>

namespace dio {

// Results of DoCom.
enum DoComResult {
  DOCOM_SKIP = 0,    // not this module's turn, or an odd output: nothing done
  DOCOM_SENT = 1,    // a command went out
  DOCOM_REPLY = 2,   // received bytes were taken in; the turn passed on
  DOCOM_TIMEOUT = 3  // the 13th silent poll in a row: the module failed
};

// Silent polls in a row that a module is allowed before it counts as failed.
constexpr int32_t kSilentPollLimit = 12;

// Opens port `port` for `record` and configures it (19200 8N1, no flow
// control, DTR and RTS on, queues purged); the port is kept in hCom[record]
// and its settings in dcbCom[record]. Returns COM_OPEN or COM_CLOSED. A port
// that refuses its settings stays in hCom.
int32_t OpenCom(int32_t record, int32_t port);

// One poll step of COM record `record` for local output `output` of module
// `module`; acts only for request1 == request2 == 1, the module whose turn
// it is and an even output.
int32_t DoCom(int32_t record,
              int32_t request1,
              int32_t request2,
              int32_t module,
              int32_t output,
              uint8_t value);

// Closes the record's port; ssState becomes COM_CLOSED. Returns 1.
int32_t CloseCom(int32_t record);
// Closes the ports of all 16 records; every ssState becomes COM_CLOSED.
int32_t CloseComAll();

// The command byte: 0x40, the module number in bits 2..3, RELE2 in bit 1 and
// RELE1 in bit 0.
uint8_t DioComCommand(int32_t module, uint8_t rele1, uint8_t rele2);

}  // namespace dio

#endif  // DIO_SERIAL_H_
