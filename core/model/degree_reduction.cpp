#include "degree_reduction.hpp"

#include <atomic>

#include "fatal.hpp"
#include "simplify_binary.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"
#include "zelk/reduction_fit.hpp"

namespace zelk {

namespace {
std::atomic<uint32_t> aux_name_counter{0};

// Fixed widths: the reduction of f (binary normal form) must keep every value
// and coefficient within the build's widths, or the reduced model would find
// wrapped energies below the true minimum.
bool reduction_fits_widths([[maybe_unused]] const ExprImpl& f) {
#if ZELK_COEFF_BITS != 0 && !ZELK_FLOAT_COEFFS
  using E = energy_t::sint;
  return reduction_fits<E, coeff_t::bits>(f.constant.v, [&](auto&& visit) {
    f.for_each_term([&](const TermImpl& t) {
      visit(energy_t(t.coeff).v, uint64_t(t.degree()), [&](uint64_t i) { return t.vars[uint32_t(i)]; });
    });
  });
#else
  return true;
#endif
}
}  // namespace

uint32_t next_aux_number() noexcept { return aux_name_counter.fetch_add(1, std::memory_order_relaxed); }

std::string aux_var_name(char kind) {
  std::string name = "{";
  name += kind;
  name += std::to_string(next_aux_number());
  name += '}';
  return name;
}

ExprImpl reduce_term(const TermImpl& t) {
  const uint32_t k = t.degree();
  if (k <= 2) return ExprImpl(t);
  ExprImpl S;  // l_1 + ... + l_k
  for (uint32_t j = 0; j < k; ++j) S.iadd_var(t.vars[j]);
  const std::string name = aux_var_name('r');
  if (t.coeff < 0) {
    // c*y*(S - (k - 1)): min over y is c when every literal is 1, else 0.
    const vindex_t y = VarRegistry::instance().add_var(name.c_str());
    S.constant -= energy_t(k - 1);
    ExprImpl r = S.mul_var(y);
    r.imul_int(energy_t(t.coeff));
    return r;
  }
  // c*(S - a)(S - a - 1)/2 with a over {0, .., k - 2}: 0 when S - a is 0 or 1.
  // Every coefficient of the binary form of (S - a)(S - a - 1) is even, so it
  // is halved before c multiplies it: c times it could pass the width where
  // the halved product does not.
  const ExprImpl a = make_int_var_expr(name.c_str(), coeff_t(0), coeff_t(k - 2), coeff_t(2));
  ExprImpl g = std::move(S);
  g.isub_expr(a);
  ExprImpl g_minus_1 = g;
  g_minus_1.constant -= 1;
  ExprImpl r = expr_simplify_as_binary(g.mul(g_minus_1));
  r.idiv_int(coeff_t(2));
  r.imul_int(energy_t(t.coeff));
  return r;
}

const char* expr_reduce_problem(const ExprImpl& e) {
  return reduction_fits_widths(expr_simplify_as_binary(e)) ? nullptr : kReductionOverflow;
}

ExprImpl expr_reduce(const ExprImpl& e) {
  const ExprImpl f = expr_simplify_as_binary(e);
  // Checked before any new variable is made.
  if (!reduction_fits_widths(f)) fatal(kReductionOverflow);
  ExprImpl r;
  r.constant = f.constant;
  f.for_each_term([&](const TermImpl& t) { r.iadd_expr(reduce_term(t)); });
  return expr_simplify_as_binary(r);
}

}  // namespace zelk
