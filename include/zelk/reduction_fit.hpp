// Whether the degree reduction of an expression keeps every value and every
// coefficient within a fixed-width build's types. The core refuses a
// reduction that would not; the Python module asks the same question first,
// so that it can raise an exception instead of the core ending the process.
//
// The reduction replaces each term c*l_1*...*l_k of three or more literals by
// c times a quadratic form U over its literals and new variables: U's
// minimum over the new variables is the term's value, and elsewhere U adds
// an excess. The reduced expression R is the binary normal form of the
// expression's constant, its terms of degree 2 or less and every c*U.
//
// Values. R = f + the excesses, with f the binary normal form the reduction
// starts from, so every value of R lies between the constant plus the
// negative coefficients of f and the constant plus the positive coefficients
// of f plus the largest excess of every reduced term:
//   c > 0: U = (S - a)(S - a - 1)/2, S the sum of the literals and a the new
//          integer over [0, k - 2]; the largest excess is c*(k(k - 1)/2 - 1),
//          at S = k and a = 0;
//   c < 0: U = y*(S - (k - 1)); the largest excess is |c|*(k - 1), at y = 1
//          and S = 0.
// When both bounds fit the energy width, so does every value of R.
//
// Coefficients. Where coefficients and energies have one width, every step
// of the reduction is arithmetic modulo 2^width, so each coefficient of the
// build's R is congruent to the exact one and each value it evaluates to is
// exact when the exact value fits. Where the energy is wider (c32e64,
// c64e128), coefficients are sign-extended into energies, so every
// coefficient of R must itself fit the coefficient width. Those of the new
// variables come from one term alone; those over the expression's own
// variables gather the pairs of every reduced positive term and the
// expression's own terms of degree 1 and 2 on the same variables.
#pragma once
#include <cstdint>
#include <unordered_map>

namespace zelk {

// E: the signed built-in integer of the energy width (int32_t, int64_t or
// __int128); coefficients have coeff_bits bits, at most as many as E.
template <class E, int coeff_bits>
class ReductionFit {
 public:
  static constexpr int energy_bits = int(sizeof(E) * 8);
  static constexpr bool check_coefficients = coeff_bits < energy_bits;

  explicit ReductionFit(E constant) : lo_(constant), hi_(constant) {}

  // Pass 1: every term of the binary normal form, with its coefficient at the
  // energy width (sign-extended), its degree and literal(i) for i < degree
  // (bit 31 marks a negated literal).
  template <class Literal>
  void term(E c, uint64_t degree, const Literal& literal) {
    if (c == 0) return;
    ok_ &= add(c > 0 ? hi_ : lo_, c);
    if (degree < 3) return;
    reduces_ = true;
    const Wide k = Wide(degree);
    E excess = 0;
    if (c > 0) {
      ok_ &= scaled(c, k * (k - 1) / 2 - 1, excess);
    } else {
      ok_ &= scaled(c, -(k - 1), excess);
    }
    ok_ &= ok_ && add(hi_, excess);
    if constexpr (check_coefficients) {
      if (ok_) check_term_coefficients(c, degree, literal);
    }
  }

  // Pass 2, needed only when needs_low_terms(): every term of degree 1 or 2,
  // which adds its coefficient to the reductions' pieces on its variables.
  bool needs_low_terms() const { return ok_ && !merged_.empty(); }
  template <class Literal>
  void low_term(E c, uint64_t degree, const Literal& literal) {
    if (degree == 0 || degree > 2) return;
    const auto at = merged_.find(degree == 1 ? key(var(literal(0))) : key(var(literal(0)), var(literal(1))));
    if (at != merged_.end()) ok_ &= add(at->second, c);
  }

  // True when nothing is reduced (the result is the binary normal form
  // itself) or when the reduced expression holds every value and coefficient.
  bool fits() const {
    if (!reduces_) return true;
    if (!ok_) return false;
    for (const auto& entry : merged_) {
      if (!fits_coeff(entry.second)) return false;
    }
    return true;
  }

 private:
  // Exact for the factors below: degrees are below 2^32, so their squares
  // stay below 2^64.
  using Wide = __int128;
  static constexpr uint32_t kVarMask = 0x7FFFFFFFu;
  static constexpr uint64_t kNoSecond = 0xFFFFFFFFu;

