// Simplification, conversions, bounds, degree reduction, models, solutions
// and evaluation: every result is checked by value on every assignment and
// for the shape of its normal form.
#include <algorithm>
#include <set>

#include "fuzz_ops.hpp"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"

namespace zelk_fuzz {

namespace {

// Shared by the normal forms: no zero coefficient, no literal-free term, no
// two terms over the same literal list.
void check_merged(const RefPoly& p, const char* op) {
  std::set<std::vector<uint32_t>> seen;
  for (const RefTerm& t : p.terms) {
    check(t.coeff != 0, std::string(op) + ": zero term left");
    check(!t.literals.empty(), std::string(op) + ": literal-free term left");
    check(seen.insert(t.literals).second, std::string(op) + ": like terms left unmerged");
  }
}

// Binary normal form: degree-1 and -2 terms without negated literals, no
// variable twice in a term, terms ordered by degree.
void check_binary_form(const RefPoly& p, const char* op) {
  check_merged(p, op);
  size_t last_degree = 0;
  for (const RefTerm& t : p.terms) {
    check(t.literals.size() >= last_degree, std::string(op) + ": terms not ordered by degree");
    last_degree = t.literals.size();
    std::set<uint32_t> vars;
    for (uint32_t l : t.literals) {
      check(vars.insert(l & ~kNeg).second, std::string(op) + ": variable repeated in a term");
      if (t.literals.size() <= 2) check((l & kNeg) == 0, std::string(op) + ": negated literal in a low term");
    }
  }
}

// Spin normal form: merged, no variable twice in a term, no negated literal.
void check_spin_form(const RefPoly& p, const char* op) {
  check_merged(p, op);
  for (const RefTerm& t : p.terms) {
    std::set<uint32_t> vars;
    for (uint32_t l : t.literals) {
      check(vars.insert(l & ~kNeg).second, std::string(op) + ": variable repeated in a spin term");
      check((l & kNeg) == 0, std::string(op) + ": negated literal in a spin term");
    }
  }
}

// out's value is scale times source's on every assignment, read as given.
void check_scaled(State& st, const RefPoly& out, bool out_spin, const RefPoly& source, bool source_spin,
                  const Int& scale, const char* op) {
  for (uint32_t bits = 0; bits < (1u << st.vars.size()); ++bits) {
    const Assignment a{&st.vars, bits};
    bool ok = true;
    const Int have = out_spin ? eval_spin(out, a, &ok) : eval_binary(out, a, &ok);
    const Int want = scale * (source_spin ? eval_spin(source, a, &ok) : eval_binary(source, a, &ok));
    check(ok, std::string(op) + ": a literal outside the variable pool");
    check(have == want, std::string(op) + ": value " + have.str() + " instead of " + want.str() + "\n  got    " +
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
  // The bounds hold every value of the function.
  const Int hi = read_int([&](zelk::abi_bigint* o) { zelk_expr_pos_sum(s.handle, o); });
  const Int lo = read_int([&](zelk::abi_bigint* o) { zelk_expr_neg_sum(s.handle, o); });
  for (uint32_t bits = 0; bits < (1u << st.vars.size()); ++bits) {
    bool ok = true;
    const Int v = eval_binary(s.ref, Assignment{&st.vars, bits}, &ok);
    check(lo <= v && v <= hi, "pos_sum/neg_sum do not bound the values");
  }
  if (st.in.flag() && s.ref.terms.size() <= 12) {
    // Reduction adds variables of its own: only its form is checked here.
    zelk::ExprImpl* r = zelk_expr_reduce(s.handle);
    const RefPoly got = read_expr(r);
    check(got.max_degree() <= 2, "expr_reduce leaves a term above degree 2");
    check_binary_form(got, "expr_reduce");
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
  zelk::ModelHandle* m = zelk_model_create_scaled(b, 1.0 + st.in.below(3));
  std::set<uint32_t> used;
  for (const RefTerm& t : bin.terms) {
    for (uint32_t l : t.literals) used.insert(l & ~kNeg);
  }
  const uint32_t n = zelk_model_var_count(m);
  check(n == used.size(), "model var_count");
  std::vector<uint32_t> positions(used.begin(), used.end());
  for (uint32_t i = 0; i < n; ++i) check(zelk_model_var(m, i) == positions[i], "model variable order");
  for (uint32_t v : st.vars) check(zelk_model_has(m, v) == (used.count(v) ? 1 : 0), "model_has");
  check(zelk_model_max_degree(m) == bin.max_degree(), "model max_degree");
  uint64_t total = 0;
  for (uint32_t d = 1; d <= zelk_model_max_degree(m); ++d) total += zelk_model_term_count(m, d);
  check(total == bin.terms.size(), "model term counts");
  check(read_int([&](zelk::abi_bigint* o) { zelk_model_constant(m, o); }) == bin.constant, "model constant");

  // Solutions share the model: the model handle may go first.
  zelk::SolImpl* sol = st.in.flag() ? zelk_sol_create(m) : zelk_sol_create_from_expr(s.handle);
  zelk::ModelHandle* m2 = zelk_model_clone(m);
  if (st.in.flag()) {
    zelk_model_destroy(m);
    m = nullptr;
  }
  const zelk::ModelHandle* mm = m2;
  check(zelk_sol_var_count(sol) == n, "sol var_count");
  std::vector<uint32_t> map_vars = st.vars;
  for (uint32_t bits = 0; bits < (1u << st.vars.size()); ++bits) {
    const Assignment a{&st.vars, bits};
    bool ok = true;
    const Int want = eval_binary(s.ref, a, &ok);
    uint64_t word = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int x = a.value_of(positions[i]);
      check(x >= 0, "model uses a variable outside the pool");
      if (x) word |= uint64_t(1) << i;
      zelk_sol_set(sol, positions[i], static_cast<uint32_t>(x));
    }
    check(read_int([&](zelk::abi_bigint* o) { zelk_model_eval(mm, &word, o); }) == want, "model_eval");
    check(read_int([&](zelk::abi_bigint* o) { zelk_expr_eval_with_model(b, mm, &word, o); }) == want,
          "expr_eval_with_model");
    check(read_int([&](zelk::abi_bigint* o) { zelk_sol_compute_energy(sol, o); }) == want, "sol_compute_energy");
    check(read_int([&](zelk::abi_bigint* o) { zelk_sol_eval_expr(sol, b, o); }) == want, "sol_eval_expr");
    for (uint32_t i = 0; i < n; ++i) {
      check(zelk_sol_get(sol, positions[i]) == static_cast<uint32_t>(a.value_of(positions[i])), "sol_get");
    }
    if ((bits & 7) == 0) {
      std::vector<const zelk::abi_bigint*> values;
      for (uint32_t v : map_vars) values.push_back(st.int_arg(Int(a.value_of(v))));
      check(read_int([&](zelk::abi_bigint* o) {
              zelk_expr_eval_map(s.handle, map_vars.data(), values.data(), map_vars.size(), o);
            }) == want,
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
