// Byte-shuffle masks that spread 16 pixels held as separate bytes over the
// three 16-byte blocks of their 3-byte layout. An entry of 0x80 yields zero.
#ifndef COLOUR_SHUFFLES_H_
#define COLOUR_SHUFFLES_H_

#include <cstdint>

namespace colour {

// mask[j][c]: takes channel c's bytes into block j. Pixel p of a channel is
// at byte p, or with even_odd at byte p / 2 for even p and 8 + p / 2 for odd
// p (even pixels in the low half, odd ones in the high half).
struct Interleave3Masks {
  alignas(16) uint8_t mask[3][3][16];
};

// mask[j]: one grey byte into all three channels of block j.
struct TripleMasks {
  alignas(16) uint8_t mask[3][16];
};

constexpr Interleave3Masks MakeInterleave3(bool even_odd) {
  Interleave3Masks m{};
  for (int j = 0; j < 3; ++j) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 16; ++k) {
        const int at = 16 * j + k;
        const int p = at / 3;
        const int byte = even_odd ? (p % 2 == 0 ? p / 2 : 8 + p / 2) : p;
        m.mask[j][c][k] = static_cast<uint8_t>(at % 3 == c ? byte : 0x80);
      }
    }
  }
  return m;
}

constexpr TripleMasks MakeTriple() {
  TripleMasks m{};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 16; ++k) {
      m.mask[j][k] = static_cast<uint8_t>((16 * j + k) / 3);
    }
  }
  return m;
}

inline constexpr Interleave3Masks kInterleave3EvenOdd = MakeInterleave3(true);
inline constexpr TripleMasks kTriple = MakeTriple();

}  // namespace colour

#endif  // COLOUR_SHUFFLES_H_
