// x86 row kernels shared between the SIMD tables.
#ifndef COLOUR_ROWS_X86_H_
#define COLOUR_ROWS_X86_H_

#include <cstddef>
#include <cstdint>

namespace colour {

void PackYuy2RowSse2(const uint8_t* y,
                     const uint8_t* u,
                     const uint8_t* v,
                     uint8_t* dst,
                     ptrdiff_t pairs);
void PackNv12RowSse2(const uint8_t* y, const uint8_t* uv, uint8_t* dst, ptrdiff_t pairs);

}  // namespace colour

#endif  // COLOUR_ROWS_X86_H_
