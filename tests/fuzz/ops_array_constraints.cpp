// Range and equality constraints of arrays (bounds from integers, from
// integer arrays or from each element's own reach), their raw and scalar
// forms, and the integer-variable and penalty elements: every penalty is
// zero exactly where its range holds, for some value of its new variables,
// and its body is the element it constrains.
#include <algorithm>
#include <functional>

#include "array_kinds.hpp"
#include "fuzz_ops.hpp"
#include "zelk/expr_algebra_api.h"
#include "zelk/simplify_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

// The least and largest value of an expression as the range functions bound
// it: its binary normal form's constant plus its negative (positive)
// coefficients.
void reach_of(const zelk::ExprImpl* e, Int* lo, Int* hi) {
  zelk::ExprImpl* b = zelk_expr_simplify_as_binary(e);
  const RefPoly binary = read_expr(b);
  zelk_expr_destroy(b);
  *lo = *hi = binary.constant;
  for (const RefTerm& t : binary.terms) (t.coeff > 0 ? *hi : *lo) += t.coeff;
}

// The same for element i of an array: an integer reaches itself.
void element_reach(const ArraySlot& a, uint64_t i, Int* lo, Int* hi) {
  zelk::ExprImpl* e = nullptr;
  switch (a.kind) {
    case Kind::Int:
      *lo = *hi = a.ref[i].constant;
      return;
    case Kind::Var: e = zelk_expr_create_var(zelk_array_var_get(static_cast<const zelk::ArrayVar*>(a.handle), i)); break;
    case Kind::Term: e = zelk_expr_create_term(zelk_array_term_get(static_cast<const zelk::ArrayTerm*>(a.handle), i), 1); break;
    default: e = zelk_expr_clone(zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(a.handle), i)); break;
  }
  reach_of(e, lo, hi);
  zelk_expr_destroy(e);
}

// In a fixed width the penalties are only compared by their values when
// nothing comes near the width.
bool small(const Int& v) { return abs(v) < (Int(1) << 20); }

// A fixed width refuses (ends the process on) a penalty whose values or
// coefficients it cannot hold: only constraints whose bounds and reach stay
// well within it are built there.
bool built_in_this_width(const Int& f_lo, const Int& f_hi, const Int& lo, const Int& hi) {
  return !kFixed || (small(f_lo) && small(f_hi) && small(lo) && small(hi));
}

// p is the penalty of lo <= f <= hi: never negative, and its minimum over
// the variables that f does not use is 0 exactly when f's value is in range.
void check_penalty(const RefPoly& p, const RefPoly& f, const Int& f_lo, const Int& f_hi, const Int& lo, const Int& hi,
                   uint64_t first_new, const std::string& op) {
  const std::vector<uint32_t> own = variables_of(f);
  std::vector<uint32_t> fresh;
  for (uint32_t v : variables_of(p)) {
    if (!std::binary_search(own.begin(), own.end(), v)) {
      check(v >= first_new, op + ": the penalty uses a variable that is neither the element's nor new");
      fresh.push_back(v);
    }
  }
  const Multilinear fv = binary_form(f);
  if (kFixed && !(small(f_lo) && small(f_hi) && small(lo) && small(hi))) return;
  if (own.size() + fresh.size() > 16) return;
  std::vector<uint32_t> all = own;
  all.insert(all.end(), fresh.begin(), fresh.end());  // own < first_new <= fresh
  const Multilinear pv = binary_form(p);
  // A fixed width's terms may sum to their values only modulo the width (an
  // element's coefficients can wrap into a small reach): the values are
  // compared as the build's residues, exact while the reach and the bounds
  // are small.
  for (uint64_t x = 0; x < (uint64_t(1) << own.size()); ++x) {
    const Int value = wrap(eval_form(fv, own, x));
    Int best;
    for (uint64_t y = 0; y < (uint64_t(1) << fresh.size()); ++y) {
      const Int v = wrap(eval_form(pv, all, x | (y << own.size())));
      check(v >= 0, op + ": a negative penalty " + v.str() + "\n  element " + describe(f) + "\n  penalty " + describe(p));
      if (y == 0 || v < best) best = v;
    }
    const bool holds = lo <= value && value <= hi;
    check((best == 0) == holds, op + ": least penalty " + best.str() + " for the value " + value.str() + " and the range [" +
                                    lo.str() + ", " + hi.str() + "]\n  penalty " + describe(p));
  }
}

