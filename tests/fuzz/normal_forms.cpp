/*
 * Holds the build's normal forms and degree reductions against rules and sums worked out here from
 * the reference polynomials. The binary and the spin check both start from the merged check and
 * add their own rules for literals. The reduction check first tests the shape of the result, then
 * rebuilds the expected sum term by term and compares the two as functions. For small inputs it
 * also minimises over the new variables by trying every assignment. The refusal test builds
 * nothing and only bounds the range of the reduced values.
 */
#include "normal_forms.hpp"

#include <algorithm>
#include <set>

namespace zelk_fuzz {

void check_merged(const RefPoly& p, const std::string& op) {
  std::set<std::vector<uint32_t>> seen;
  for (const RefTerm& t : p.terms) {
    check(t.coeff != 0, op + ": zero term left");
    check(!t.literals.empty(), op + ": literal-free term left");
    check(seen.insert(t.literals).second, op + ": like terms left unmerged");
  }
}

void check_binary_form(const RefPoly& p, const std::string& op) {
  check_merged(p, op);
  size_t last_degree = 0;
  for (const RefTerm& t : p.terms) {
    check(t.literals.size() >= last_degree, op + ": terms not ordered by degree");
    last_degree = t.literals.size();
    std::set<uint32_t> vars;
    for (uint32_t l : t.literals) {
      // Masking out kNeg makes x and its negation the same variable, so a term holding both fails
      // here too.
      check(vars.insert(l & ~kNeg).second, op + ": variable repeated in a term");
      if (t.literals.size() <= 2) check((l & kNeg) == 0, op + ": negated literal in a low term");
    }
  }
}

void check_spin_form(const RefPoly& p, const std::string& op) {
  check_merged(p, op);
  for (const RefTerm& t : p.terms) {
    std::set<uint32_t> vars;
    for (uint32_t l : t.literals) {
      check(vars.insert(l & ~kNeg).second, op + ": variable repeated in a spin term");
      check((l & kNeg) == 0, op + ": negated literal in a spin term");
    }
  }
}

namespace {

// The reduction of one term, with its new variables numbered from *next on.
Multilinear reduce_term(const RefTerm& t, uint32_t* next) {
  // Needs k >= 3: the caller keeps shorter terms out, and k - 2 would wrap around below 2.
  // Advances *next once per variable it introduces.
  const size_t k = t.literals.size();
  RefPoly s;
  for (uint32_t l : t.literals) s.add(RefTerm{1, {l}});
  // With y = 1 the factor S - (k - 1) is 1 when all k literals hold and at most 0 otherwise. Times
  // a negative c, the minimum over y is therefore c in the first case and 0, at y = 0, in the
  // others.
  if (t.coeff < 0) {
    RefPoly shifted = s;
    shifted.constant -= Int(k - 1);
    RefPoly r = RefPoly::product(RefPoly{0, {RefTerm{t.coeff, {(*next)++}}}}, shifted);
    return binary_form(r);
  }
  RefPoly g = s;  // S - a
  // The coefficients let a reach every integer of [0, k - 2] and nothing above. For k = 5,
  // remaining starts at 3, the loop takes 2 and then 1, and two new variables result.
  Int remaining = Int(k - 2), c = 2;
  while (remaining > 0) {
    const Int take = remaining < c ? remaining : c;
    g.add(RefTerm{-take, {(*next)++}});
    remaining -= take;
    c *= 2;
  }
  RefPoly h = g;
  h.constant -= 1;
  RefPoly r = RefPoly::product(g, h);
  r.scale(t.coeff);
  Multilinear f = binary_form(r);
  // A product of two neighbouring integers is even on every assignment, so each multilinear
  // coefficient is even as well and the halving is exact.
  for (auto& [m, v] : f) {
    check(v % 2 == 0, "reduction reference: an odd coefficient");
    v /= 2;
  }
  return f;
}

}  // namespace

uint32_t check_reduction(const RefPoly& input, const RefPoly& binary, const RefPoly& reduced, uint32_t first_aux,
                         const std::string& op) {
  check(reduced.max_degree() <= 2, op + ": a term above degree 2 left");
  check_binary_form(reduced, op);
  // The sum the reduction builds, term by term of the binary form.
  uint32_t next = first_aux;
  // Terms of degree 1 and 2 pass through unchanged. They are added to want after the reduced ones,
  // so equal monomials from both sources combine.
  RefPoly kept;
  kept.constant = binary.constant;
  Multilinear want;
  for (const RefTerm& t : binary.terms) {
    if (t.literals.size() <= 2) {
      kept.add(t);
      continue;
    }
    for (const auto& [m, v] : reduce_term(t, &next)) want[m] += v;
  }
  for (const auto& [m, v] : binary_form(kept)) want[m] += v;
  RefPoly want_poly;
  for (const auto& [m, v] : want) {
    if (m.empty()) want_poly.constant += v;
    else want_poly.add(RefTerm{v, m});
  }
  check_same_function(reduced, want_poly, op + ": reduced form");
  // The numbering follows the order of binary.terms, so the comparison above also expects the
  // build to reduce terms in that order.
  const uint32_t aux_count = next - first_aux;
  for (uint32_t v : variables_of(reduced)) {
    check(v < next, op + ": a variable beyond the new ones");
  }
  // The minimum over the new variables is the input's value (a reduction
  // the build does not refuse holds every value, so residues compare).
  const std::vector<uint32_t> own = variables_of(input);
  // Beyond 16 variables, 65536 assignments, only the comparison of the sums is made.
  if (own.size() + aux_count > 16) return aux_count;
  for (uint32_t v : own) check(v < first_aux, op + ": input over new variables");
  std::vector<uint32_t> all = own;
  for (uint32_t v = first_aux; v < next; ++v) all.push_back(v);  // ascending: own < first_aux
  const Multilinear f = binary_form(input);
  const Multilinear g = binary_form(reduced);
  // Bit i of x sets own[i], and y sits above those bits, matching the order of all. With 3 own
  // variables and 1 new one, y = 1 sets bit 3.
  for (uint64_t x = 0; x < (uint64_t(1) << own.size()); ++x) {
    const Int value = wrap(eval_form(f, own, x));
    Int best;
    for (uint64_t y = 0; y < (uint64_t(1) << aux_count); ++y) {
      const Int v = wrap(eval_form(g, all, x | (y << own.size())));
      if (y == 0 || v < best) best = v;
    }
    check(best == value, op + ": minimum " + best.str() + " over the new variables instead of the value " +
                             value.str() + "\n  input   " + describe(input) + "\n  reduced " + describe(reduced));
  }
  return aux_count;
}

bool reduction_refused(const RefPoly& binary) {
  if (!kFixed) return false;
  bool reduces = false;
  Int lo = binary.constant, hi = binary.constant;
  for (const RefTerm& t : binary.terms) {
    (t.coeff > 0 ? hi : lo) += t.coeff;
    const Int k = Int(t.literals.size());
    if (k < 3) continue;
    reduces = true;
    // The coefficient itself is already in hi, hence the - 1. For c = 3 and k = 4 this adds 3 * (6
    // - 1) = 15, 18 in total, the value at S = 4 and a = 0.
    if (t.coeff > 0) {
      hi += t.coeff * (k * (k - 1) / 2 - 1);
    } else {
      hi -= t.coeff * (k - 1);
    }
  }
  return reduces && !(fits(lo) && fits(hi));
}

}  // namespace zelk_fuzz
