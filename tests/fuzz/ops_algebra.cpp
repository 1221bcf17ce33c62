// Products, scaling, bulk terms and substitution: products are compared term
// for term with the reference product, the rest by value on every assignment.
#include <map>

#include "fuzz_ops.hpp"
#include "zelk/expr_algebra_api.h"

namespace zelk_fuzz {

namespace {

// Applied to the reference result before the library is called, so an oversized product is never
// asked for.
bool small_enough(const RefPoly& p) {
  if (p.terms.size() > kMaxTerms) return false;
  for (const RefTerm& t : p.terms) {
    if (t.literals.size() > kMaxResultDegree) return false;
  }
  return true;
}

// The three slots may coincide, so the expected result is computed in full before any call changes
// a handle.
void products(State& st) {
  ExprSlot& a = st.expr_slot();
  ExprSlot& b = st.expr_slot();  // may be a
  ExprSlot& out = st.expr_slot();
  if (a.handle == nullptr || b.handle == nullptr) return;
  const uint32_t form = st.in.below(5);
  const uint32_t x = st.literal();
  Int c;
  const zelk_int_in ci = st.int_arg(&c);
  // The direct call takes its first two literals as a fixed pair, so a list of one is filled up to
  // two. An empty list stays empty and is passed as a pair of 0xFFFFFFFF.
  std::vector<uint32_t> lits = st.literals(4);
  while (lits.size() == 1) lits.push_back(st.literal());
  RefPoly factor;
  switch (form) {
    case 0:
    case 1: factor = b.ref; break;
    case 2: factor.add(RefTerm{1, {x}}); break;
    case 3: factor.add(RefTerm{c, lits}); break;
    default: factor = a.ref; break;
  }
  // For the square, expected is a copy of a itself and is multiplied out only after the call. The
  // copy matters because out may be a, whose reference set_expr replaces.
  const RefPoly expected = form == 4 ? a.ref : RefPoly::product(a.ref, factor);
  if (!small_enough(expected) || (form == 4 && !small_enough(RefPoly::product(a.ref, a.ref)))) return;
  switch (form) {
    case 0:
      st.set_expr(out, zelk_expr_mul_expr(a.handle, b.handle), expected);
      check_expr_exact(st, out, "expr_mul_expr");
      return;
    case 1:
      zelk_expr_imul_expr(a.handle, b.handle);
      a.ref = expected;
      check_expr_exact(st, a, "expr_imul_expr");
      return;
    case 2:
      zelk_expr_imul_var(a.handle, x);
      a.ref = expected;
      check_expr_exact(st, a, "expr_imul_var");
      return;
    case 3: {
      // Literals from the third on go into a list ended by 0xFFFFFFFF. Four literals give a pair
      // and a tail of two plus the end mark; with two or fewer the tail pointer is null.
      zelk::VarBase2 base{0xFFFFFFFFu, 0xFFFFFFFFu};
      std::vector<uint32_t> tail;
      if (!lits.empty()) base = {lits[0], lits[1]};
      for (size_t i = 2; i < lits.size(); ++i) tail.push_back(lits[i]);
      tail.push_back(0xFFFFFFFFu);
      zelk_expr_imul_term_direct(a.handle, ci, base, lits.size() > 2 ? tail.data() : nullptr);
      a.ref = expected;
      check_expr_exact(st, a, "expr_imul_term_direct");
      return;
    }
    default: {
      // The square's terms may come merged or in another order: compare values.
      st.set_expr(out, zelk_expr_sqr(a.handle), {});
      // The reference was left empty on purpose: this check compares values and then takes the
      // terms the library holds as the slot's reference.
      check_expr_values(st, out, RefPoly::product(expected, expected), "expr_sqr");
      return;
    }
  }
}

void scaling(State& st) {
  ExprSlot& s = st.expr_slot();
  if (s.handle == nullptr) return;
  Int k;
  const zelk_int_in ki = st.int_arg(&k);
  switch (st.in.below(4)) {
    case 0:
      zelk_expr_imul_int(s.handle, ki);
      s.ref.scale(k);
      check_expr_exact(st, s, "expr_imul_int");
      break;
    case 1: {
      ExprSlot& out = st.expr_slot();
      // Scales a copy, since the source must keep its value; when out is the same slot, set_expr
      // replaces it afterwards.
      RefPoly r = s.ref;
      r.scale(k);
      st.set_expr(out, zelk_expr_clone_mul_int(s.handle, ki), std::move(r));
      check_expr_exact(st, out, "expr_clone_mul_int");
      break;
    }
    case 2:
      zelk_expr_negate(s.handle);
      s.ref.scale(-1);
      check_expr_exact(st, s, "expr_negate");
      break;
    default: {
      // Exact division only, of the values the build holds; the fatal
      // cases run in a child.
      s.ref = wrapped(s.ref);
      // Divisibility is tested on wrapped values because wrapping can change it: in a 32-bit width
      // 2^32 + 3 is held as 3, which 3 divides, though it does not divide the unwrapped number.
      // Zero divisors and inexact divisions return without a call.
      if (k == 0 || s.ref.constant % k != 0) return;
      for (const RefTerm& t : s.ref.terms) {
        if (t.coeff % k != 0) return;
      }
      zelk_expr_idiv_int(s.handle, ki);
      s.ref.constant /= k;
      for (RefTerm& t : s.ref.terms) t.coeff /= k;
      s.ref = wrapped(s.ref);  // the most negative value over -1 wraps
      check_expr_exact(st, s, "expr_idiv_int");
      break;
    }
  }
}

// Terms are passed flattened: all literals in one list, with degrees saying how many belong to
// each term. Degrees {2, 0, 3} go with five literals. The reference sum delta is built from the
// same draws.
void bulk(State& st) {
  ExprSlot& s = st.expr_slot();
  const uint32_t n = st.in.below(6);
  Int c;
  const zelk_int_in ci = st.int_arg(&c);
  RefPoly delta;
  delta.constant = c;
  std::vector<CoeffIn> coeffs;
  std::vector<uint32_t> degrees, literals;
  for (uint32_t j = 0; j < n; ++j) {
    Int v;
    coeffs.push_back(st.coeff_arg(&v));
    const std::vector<uint32_t> lits = st.literals(4);
    degrees.push_back(static_cast<uint32_t>(lits.size()));
    literals.insert(literals.end(), lits.begin(), lits.end());
    delta.add(RefTerm{v, lits});
  }
  if (st.in.flag() && s.handle != nullptr) {
    // Adding in place can grow an expression step after step, so the limit is tested before the
    // call. Creation starts afresh with at most five terms.
    if (s.ref.terms.size() + n > kMaxTerms) return;
    zelk_expr_iadd_terms_bulk(s.handle, ci, n, coeffs.data(), degrees.data(), literals.data());
    s.ref.add(delta);
    check_expr_exact(st, s, "expr_iadd_terms_bulk");
  } else {
    st.set_expr(s, zelk_expr_create_from_bulk(ci, n, coeffs.data(), degrees.data(), literals.data()), delta);
    check_expr_exact(st, s, "expr_create_from_bulk");
  }
}

void replace(State& st) {
  ExprSlot& s = st.expr_slot();
  ExprSlot& out = st.expr_slot();
  if (s.handle == nullptr) return;
  const uint32_t n = st.in.below(4);
  std::vector<uint32_t> keys;
  std::vector<const zelk::ExprImpl*> values;
  // Points at the slots' references, which stay unchanged until expected is complete; only then
  // may set_expr replace one of them.
  std::map<uint32_t, const RefPoly*> map;  // the later pair wins
  for (uint32_t i = 0; i < n; ++i) {
    ExprSlot& v = st.expr_slot();
    if (v.handle == nullptr) continue;
    keys.push_back(st.literal());
    values.push_back(v.handle);
    map[keys.back()] = &v.ref;
  }
  // Substitution is simultaneous: inserted expressions are not searched for keys again. With x to
  // y and y to z, the term x y becomes y z. Keys match a literal exactly, so a key x leaves the
  // negated x alone.
  RefPoly expected;
  expected.constant = s.ref.constant;
  for (const RefTerm& t : s.ref.terms) {
    RefPoly p;
    p.constant = t.coeff;
    for (uint32_t lit : t.literals) {
      const auto it = map.find(lit);
      RefPoly f;
      if (it != map.end()) f = *it->second;
      else f.add(RefTerm{1, {lit}});
      p = RefPoly::product(p, f);
      // Intermediate products may pass the usual term limit, up to four times it, because the
      // comparison is by value; beyond that the step is dropped before the library is called.
      if (p.terms.size() > 4 * kMaxTerms) return;
    }
    expected.add(p);
    if (expected.terms.size() > 4 * kMaxTerms || expected.max_degree() > kMaxResultDegree) return;
  }
  st.set_expr(out, zelk_expr_replace(s.handle, keys.data(), values.data(), keys.size()), {});
  check_expr_values(st, out, expected, "expr_replace");
}

const Op kAlgebraOps[] = {
    {"products", products}, {"scaling", scaling}, {"bulk", bulk}, {"replace", replace}};

}  // namespace

std::span<const Op> algebra_ops() { return kAlgebraOps; }

}  // namespace zelk_fuzz