  static bool add(E& acc, E x) { return !__builtin_add_overflow(acc, x, &acc); }
  // out = c * factor, false when it leaves the energy width.
  static bool scaled(E c, Wide factor, E& out) { return !__builtin_mul_overflow(c, factor, &out); }
  static bool fits_coeff(E v) {
    if constexpr (!check_coefficients) {
      return true;
    } else {
      const E top = E(E(1) << (coeff_bits - 1));
      return v >= -top && v < top;
    }
  }
  // c * factor leaves neither width.
  static bool scaled_fits(E c, Wide factor) {
    E p;
    return scaled(c, factor, p) && fits_coeff(p);
  }
  static uint32_t var(uint32_t literal) { return literal & kVarMask; }
  static bool negated(uint32_t literal) { return (literal & ~kVarMask) != 0; }
  static uint64_t key(uint32_t v) { return (uint64_t(v) << 32) | kNoSecond; }
  static uint64_t key(uint32_t a, uint32_t b) { return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a; }

  // The coefficients of c*U in binary normal form, with m of the k literals
  // negated. Over the new variables (unique to this term):
  //   c < 0: y: c*(m - (k - 1)); x_i*y: c for a plain literal, -c for ~x_i;
  //   c > 0, with d_j the coefficients of a: z_j: c*(d_j(d_j + 1)/2 - m*d_j);
  //          z_j*z_l: c*d_j*d_l; x_i*z_j: -c*d_j plain, c*d_j negated.
  // Over the term's own variables (c > 0 only): x_i*x_j: c when both
  // literals are plain or both negated, else -c; x_i: c*m for a plain
  // literal, -c*(m - 1) for a negated one; these merge with other terms.
  template <class Literal>
  void check_term_coefficients(E c, uint64_t degree, const Literal& literal) {
    const Wide k = Wide(degree);
    Wide m = 0;
    for (uint64_t i = 0; i < degree; ++i) m += negated(literal(i)) ? 1 : 0;
    if (c < 0) {
      ok_ &= scaled_fits(c, m - (k - 1)) && (m == 0 || scaled_fits(c, -1));
      return;
    }
    // The coefficients of a: 2, 4, 8, ... each capped by what is left of k - 2.
    Wide steps[64];
    int n = 0;
    for (Wide left = k - 2, p = 2; left > 0; p *= 2) {
      steps[n] = left < p ? left : p;
      left -= steps[n++];
    }
    for (int j = 0; j < n && ok_; ++j) {
      const Wide d = steps[j];
      ok_ &= scaled_fits(c, d * (d + 1) / 2 - m * d) && scaled_fits(c, -d) && (m == 0 || scaled_fits(c, d));
      for (int l = j + 1; l < n && ok_; ++l) ok_ &= scaled_fits(c, d * steps[l]);
    }
    for (uint64_t i = 0; i < degree && ok_; ++i) {
      const uint32_t li = literal(i);
      E linear = 0;
      ok_ &= negated(li) ? scaled(c, -(m - 1), linear) : scaled(c, m, linear);
      if (ok_ && linear != 0) ok_ &= add(merged_[key(var(li))], linear);
      for (uint64_t j = i + 1; j < degree && ok_; ++j) {
        const uint32_t lj = literal(j);
        ok_ &= add(merged_[key(var(li), var(lj))], negated(li) == negated(lj) ? c : E(-c));
      }
    }
  }

  E lo_, hi_;
  bool ok_ = true;
  bool reduces_ = false;
  // Exact sums of the pieces on the expression's own monomials (keys: two
  // variables, or one and kNoSecond).
  std::unordered_map<uint64_t, E> merged_;
};

// Runs both passes: for_each_term(f) calls f(coefficient, degree, literal)
// for every term of the binary normal form, and may be called twice.
template <class E, int coeff_bits, class ForEachTerm>
bool reduction_fits(E constant, ForEachTerm&& for_each_term) {
  ReductionFit<E, coeff_bits> fit(constant);
  for_each_term([&](E c, uint64_t degree, const auto& literal) { fit.term(c, degree, literal); });
  if (fit.needs_low_terms()) {
    for_each_term([&](E c, uint64_t degree, const auto& literal) { fit.low_term(c, degree, literal); });
  }
  return fit.fits();
}

}  // namespace zelk
