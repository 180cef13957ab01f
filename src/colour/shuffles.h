// Byte-shuffle masks that spread 16 pixels held as separate bytes over the
// three 16-byte blocks of their 3-byte layout. An entry of 0x80 yields zero.
#ifndef COLOUR_SHUFFLES_H_
#define COLOUR_SHUFFLES_H_

#include <cstdint>

namespace colour {

// mask[j][c]: takes channel c's bytes into block j.
struct Interleave3Masks {
  alignas(16) uint8_t mask[3][3][16];
};

// mask[j]: one grey byte into all three channels of block j.
struct TripleMasks {
  alignas(16) uint8_t mask[3][16];
};

constexpr Interleave3Masks MakeInterleave3() {
  Interleave3Masks m{};
  for (int j = 0; j < 3; ++j) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 16; ++k) {
        const int at = 16 * j + k;
        m.mask[j][c][k] = static_cast<uint8_t>(at % 3 == c ? at / 3 : 0x80);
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

inline constexpr Interleave3Masks kInterleave3 = MakeInterleave3();
inline constexpr TripleMasks kTriple = MakeTriple();

}  // namespace colour

#endif  // COLOUR_SHUFFLES_H_