// A bound near f's reach, so that the ranges stay small, or now and then
// one anywhere.
Int bound_near(State& st, const Int& lo, const Int& hi) {
  switch (st.in.below(8)) {
    case 0: return st.value();
    case 1: return lo - 1 - st.in.below(3);
    case 2: return hi + 1 + st.in.below(3);
    default: return lo + st.in.below(static_cast<uint32_t>(std::min<Int>(hi - lo, 8)) + 1);
  }
}

// One element's expected penalty element: f constrained to [lo, hi], given
// (by the caller) or its own reach on either side.
struct RangeCase {
  bool lo_given, hi_given;
  Int lo, hi;
};

// The penalties multiply an element by itself: within the term capacity,
// and of elements small enough that the product stays small (a penalty of a
// penalty would square hundreds of terms).
bool squares_fit(const std::vector<RefPoly>& elements) {
  for (const RefPoly& p : elements) {
    if (!fits_degree(2 * p.max_degree()) || p.terms.size() > 12) return false;
  }
  return true;
}

void range_functions(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr || a->size() > 4 || !squares_fit(a->ref)) return;
  const KindOps& ops = kind_ops(a->kind);
  const std::string prefix = std::string("zelk_array_") + kind_name(a->kind);
  std::vector<Int> reach_lo(a->size()), reach_hi(a->size());
  for (uint64_t i = 0; i < a->size(); ++i) element_reach(*a, i, &reach_lo[i], &reach_hi[i]);
  const Int any_lo = a->size() ? *std::min_element(reach_lo.begin(), reach_lo.end()) : Int(0);
  const Int any_hi = a->size() ? *std::max_element(reach_hi.begin(), reach_hi.end()) : Int(0);
  // Per-element bounds, made as integer arrays of the source's shape.
  auto bound_array = [&](std::vector<Int>& values) {
    std::vector<CoeffIn> data;
    for (uint64_t i = 0; i < a->size(); ++i) {
      values.push_back(bound_near(st, reach_lo[i], reach_hi[i]));
      data.push_back(st.coeff_arg(values.back()));
      values.back() = wrap(values.back());
    }
    return zelk_array_int_create_data(data.data(), a->shape.data(), a->shape.size());
  };
  const uint32_t form = st.in.below(7);
  std::vector<RangeCase> cases(a->size());
  std::vector<Int> lower, upper;
  zelk::ArrayInt* lower_arr = nullptr;
  zelk::ArrayInt* upper_arr = nullptr;
  const Int l = wrap(bound_near(st, any_lo, any_hi));
  const Int u = wrap(st.in.flag() ? bound_near(st, any_lo, any_hi) : l + st.in.below(10));
  const uint64_t first_new = zelk_var_count();
  zelk::ArrayExpr* r = nullptr;
  std::function<zelk::ArrayExpr*()> call;
  std::string name;
  for (uint64_t i = 0; i < a->size(); ++i) cases[i] = RangeCase{false, false, reach_lo[i], reach_hi[i]};
  switch (form) {
    case 0:  // between two integers: an empty range is refused (fatal ops)
      if (u < l) return;
      for (RangeCase& c : cases) c = RangeCase{true, true, l, u};
      name = prefix + "_between";
      call = [&] { return ops.between(a->handle, st.int_arg(l), st.int_arg(u)); };
      break;
    case 1:
      for (RangeCase& c : cases) c = RangeCase{true, false, l, c.hi};
      name = prefix + "_ge_int";
      call = [&] { return ops.ge_int(a->handle, st.int_arg(l)); };
      break;
    case 2:
      for (RangeCase& c : cases) c = RangeCase{false, true, c.lo, u};
      name = prefix + "_le_int";
      call = [&] { return ops.le_int(a->handle, st.int_arg(u)); };
      break;
    case 3: {
      const bool with_lower = st.in.flag(), with_upper = st.in.flag();
      if (with_lower) lower_arr = bound_array(lower);
      if (with_upper) upper_arr = bound_array(upper);
      for (uint64_t i = 0; i < a->size(); ++i) {
        RangeCase& c = cases[i];
        if (with_lower) c.lo = lower[i], c.lo_given = true;
        if (with_upper) c.hi = upper[i], c.hi_given = true;
        if (with_lower && with_upper && c.hi < c.lo) {
          zelk_array_int_destroy(lower_arr);
          zelk_array_int_destroy(upper_arr);
          return;  // refused (fatal ops)
        }
      }
      name = prefix + "_between_array_int";
      call = [&] { return ops.between_array_int(a->handle, lower_arr, upper_arr); };
      break;
    }
    case 4:
      lower_arr = bound_array(lower);
      for (uint64_t i = 0; i < a->size(); ++i) cases[i].lo = lower[i], cases[i].lo_given = true;
      name = prefix + "_ge_array_int";
      call = [&] { return ops.ge_array_int(a->handle, lower_arr); };
      break;
    case 5:
      upper_arr = bound_array(upper);
      for (uint64_t i = 0; i < a->size(); ++i) cases[i].hi = upper[i], cases[i].hi_given = true;
      name = prefix + "_le_array_int";
      call = [&] { return ops.le_array_int(a->handle, upper_arr); };
      break;
    default: {
      // Equality: the penalty (f - c)^2, against one integer or an integer
      // array of the same shape.
      const bool per_element = a->kind != Kind::Int && st.in.flag();
      std::vector<Int> c;
      if (per_element) {
        upper_arr = bound_array(c);
      } else {
        c.assign(a->size(), l);
      }
      for (uint64_t i = 0; i < a->size(); ++i) {
        if (!built_in_this_width(reach_lo[i], reach_hi[i], c[i], c[i])) {
          zelk_array_int_destroy(upper_arr);
          return;
        }
      }
      if (per_element) {
        r = ops.eq_array_int(a->handle, upper_arr);
        name = prefix + "_eq_array_int";
      } else {
        r = ops.eq_int(a->handle, st.int_arg(l));
        name = prefix + "_eq_int";
      }
      check(zelk_var_count() == first_new, name + ": no new variables");
      std::vector<RefPoly> ref;
      std::vector<ElementTag> tags;
      for (uint64_t i = 0; i < a->size(); ++i) {
        RefPoly d = a->ref[i];
        d.constant -= c[i];
        ref.push_back(RefPoly::product(d, d));
        tags.push_back(ElementTag{ElementTag::Penalty, 0, 0, a->ref[i]});
      }
      zelk_array_int_destroy(upper_arr);
      adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, std::move(ref), std::move(tags), name);
      return;
    }
  }
  // Ranges of many values make penalties of many terms: kept few.
  bool too_wide = false;
  for (uint64_t i = 0; i < a->size(); ++i) {
    const RangeCase& c = cases[i];
    too_wide |= c.hi - c.lo > 64 || !built_in_this_width(reach_lo[i], reach_hi[i], c.lo, c.hi);
    trace(name + ": [" + c.lo.str() + ", " + c.hi.str() + "]");
  }
  // Scalar bounds are refused for every element, also of an empty array.
  if (form <= 2) too_wide |= !built_in_this_width(0, 0, l, u);
  if (!too_wide) r = call();
  zelk_array_int_destroy(lower_arr);
  zelk_array_int_destroy(upper_arr);
  if (too_wide) return;
  check(zelk_array_expr_size(r) == a->size(), name + ": size");
  std::vector<RefPoly> ref;
  std::vector<ElementTag> tags;
  for (uint64_t i = 0; i < a->size(); ++i) {
    const RangeCase& c = cases[i];
    const RefPoly p = read_element(Kind::Expr, r, i);
    const std::string at = name + ", element " + std::to_string(i);
    if (c.hi < c.lo) {
      // A range beyond the element's reach: the constant squared distance.
      const Int gap = c.lo - c.hi;
      check(p.nonzero_sorted().empty() && same(p.constant, gap * gap),
            at + ": " + describe(p) + " for a range beyond the reach [" + c.lo.str() + ", " + c.hi.str() + "]");
    } else {
      check_penalty(p, a->ref[i], reach_lo[i], reach_hi[i], c.lo, c.hi, first_new, at);
    }
    ref.push_back(p);
    tags.push_back(ElementTag{ElementTag::Penalty, 0, 0, a->ref[i]});
  }
  adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, std::move(ref), std::move(tags), name, true);
}

