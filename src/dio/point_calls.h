// The point calls by global number (_DIO_ReadIn, _DIO_ReadOut, _DIO_WriteOut):
// each finds the record of the number and hands the call to the serial side
// (COM records, served on the host's thread) or to the network side
// (network.h). Host thread only; results as the exports give them.
#ifndef DIO_POINT_CALLS_H_
#define DIO_POINT_CALLS_H_

#include <cstdint>

namespace dio {

int32_t ReadIn(int32_t number, uint8_t* state, uint8_t* flag);
// Runs at most one step of the serial exchange for a COM output.
int32_t ReadOut(int32_t number, uint8_t* state, uint8_t* value);
// Any value other than 0 counts as 1.
int32_t WriteOut(int32_t number, uint8_t value);

}  // namespace dio

#endif  // DIO_POINT_CALLS_H_
