// The round schedule of both CPU engines: round k runs slices of 2^e base
// times, e = k - m(m - 1) / 2 with m the least integer where m(m + 1) / 2 >=
// k + 1, so the exponents run 0; 0, 1; 0, 1, 2; ... (capped at 63).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelk::search {

inline uint32_t round_slice_exponent(uint64_t k) {
  const auto m = static_cast<uint64_t>(std::ceil((std::sqrt(8.0 * (double(k) + 1.0) + 1.0) - 1.0) / 2.0));
  const uint32_t e = static_cast<uint32_t>(k) - static_cast<uint32_t>(m * (m - 1) / 2);
  return std::min<uint32_t>(e, 63);
}

// Seconds of round k's slices.
inline double slice_length(double base_time, uint64_t k) {
  return base_time * std::ldexp(1.0, static_cast<int>(round_slice_exponent(k)));
}

}  // namespace zelk::search