// The raw-block form (plain penalties into caller slots) and the scalar form.
void raw_and_scalar_ranges(State& st) {
  Int lo = st.in.below(7) - 3;
  const Int hi = lo + st.in.below(8);
  const uint64_t first_new = zelk_var_count();
  if (st.in.flag()) {
    const ExprSlot& f = st.expr_slot();
    if (f.handle == nullptr || !squares_fit({f.ref})) return;
    Int f_lo, f_hi;
    reach_of(f.handle, &f_lo, &f_hi);
    // Both bounds, or one bound and the expression's own reach on the other
    // side (a range beyond the reach: the constant squared distance).
    const uint32_t form = st.in.below(3);
    const char* name = form == 0 ? "zelk_between" : form == 1 ? "zelk_expr_ge_int" : "zelk_expr_le_int";
    const Int l = form == 2 ? f_lo : lo, u = form == 1 ? f_hi : hi;
    if (u - l > 64 || !built_in_this_width(f_lo, f_hi, l, u)) return;  // kept small
    zelk::ExprImpl* p = form == 0   ? zelk_between(f.handle, st.int_arg(lo), st.int_arg(hi))
                        : form == 1 ? zelk_expr_ge_int(f.handle, st.int_arg(lo))
                                    : zelk_expr_le_int(f.handle, st.int_arg(hi));
    check(zelk_expr_attr(p) == -1, std::string(name) + ": plain");
    const RefPoly got = read_expr(p);
    if (u < l) {
      check(got.nonzero_sorted().empty() && same(got.constant, (l - u) * (l - u)),
            std::string(name) + ": " + describe(got) + " for a range beyond the reach");
    } else {
      check_penalty(got, f.ref, f_lo, f_hi, l, u, first_new, name);
    }
    zelk_expr_destroy(p);
    return;
  }
  const ArraySlot* a = pick_array(st);
  if (a == nullptr || a->size() > 4 || !squares_fit(a->ref)) return;
  const int32_t code = kind_ops(a->kind).raw_code;
  if (code < 0) return;
  std::vector<const zelk::ExprImpl*> handles;
  const void* data = raw_block(*a, handles);
  const uint64_t n = st.in.below(static_cast<uint32_t>(a->size() + 1));
  std::vector<Int> f_lo(n), f_hi(n);
  for (uint64_t i = 0; i < n; ++i) {
    element_reach(*a, i, &f_lo[i], &f_hi[i]);
    if (!built_in_this_width(f_lo[i], f_hi[i], lo, hi)) return;
  }
  std::vector<zelk::ExprImpl*> out(n + 1, nullptr);
  zelk_array_between(data, code, st.int_arg(lo), st.int_arg(hi), out.data(), n);
  check(out[n] == nullptr, "zelk_array_between writes past its outputs");
  for (uint64_t i = 0; i < n; ++i) {
    const std::string at = "zelk_array_between, element " + std::to_string(i);
    check(zelk_expr_attr(out[i]) == -1, at + ": plain");
    check_penalty(read_expr(out[i]), a->ref[i], f_lo[i], f_hi[i], lo, hi, first_new, at);
    zelk_expr_destroy(out[i]);
  }
}

