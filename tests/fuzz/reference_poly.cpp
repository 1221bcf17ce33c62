/*
 * Does exact arithmetic on polynomials held as unmerged term lists, and reads them in two ways.
 * Evaluation walks the terms directly for one assignment, while the form builders first reduce
 * each term to distinct variables and merge equal monomials in a map. A form can then be evaluated
 * by itself, given an ascending variable list. Coefficients are unbounded integers, so nothing
 * here wraps.
 */
#include "reference_poly.hpp"

#include <algorithm>
#include <set>

namespace zelk_fuzz {

// Nothing is merged or dropped: with m and n terms the result has m + n + m * n, zero coefficients
// included. Repeated literals stay too, because x x means x in the binary reading but 1 in the
// spin reading.
RefPoly RefPoly::product(const RefPoly& a, const RefPoly& b) {
  RefPoly r;
  r.constant = a.constant * b.constant;
  for (const RefTerm& t : b.terms) r.terms.push_back({a.constant * t.coeff, t.literals});
  for (const RefTerm& s : a.terms) {
    r.terms.push_back({s.coeff * b.constant, s.literals});
    for (const RefTerm& t : b.terms) {
      RefTerm st{s.coeff * t.coeff, s.literals};
      st.literals.insert(st.literals.end(), t.literals.begin(), t.literals.end());
      r.terms.push_back(std::move(st));
    }
  }
  return r;
}

// Like terms stay separate: 2x and 3x give two entries, not 5x, and x y differs from y x.
std::vector<RefTerm> RefPoly::nonzero_sorted() const {
  std::vector<RefTerm> out;
  for (const RefTerm& t : terms) {
    if (t.coeff != 0) out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t RefPoly::max_degree() const {
  size_t d = 0;
  for (const RefTerm& t : terms) d = std::max(d, t.literals.size());
  return static_cast<uint32_t>(d);
}

int Assignment::value_of(uint32_t variable) const {
  // The position found is also the shift count, so it must stay below 32, the width of bits.
  for (size_t p = 0; p < vars->size(); ++p) {
    if ((*vars)[p] == variable) return (bits >> p) & 1;
  }
  return -1;
}

namespace {

// Sum of the terms whose literal factors are all 1 (binary) or the signed sum
// of all terms (spin): no multiplication of coefficients is needed.
template <bool Spin>
Int eval(const RefPoly& p, const Assignment& a, bool* ok) {
  Int sum = p.constant;
  for (const RefTerm& t : p.terms) {
    bool one = true;
    int sign = 1;
    for (uint32_t lit : t.literals) {
      const int x = a.value_of(lit & ~kNeg);
      if (x < 0) {
        *ok = false;
        return 0;
      }
      const int v = (lit & kNeg) ? 1 - x : x;
      if (Spin) {
        if (v == 0) sign = -sign;  // spin -1 (also for -s of a negated literal)
      } else if (v == 0) {
        one = false;
        break;
      }
    }
    if (Spin) {
      if (sign > 0) sum += t.coeff; else sum -= t.coeff;
    } else if (one) {
      sum += t.coeff;
    }
  }
  return sum;
}

}  // namespace

namespace {

void add_to(Multilinear& f, Monomial m, const Int& c) {
  if (c == 0) return;
  auto [it, fresh] = f.emplace(std::move(m), c);
  if (!fresh) {
    it->second += c;
    // Erasing cancelled monomials keeps zero coefficients out, which comparing two maps for
    // equality relies on.
    if (it->second == 0) f.erase(it);
  }
}

}  // namespace

Multilinear binary_form(const RefPoly& p) {
  Multilinear f;
  add_to(f, {}, p.constant);
  for (const RefTerm& t : p.terms) {
    if (t.coeff == 0) continue;
    std::set<uint32_t> plain, negated;
    for (uint32_t l : t.literals) (l & kNeg ? negated : plain).insert(l & ~kNeg);
    bool zero = false;
    for (uint32_t v : negated) zero |= plain.count(v) != 0;  // x (1 - x) = 0
    if (zero) continue;
    // prod(plain) * prod over negated y of (1 - y): every subset of the
    // negated variables, with the sign of its size.
    const std::vector<uint32_t> neg(negated.begin(), negated.end());
    // For 3 x ~y, subset 0 adds 3 to x and subset 1 adds -3 to x y. The work doubles with each
    // distinct negated variable, and the shift needs fewer than 64 of them.
    for (uint64_t subset = 0; subset < (uint64_t(1) << neg.size()); ++subset) {
      std::set<uint32_t> m = plain;
      for (size_t k = 0; k < neg.size(); ++k) {
        if (subset >> k & 1) m.insert(neg[k]);
      }
      add_to(f, Monomial(m.begin(), m.end()), __builtin_popcountll(subset) % 2 ? Int(-t.coeff) : t.coeff);
    }
  }
  return f;
}

Multilinear spin_form(const RefPoly& p) {
  Multilinear f;
  add_to(f, {}, p.constant);
  for (const RefTerm& t : p.terms) {
    std::map<uint32_t, int> count;
    int sign = 1;
    for (uint32_t l : t.literals) {
      ++count[l & ~kNeg];
      if (l & kNeg) sign = -sign;
    }
    Monomial m;
    for (const auto& [v, c] : count) {
      // Even powers of a spin are 1, so only odd counts survive: 5 s ~s t becomes -5 t. The map's
      // order keeps the monomial ascending.
      if (c % 2) m.push_back(v);
    }
    add_to(f, std::move(m), sign > 0 ? t.coeff : Int(-t.coeff));
  }
  return f;
}

std::vector<uint32_t> variables_of(const RefPoly& p) {
  std::set<uint32_t> vars;
  for (const RefTerm& t : p.terms) {
    for (uint32_t l : t.literals) vars.insert(l & ~kNeg);
  }
  return {vars.begin(), vars.end()};
}

Int eval_form(const Multilinear& f, const std::vector<uint32_t>& vars, uint64_t bits) {
  Int sum = 0;
  for (const auto& [m, c] : f) {
    bool one = true;
    for (uint32_t v : m) {
      // The binary search needs vars ascending, as variables_of returns it; a variable missing
      // from it counts as 0.
      const auto it = std::lower_bound(vars.begin(), vars.end(), v);
      if (it == vars.end() || *it != v || !(bits >> (it - vars.begin()) & 1)) {
        one = false;
        break;
      }
    }
    if (one) sum += c;
  }
  return sum;
}

Int eval_binary(const RefPoly& p, const Assignment& a, bool* ok) { return eval<false>(p, a, ok); }
Int eval_spin(const RefPoly& p, const Assignment& a, bool* ok) { return eval<true>(p, a, ok); }

}  // namespace zelk_fuzz
