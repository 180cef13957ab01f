/*
 * Copies with SSE2 streaming stores when the build has SSE2, else with one memcpy: memcpy up to
 * the destination's first 16-byte boundary, then whole 64-byte lines streamed, then memcpy of the
 * rest, which is under 64 bytes.
 */
#include "server/picture_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rpc {

void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t size) {
#if defined(__SSE2__)
  constexpr size_t kLine = 64;
  // Bytes up to the next 16-byte boundary, because streaming stores need an aligned address: a dst
  // whose low four bits are 9 gives (16 - 9) & 15 = 7, and an aligned dst gives 0.
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  if (head > size)
    head = size;
  std::memcpy(dst, src, head);
  dst += head;
  src += head;
  size -= head;
  const size_t lines = size / kLine;
  for (size_t i = 0; i < lines; ++i, dst += kLine, src += kLine) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  // The reply that follows must not overtake the picture.
  _mm_sfence();
  std::memcpy(dst, src, size - lines * kLine);
#else
  std::memcpy(dst, src, size);
#endif
}

}  // namespace rpc
