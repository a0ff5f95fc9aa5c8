#pragma once
// Sixteen bytes compared at once through the compiler's vector types (SSE2 on x86-64, NEON
// on arm64), for scans that skip long runs of ordinary text.
#include <bit>
#include <cstdint>
#include <cstring>

namespace nuvemo::base {

using Bytes16 = uint8_t __attribute__((vector_size(16)));

inline Bytes16 load16(const char* p) {
  Bytes16 b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

// Whether any lane of a comparison result is set.
template <class Mask>
inline bool anyLane(Mask m) {
  static_assert(sizeof(Mask) == 16);
  uint64_t half[2];
  std::memcpy(half, &m, sizeof half);
  return (half[0] | half[1]) != 0;
}

// The index of the first set lane of a comparison result, 16 when none is set.
template <class Mask>
inline int firstLane(Mask m) {
  static_assert(sizeof(Mask) == 16);
  uint64_t half[2];
  std::memcpy(half, &m, sizeof half);
  for (int k = 0; k < 2; ++k) {
    if (half[k] == 0) continue;
    int bits = std::endian::native == std::endian::little ? std::countr_zero(half[k]) : std::countl_zero(half[k]);
    return 8 * k + bits / 8;
  }
  return 16;
}

}  // namespace nuvemo::base
