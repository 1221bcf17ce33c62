// Simplification, conversions, bounds, degree reduction, models, solutions
// and evaluation: every result is checked by value on every assignment and
// for the shape of its normal form.
#include <algorithm>
#include <set>

#include "fuzz_ops.hpp"
#include "normal_forms.hpp"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"

namespace zelk_fuzz {

namespace {

// The variables of two polynomials, ascending.
std::vector<uint32_t> variables_of_both(const RefPoly& a, const RefPoly& b) {
  std::set<uint32_t> all;
  for (const RefPoly* p : {&a, &b}) {
    for (uint32_t v : variables_of(*p)) all.insert(v);
  }
  return {all.begin(), all.end()};
}

// out's value is scale times source's on every assignment, read as given.
void check_scaled(State& st, const RefPoly& out, bool out_spin, const RefPoly& source, bool source_spin,
                  const Int& scale, const char* op) {
  const std::vector<uint32_t> vars = variables_of_both(out, source);
  if (vars.size() > 12) return;
  for (uint32_t bits = 0; bits < (1u << vars.size()); ++bits) {
    const Assignment a{&vars, bits};
    bool ok = true;
    const Int have = out_spin ? eval_spin(out, a, &ok) : eval_binary(out, a, &ok);
    const Int want = scale * (source_spin ? eval_spin(source, a, &ok) : eval_binary(source, a, &ok));
    check(ok, std::string(op) + ": a literal outside the variable pool");
    check(same(have, want), std::string(op) + ": value " + have.str() + " instead of " + want.str() + "\n  got    " +
                            describe(out) + "\n  source " + describe(source));
  }
}

void simplify(State& st) {
  ExprSlot& s = st.expr_slot();
  ExprSlot& out = st.expr_slot();
  if (s.handle == nullptr) return;
  // The terms as the library holds them (zero terms included): D of the
  // spin conversion counts them.
  const RefPoly source = read_expr(s.handle);
  const uint32_t form = st.in.below(5);
  // The conversions expand a term of k literals into 2^k terms: they are
  // meant for small degrees.
  if (form >= 3 && source.max_degree() > 8) return;
  switch (form) {
    case 0:
      st.set_expr(out, zelk_expr_simplify(s.handle), {});
      check_expr_values(st, out, source, "expr_simplify");
      check_merged(out.ref, "expr_simplify");
      break;
    case 1:
      st.set_expr(out, zelk_expr_simplify_as_binary(s.handle), {});
      check_expr_values(st, out, source, "expr_simplify_as_binary");
      check_binary_form(out.ref, "expr_simplify_as_binary");
      break;
    case 2:
      st.set_expr(out, zelk_expr_simplify_as_spin(s.handle), {});
      check_expr_values(st, out, source, "expr_simplify_as_spin", true);
      check_spin_form(out.ref, "expr_simplify_as_spin");
      break;
    case 3: {
      // 2^D times the binary function, D the highest degree of the source.
      st.set_expr(out, zelk_expr_binary_to_spin(s.handle), {});
      out.ref = read_expr(out.handle);
      check_scaled(st, out.ref, true, source, false, Int(1) << source.max_degree(), "expr_binary_to_spin");
      check_spin_form(out.ref, "expr_binary_to_spin");
      break;
    }
    default:
      st.set_expr(out, zelk_expr_spin_to_binary(s.handle), {});
      out.ref = read_expr(out.handle);
      check_scaled(st, out.ref, false, source, true, 1, "expr_spin_to_binary");
      check_binary_form(out.ref, "expr_spin_to_binary");
      break;
  }
}

void bounds_and_reduce(State& st) {
  ExprSlot& s = st.expr_slot();
  if (s.handle == nullptr) return;
  // The bounds of the binary normal form: its constant plus its positive
  // (negative) coefficients; they hold every value of the function when, in
  // a fixed width, they stay within it.
  const RefPoly got = read_expr(s.handle);
  const Int hi = read_int([&](zelk_int_out o) { zelk_expr_pos_sum(s.handle, o); });
  const Int lo = read_int([&](zelk_int_out o) { zelk_expr_neg_sum(s.handle, o); });
  {
    zelk::ExprImpl* b = zelk_expr_simplify_as_binary(s.handle);
    const RefPoly binary = read_expr(b);
    zelk_expr_destroy(b);
    Int exact_hi = binary.constant, exact_lo = binary.constant;
    for (const RefTerm& t : binary.terms) (t.coeff > 0 ? exact_hi : exact_lo) += t.coeff;
    check(same(hi, exact_hi) && same(lo, exact_lo), "pos_sum/neg_sum: " + lo.str() + ".." + hi.str() +
                                                     " instead of " + exact_lo.str() + ".." + exact_hi.str());
    if (fits(exact_hi) && fits(exact_lo)) {
      const std::vector<uint32_t> vars = variables_of(binary);
      const Multilinear f = binary_form(binary);
      for (uint64_t bits = 0; bits < (uint64_t(1) << vars.size()); ++bits) {
        const Int v = eval_form(f, vars, bits);
        check(lo <= v && v <= hi, "pos_sum/neg_sum do not bound the value " + v.str());
      }
    }
  }
  if (st.in.flag() && s.ref.terms.size() <= 12 && s.ref.max_degree() <= 6) {
    zelk::ExprImpl* b = zelk_expr_simplify_as_binary(s.handle);
    const RefPoly binary = read_expr(b);
    zelk_expr_destroy(b);
    if (reduction_refused(binary)) return;  // a fatal error, checked by the fatal operations
    const uint32_t first = static_cast<uint32_t>(zelk_var_count());
    zelk::ExprImpl* r = zelk_expr_reduce(s.handle);
    check(zelk_expr_attr(r) == -1, "expr_reduce: plain");
    const uint32_t aux = check_reduction(got, binary, read_expr(r), first, "expr_reduce");
    check(zelk_var_count() == first + aux, "expr_reduce: new variable count");
    zelk::ModelHandle* m = zelk_model_create(r);
    zelk_model_destroy(m);
    zelk_expr_destroy(r);
  }
}

// Compiles the binary form of an expression and evaluates the model, a
// solution and the evaluation functions on every assignment.
void model_and_sol(State& st) {
  ExprSlot& s = st.expr_slot();
  if (s.handle == nullptr) return;
  zelk::ExprImpl* b = zelk_expr_simplify_as_binary(s.handle);
  const RefPoly bin = read_expr(b);
  // Now and then the model's input starts with a term without literals,
  // which the model adds to its constant.
  Int free_term = 0;
  zelk::ExprImpl* source = b;
  if (st.in.flag()) {
    zelk::TermImpl* t = zelk_term_create(st.int_arg(&free_term));
    source = zelk_expr_create_term(t, 1);
    zelk_expr_iadd_expr(source, b);
  }
  zelk::ModelHandle* m = zelk_model_create_scaled(source, 1.0 + st.in.below(3));
  if (source != b) zelk_expr_destroy(source);
  std::set<uint32_t> used;
  for (const RefTerm& t : bin.terms) {
    for (uint32_t l : t.literals) used.insert(l & ~kNeg);
  }
  const uint32_t n = zelk_model_var_count(m);
  check(n == used.size(), "model var_count");
  std::vector<uint32_t> positions(used.begin(), used.end());
  for (uint32_t i = 0; i < n; ++i) check(zelk_model_var(m, i) == positions[i], "model variable order");
  for (uint32_t v : st.vars) check(zelk_model_has(m, v) == (used.count(v) ? 1 : 0), "model_has");
  for (uint32_t v : variables_of(s.ref)) check(zelk_model_has(m, v) == (used.count(v) ? 1 : 0), "model_has");
  check(zelk_model_max_degree(m) == bin.max_degree(), "model max_degree");
  uint64_t total = 0;
  for (uint32_t d = 1; d <= zelk_model_max_degree(m); ++d) total += zelk_model_term_count(m, d);
  check(total == bin.terms.size(), "model term counts");
  const Int model_constant = read_int([&](zelk_int_out o) { zelk_model_constant(m, o); });
  check(same(model_constant, bin.constant + free_term),
        "model constant " + model_constant.str() + " instead of " + wrap(bin.constant + free_term).str() +
            " (a term without literals " + free_term.str() + ")");

  // Solutions share the model: the model handle may go first.
  const bool from_model = st.in.flag();
  zelk::SolImpl* sol = from_model ? zelk_sol_create(m) : zelk_sol_create_from_expr(s.handle);
  const Int sol_offset = from_model ? free_term : Int(0);
  zelk::ModelHandle* m2 = zelk_model_clone(m);
  if (st.in.flag()) {
    zelk_model_destroy(m);
    m = nullptr;
  }
  const zelk::ModelHandle* mm = m2;
  check(zelk_sol_var_count(sol) == n, "sol var_count");
  // Every assignment of the variables the expression names.
  const std::vector<uint32_t> map_vars = variables_of_both(s.ref, bin);
  for (uint32_t bits = 0; bits < (1u << map_vars.size()) && map_vars.size() <= 12; ++bits) {
    const Assignment a{&map_vars, bits};
    bool ok = true;
    const Int want = eval_binary(s.ref, a, &ok);
    uint64_t word = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int x = a.value_of(positions[i]);
      check(x >= 0, "model uses a variable its expression does not");
      if (x) word |= uint64_t(1) << i;
      zelk_sol_set(sol, positions[i], static_cast<uint32_t>(x));
    }
    check(same(read_int([&](zelk_int_out o) { zelk_model_eval(mm, &word, o); }), want + free_term), "model_eval");
    check(same(read_int([&](zelk_int_out o) { zelk_expr_eval_with_model(b, mm, &word, o); }), want),
          "expr_eval_with_model");
    check(same(read_int([&](zelk_int_out o) { zelk_sol_compute_energy(sol, o); }), want + sol_offset),
          "sol_compute_energy");
    check(same(read_int([&](zelk_int_out o) { zelk_sol_eval_expr(sol, b, o); }), want), "sol_eval_expr");
    for (uint32_t i = 0; i < n; ++i) {
      check(zelk_sol_get(sol, positions[i]) == static_cast<uint32_t>(a.value_of(positions[i])), "sol_get");
    }
    if ((bits & 7) == 0) {
      std::vector<zelk_int_in> values;
      for (uint32_t v : map_vars) values.push_back(st.int_arg(Int(a.value_of(v))));
      check(read_int([&](zelk_int_out o) {
              zelk_expr_eval_map(s.handle, map_vars.data(), values.data(), map_vars.size(), o);
            }) == wrap(want),
            "expr_eval_map");
    }
  }
  check(zelk_sol_str(sol) != nullptr, "sol_str");
  zelk::SolImpl* copy = zelk_sol_clone(sol);
  zelk_sol_destroy(sol);
  zelk_model_destroy(m);
  zelk_model_destroy(m2);
  check(zelk_sol_var_count(copy) == n, "sol clone keeps its model");
  zelk_sol_destroy(copy);
  zelk_expr_destroy(b);
}

const Op kSimplifyOps[] = {{"simplify", simplify}, {"bounds_and_reduce", bounds_and_reduce}};
const Op kModelOps[] = {{"model_and_sol", model_and_sol}};

}  // namespace

std::span<const Op> simplify_ops() { return kSimplifyOps; }
std::span<const Op> model_ops() { return kModelOps; }

}  // namespace zelk_fuzz
