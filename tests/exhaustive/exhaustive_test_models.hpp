// Random models for the exhaustive tests and an independent brute force.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "delta_model.hpp"
#include "random_model.hpp"

namespace exhaustive_test {

using C = int64_t;
using E = int64_t;
using Flat = zelk_test::FlatModel<C, E>;
using Model = zelk::BasicDeltaModel<C, E>;

// A flat model and the energy model over it.
struct TestModel {
  Flat flat;
  std::unique_ptr<Model> dm;
  explicit TestModel(Flat f) : flat(std::move(f)) {
    dm = std::make_unique<Model>(flat.n, flat.slots(), &flat.constant, flat.counts.data(), flat.lit_ptrs.data(),
                                 flat.coeff_ptrs.data());
  }
  E energy(uint64_t x) const { return flat.energy(std::vector<uint64_t>{x}); }
};

// Dense-ish random HUBO with negated literals in every degree.
inline TestModel random_test_model(uint32_t n, uint32_t max_degree, unsigned seed, uint64_t terms = 0) {
  return TestModel(zelk_test::random_model<C, E>(n, max_degree, terms ? terms : 3 * n, true, seed));
}

// Every assignment's energy, by assignment number.
inline std::vector<E> all_energies(const TestModel& m) {
  std::vector<E> e(uint64_t{1} << m.flat.n);
  for (uint64_t x = 0; x < e.size(); ++x) e[x] = m.energy(x);
  return e;
}

}  // namespace exhaustive_test
