// Random flat models for the energy-model tests, with an independent
// brute-force evaluation straight from the term lists.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

namespace zelk_test {

// Stores a polynomial over 0/1 variables as flat arrays and evaluates it term by term. Slot s
// keeps the terms of degree s + 1, their literals packed one term after another. Terms enter
// through add_term, after which seal publishes the raw pointers that an interface taking arrays
// needs; energy and delta read the vectors and work without it.
template <class C, class E>
struct FlatModel {
  uint32_t n = 0;
  E constant{};
  std::vector<uint64_t> counts;
  std::vector<std::vector<uint32_t>> lits;
  std::vector<std::vector<C>> coeffs;
  std::vector<const uint32_t*> lit_ptrs;
  std::vector<const C*> coeff_ptrs;

  // Call again after add_term or a copy: the pointers refer to this object's buffers, which growth
  // can reallocate and a copy does not share.
  void seal() {
    lit_ptrs.clear();
    coeff_ptrs.clear();
    for (std::size_t s = 0; s < counts.size(); ++s) {
      lit_ptrs.push_back(lits[s].data());
      coeff_ptrs.push_back(coeffs[s].data());
    }
  }
  uint32_t slots() const { return static_cast<uint32_t>(counts.size()); }
  void add_term(std::vector<uint32_t> literals, C c) {
    // Needs at least one literal, as an empty list would wrap the subtraction.
    const std::size_t s = literals.size() - 1;
    if (counts.size() <= s) {
      counts.resize(s + 1, 0);
      lits.resize(s + 1);
      coeffs.resize(s + 1);
    }
    ++counts[s];
    lits[s].insert(lits[s].end(), literals.begin(), literals.end());
    coeffs[s].push_back(c);
  }

  static bool bit(const std::vector<uint64_t>& bits, uint32_t v) { return (bits[v / 64] >> (v % 64)) & 1; }
  E energy(const std::vector<uint64_t>& bits) const {
    E e = constant;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      for (uint64_t t = 0; t < counts[s]; ++t) {
        bool on = true;
        for (std::size_t j = 0; j <= s; ++j) {
          const uint32_t l = lits[s][t * (s + 1) + j];
          // Bit 31 negates: 0x80000002 is on when variable 2 is 0.
          on = on && (bit(bits, l & 0x7FFFFFFFu) != ((l >> 31) != 0));
        }
        if (on) e += coeffs[s][t];
      }
    }
    return e;
  }
  E delta(std::vector<uint64_t> bits, uint32_t v) const {
    const E before = energy(bits);
    bits[v / 64] ^= uint64_t(1) << (v % 64);
    return E(energy(bits) - before);
  }
};

// Terms of degree 1 .. max_degree over distinct variables; negated literals in
// every degree when `negate` (the plug-ins' own creation call allows them).
template <class C, class E>
FlatModel<C, E> random_model(uint32_t n, uint32_t max_degree, uint64_t terms, bool negate, unsigned seed,
                             int coeff_range = 9) {
  std::mt19937 rng(seed);
  FlatModel<C, E> m;
  m.n = n;
  m.constant = E(int(rng() % 21) - 10);
  m.counts.assign(max_degree, 0);
  m.lits.resize(max_degree);
  m.coeffs.resize(max_degree);
  for (uint64_t i = 0; i < terms && n > 0; ++i) {
    // The cap at n lets the loop below end, since it draws distinct variables; max_degree must be
    // at least 1.
    const uint32_t d = 1 + rng() % std::min(max_degree, n);
    std::vector<uint32_t> vars;
    while (vars.size() < d) {
      const uint32_t v = rng() % n;
      bool seen = false;
      for (uint32_t u : vars) seen = seen || u == v;
      if (!seen) vars.push_back(v);
    }
    for (auto& v : vars) {
      if (negate && rng() % 3 == 0) v |= 0x80000000u;
    }
    int c = int(rng() % (2 * coeff_range + 1)) - coeff_range;
    // With the default range the draw is -9 to 9, and a zero becomes 1.
    if (c == 0) c = 1;
    m.add_term(vars, C(c));
  }
  m.seal();
  return m;
}

inline std::vector<uint64_t> random_bits(uint32_t n, std::mt19937& rng) {
  // Rounds up, so 65 variables take two words; unused high bits stay 0.
  std::vector<uint64_t> bits((n + 63) / 64, 0);
  for (uint32_t v = 0; v < n; ++v) {
    if (rng() & 1) bits[v / 64] |= uint64_t(1) << (v % 64);
  }
  return bits;
}

}  // namespace zelk_test
