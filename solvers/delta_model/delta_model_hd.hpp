// What the searches read of a model, written once for the host's DeltaModel
// and for the kernels' device copy of it: the flip delta of a variable at
// any assignment and the Ising field of the bifurcation dynamics. Both run
// on the host and on a device (fixed-width sums wrap through unsigned
// arithmetic).
//
// A model type M is read through ModelAccess<M>, specialised next to it,
// with static functions (k = degree - 3):
//   linear(m, v), row_begin(m, v), row_end(m, v), neighbor(m, i), quad(m, i)
//   hi_degrees(m), hi_offsets(m, k), hi_positions(m, k), hi_terms(m, k)
//   hi_literals(m, k, t), hi_coeff(m, k, t)
#pragma once
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "gpu_exec.hpp"
#include "wrap_arith.hpp"

namespace zelk {

template <class M>
struct ModelAccess;

namespace model_hd {

ZELK_EXEC_HD inline bool bit_of(const uint64_t* bits, uint32_t v) { return ((bits[v >> 6] >> (v & 63)) & 1u) != 0; }
// Value of a literal (bit 31 = negated) in an assignment.
ZELK_EXEC_HD inline bool literal_true(const uint64_t* bits, uint32_t literal) {
  return bit_of(bits, literal & 0x7FFFFFFFu) != ((literal & 0x80000000u) != 0);
}

// A coefficient as a double; a 128-bit value through its halves (no device
// conversion of 128-bit integers is relied on).
template <class T>
ZELK_EXEC_HD double as_double(const T& v) {
  if constexpr (std::is_integral_v<T> || std::is_same_v<T, __int128>) {
    if constexpr (sizeof(T) > 8) {
      const bool neg = v < T(0);
      const unsigned __int128 u = neg ? (unsigned __int128)0 - (unsigned __int128)v : (unsigned __int128)v;
      const double d = double(uint64_t(u >> 64)) * 18446744073709551616.0 + double(uint64_t(u));
      return neg ? -d : d;
    } else {
      return double(v);
    }
  } else {
    return v.template convert_to<double>();
  }
}

}  // namespace model_hd

// Calls f(d, literals, coefficient, position of v, negated occurrence) for
// every occurrence of variable v in a term of degree d >= 3, plain
// occurrences of a degree first.
template <class M, class F>
ZELK_EXEC_HD void for_each_hi_term(const M& m, uint32_t v, F&& f) {
  using A = ModelAccess<M>;
  for (uint32_t k = 0; k < A::hi_degrees(m); ++k) {
    const uint64_t* off = A::hi_offsets(m, k);
    const uint16_t* pos = A::hi_positions(m, k);
    const uint32_t* term = A::hi_terms(m, k);
    const uint32_t d = k + 3;
    for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
      const uint64_t t = term[e];
      f(d, A::hi_literals(m, k, t), A::hi_coeff(m, k, t), uint32_t(pos[e] & 0x7FFFu), (pos[e] & 0x8000u) != 0);
    }
  }
}

// E(x with v flipped) - E(x).
template <class M, class E = typename ModelAccess<M>::Energy>
ZELK_EXEC_HD E flip_delta(const M& m, const uint64_t* bits, uint32_t v) {
  using A = ModelAccess<M>;
  using gpu_exec::wrap_add;
  using gpu_exec::wrap_neg;
  using gpu_exec::wrap_sub;
  using model_hd::literal_true;
  E sum = E(A::linear(m, v));
  for (uint64_t k = A::row_begin(m, v); k < A::row_end(m, v); ++k) {
    if (literal_true(bits, A::neighbor(m, k))) sum = wrap_add(sum, E(A::quad(m, k)));
  }
  const bool x = model_hd::bit_of(bits, v);
  E delta = x ? wrap_neg(sum) : sum;
  for_each_hi_term(m, v, [&](uint32_t d, const uint32_t* lits, const auto& c, uint32_t p, bool neg) {
    for (uint32_t j = 0; j < d; ++j) {
      if (j != p && !literal_true(bits, lits[j])) return;
    }
    // The occurrence becomes true when plain and x = 0, or negated and x = 1.
    delta = neg == x ? wrap_add(delta, E(c)) : wrap_sub(delta, E(c));
  });
  return delta;
}

// The Ising field of variable i, h_i = -linear_i / 2 - (sum of row i) / 4;
// adds the row's squared quarter couplings to `sum`, and writes each
// quarter coupling into w (per adjacency entry) when w is given.
template <class M>
ZELK_EXEC_HD double ising_field(const M& m, uint32_t i, double& sum, double* w = nullptr) {
  using A = ModelAccess<M>;
  double h = -0.5 * model_hd::as_double(A::linear(m, i));
  for (uint64_t k = A::row_begin(m, i); k < A::row_end(m, i); ++k) {
    const double q = 0.25 * model_hd::as_double(A::quad(m, k));
    if (w) w[k] = q;
    h -= q;
    sum += q * q;
  }
  return h;
}

// The share of a term of degree d and coefficient c in the coupling sum of
// the dynamics: d (c / 2)^2.
ZELK_EXEC_HD inline double ising_term_weight(uint32_t d, double c) {
  const double half = 0.5 * c;
  return double(d) * half * half;
}

// The coupling scale of the dynamics from the coupling sum S of n
// variables: 0.5 / (sqrt(n) s) with s = sqrt(S / ((n - 1) n)); 0 below two
// variables or when s is not above 0 (no couplings, or a NaN).
inline double ising_coupling_scale(double sum, uint32_t n) {
  if (n < 2) return 0.0;
  const double s = std::sqrt(sum / ((double(n) - 1.0) * double(n)));
  if (!(s > 0.0)) return 0.0;
  return 0.5 / (std::sqrt(double(n)) * s);
}

}  // namespace zelk
