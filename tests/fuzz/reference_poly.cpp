#include "reference_poly.hpp"

#include <algorithm>

namespace zelk_fuzz {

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

Int eval_binary(const RefPoly& p, const Assignment& a, bool* ok) { return eval<false>(p, a, ok); }
Int eval_spin(const RefPoly& p, const Assignment& a, bool* ok) { return eval<true>(p, a, ok); }

}  // namespace zelk_fuzz
