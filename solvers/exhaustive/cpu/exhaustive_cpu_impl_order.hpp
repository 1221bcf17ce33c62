// The variable order of an enumeration: variables ascending by weight (the
// table entries a flip of the variable reads), ties by index. Position 0 holds
// the lightest variable, which a Gray-code walk flips most often; the
// heaviest ones sit at the top positions that fix the prefixes of tasks and
// chunks. The CPU search and the GPU context compute the same order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace zelk::exhaustive {

template <class Model>
std::vector<uint32_t> variable_order(const Model& dm) {
  const uint32_t n = dm.var_count_;
  std::vector<uint64_t> weight(n, 0);
  for (uint32_t v = 0; v < n; ++v) {
    weight[v] = dm.quad_offset_[v + 1] - dm.quad_offset_[v];
    for (uint32_t k = 0; k < dm.hi_degree_count_; ++k) {
      const uint64_t* off = dm.hi_offset_by_degree_[k];
      weight[v] += uint64_t(k + 2) * (off[2 * v + 2] - off[2 * v]);
    }
  }
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return weight[a] < weight[b]; });
  return order;
}

}  // namespace zelk::exhaustive
