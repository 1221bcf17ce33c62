// The inverse-temperature range of the Metropolis workers, calibrated on the
// model: the uphill flip deltas (> 1e-12) of up to 4096 variables at a random
// assignment give a typical value (their median) and a small one (their
// least, but not below a ten-thousandth of the median). At the range's
// start the typical uphill move is accepted with probability p_init, at its
// end the small one with p_final.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "delta_model.hpp"
#include "search_random.hpp"
#include "search_values.hpp"

namespace zelk::search {

// Sets lo and hi where they are not positive (p_init and p_final: 0.8 and
// 0.001 when not positive); a range whose start lies above its end gets the
// end 10 x the start. No usable delta counts as typical = small = 1.
template <class C, class E>
void calibrate_betas(const BasicDeltaModel<C, E>& m, double& lo, double& hi, double p_init = 0.0,
                     double p_final = 0.0) {
  const uint32_t n = m.var_count_;
  Bits x(word_count_of(n), 0);
  for (uint32_t v = 0; v < n; ++v) {
    if (thread_rng_below(2) != 0) toggle_bit(x.data(), v);
  }
  const uint32_t samples = std::min<uint32_t>(n, 4096);
  std::vector<double> kept;
  kept.reserve(samples);
  for (uint32_t j = 0; j < samples; ++j) {
    const uint32_t b = n <= 4096 ? j : thread_rng_below(n);
    const double d = to_double(flip_delta_at(m, x.data(), b));
    if (d > 1e-12) kept.push_back(d);
  }
  double typical = 1.0, small = 1.0;
  if (!kept.empty()) {
    std::sort(kept.begin(), kept.end());
    typical = kept[kept.size() / 2];
    small = std::max(typical / 10000.0, kept.front());
    if (!(small > 0.0)) small = typical;
  }
  if (!(p_init > 0.0)) p_init = 0.8;
  if (!(p_final > 0.0)) p_final = 0.001;
  if (lo <= 0.0) lo = -std::log(p_init) / typical;
  if (hi <= 0.0) hi = -std::log(p_final) / small;
  if (lo > hi) hi = 10.0 * lo;
}

}  // namespace zelk::search