// Integer-variable and penalty elements made one at a time, copied, read and
// replaced.
void elements(State& st) {
  // Their records stay for the life of the process: kept rare.
  if (st.in.byte() < 0xC0) return;
  ExprSlot& out = st.expr_slot();
  const Int lo = st.in.below(9) - 4, hi = lo + st.in.below(6);
  switch (st.in.below(4)) {
    case 0: {
      const uint64_t bits = static_cast<uint64_t>(zelk_comp_coeffs_count(st.int_arg(lo), st.int_arg(hi)));
      if (st.vars.size() + bits > kMaxVars) return;
      const uint64_t first = zelk_var_count();
      zelk::ExprImpl* e = zelk_varintelem_create("vi", st.int_arg(lo), st.int_arg(hi));
      check(zelk_var_count() == first + bits && zelk_varintelem_var_count(e) == bits, "zelk_varintelem_create: variables");
      RefPoly want{lo, {}};
      Int power = 1, remaining = hi - lo;
      for (uint64_t j = 0; j < bits; ++j) {
        const uint32_t v = static_cast<uint32_t>(first + j);
        st.vars.push_back(v);
        check(zelk_varintelem_var(e, j) == v, "zelk_varintelem_var");
        want.add(RefTerm{remaining < power ? remaining : power, {v}});
        remaining -= want.terms.back().coeff;
        power *= 2;
      }
      zelk::ExprImpl* c = zelk_varintelem_clone(e);
      zelk_varintelem_destroy(e);
      check(zelk_expr_attr(c) >= 0, "zelk_varintelem_clone keeps the tag");
      check(read_int([&](zelk_int_out o) { zelk_varintelem_min(c, o); }) == lo, "varintelem_min");
      check(read_int([&](zelk_int_out o) { zelk_varintelem_max(c, o); }) == hi, "varintelem_max");
      st.set_expr(out, c, want);
      check_expr_exact(st, out, "zelk_varintelem_create");
      break;
    }
    case 1: {
      // Given variables and coefficients, not checked against the range.
      const std::vector<uint32_t> lits = st.literals(3);
      std::vector<CoeffIn> coeffs;
      RefPoly want{lo, {}};
      for (uint32_t l : lits) {
        Int c;
        coeffs.push_back(st.coeff_arg(&c));
        want.add(RefTerm{c, {l}});
      }
      zelk::ExprImpl* e = zelk_varintelem_create_with_vars(st.in.flag() ? "" : "vw", st.int_arg(lo), st.int_arg(hi), coeffs.data(),
                                                          lits.data(), lits.size());
      check(zelk_varintelem_var_count(e) == lits.size(), "zelk_varintelem_create_with_vars: count");
      for (size_t j = 0; j < lits.size(); ++j) check(zelk_varintelem_var(e, j) == lits[j], "varintelem_var");
      const int32_t tag = zelk_expr_attr(e);
      const ExprSlot& v = st.expr_slot();
      if (v.handle != nullptr && st.in.flag()) {
        // The value changes, the record stays.
        check(zelk_varintelem_replace_expr(e, v.handle) == e, "zelk_varintelem_replace_expr result");
        want = v.ref;
        check(zelk_expr_attr(e) == tag && zelk_varintelem_var_count(e) == lits.size(), "replace_expr keeps the record");
      }
      st.set_expr(out, e, want);
      check_expr_exact(st, out, "zelk_varintelem_create_with_vars");
      break;
    }
    case 2: {
      const ExprSlot& p = st.expr_slot();
      const ExprSlot& b = st.expr_slot();
      if (p.handle == nullptr || b.handle == nullptr) return;
      zelk::ExprImpl* e = zelk_exprexprelem_create(p.handle, b.handle);
      const zelk::ExprImpl* body = zelk_exprexprelem_get_body(e);
      check(zelk_exprexprelem_get_body(e) == body, "zelk_exprexprelem_get_body: the same stored body");
      check_same_function(read_expr(body), b.ref, "zelk_exprexprelem_create: body");
      zelk::ExprImpl* c = zelk_exprexprelem_clone(e);
      zelk_exprexprelem_destroy(e);
      check(zelk_exprexprelem_get_body(c) == body, "zelk_exprexprelem_clone shares the body");
      st.set_expr(out, c, p.ref);
      check_expr_exact(st, out, "zelk_exprexprelem_create");
      break;
    }
    default: {
      // Plain copies of array elements.
      const ArraySlot* a = pick_array(st, Kind::Expr);
      if (a == nullptr || a->size() == 0) return;
      const uint64_t i = st.in.below(static_cast<uint32_t>(a->size()));
      const auto* h = static_cast<const zelk::ArrayExpr*>(a->handle);
      zelk::ExprImpl* e = st.in.flag() ? zelk_array_varint_get_expr(h, i) : zelk_array_exprexpr_get_penalty(h, i);
      st.set_expr(out, e, a->ref[i]);
      check(zelk_expr_attr(e) == -1, "array element getters give plain copies");
      check_expr_exact(st, out, "zelk_array_varint_get_expr");
      break;
    }
  }
}

const Op kConstraintOps[] = {
    {"range_functions", range_functions}, {"raw_and_scalar_ranges", raw_and_scalar_ranges}, {"elements", elements}};

}  // namespace

std::span<const Op> array_constraint_ops() { return kConstraintOps; }

}  // namespace zelk_fuzz
