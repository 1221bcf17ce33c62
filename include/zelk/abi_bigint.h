// Integer records that cross the exported C functions of the core library.
#pragma once
#include <stdint.h>

namespace zelk {

// An arbitrary-precision integer: sign (negative, 0 for zero, positive), the
// number of 64-bit magnitude limbs and a malloc-allocated limb array, least
// significant limb first. A callee filling an out-record frees its old limbs
// first; the receiver frees the limbs it gets.
struct abi_bigint {
  int32_t sign;
  uint32_t limb_count;
  uint64_t* limbs;
};
static_assert(sizeof(abi_bigint) == 16, "abi_bigint is a 16-byte record");

// A 128-bit integer passed by value as two 64-bit words.
struct flat_int128_t {
  uint64_t lo;
  uint64_t hi;
};

}  // namespace zelk
