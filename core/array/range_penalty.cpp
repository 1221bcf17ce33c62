#include "range_penalty.hpp"

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "array_create.hpp"
#include "degree_reduction.hpp"
#include "element_kind.hpp"
#include "fatal.hpp"
#include "penalty_element.hpp"
#include "simplify_binary.hpp"
#include "text.hpp"
#include "varint_store.hpp"

namespace zelk {

namespace {

ExprImpl shifted(const ExprImpl& f, const coeff_t& k) {
  ExprImpl g(f);
  g.constant -= energy_t(k);
  return g;
}

std::string text_of(const coeff_t& v) {
  std::string s;
  append_decimal(s, v);
  return s;
}

[[noreturn]] void empty_range(const coeff_t& l, const coeff_t& u) {
  fatal("Range constraint: empty range [" + text_of(l) + ", " + text_of(u) + "]: the upper bound is below the lower bound");
}

// Sum of the coefficients of f's binary normal form of one sign, plus its
// constant.
template <class Keep>
coeff_t reach(const ExprImpl& f, Keep keep) {
  const ExprImpl s = expr_simplify_as_binary(f);
  coeff_t total = coeff_t(s.constant);
  s.for_each_term([&](const TermImpl& t) {
    if (keep(t.coeff)) total += t.coeff;
  });
  return total;
}

// The element's own reach as a bound: its value for an integer, else the
// bound of its binary normal form.
template <class T>
coeff_t element_reach(const T& x, const ExprImpl& f, bool upper) {
  if constexpr (std::is_same_v<T, coeff_t>) {
    return x;
  } else {
    return upper ? expr_max_value(f) : expr_min_value(f);
  }
}

bool same_shape(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) { return a == b; }

}  // namespace

ExprImpl between_penalty(const ExprImpl& f, const coeff_t& l, const coeff_t& u) {
  if (u < l) empty_range(l, u);
  const coeff_t d = u - l;
  if (d == 0) return shifted(f, l).sqr();
  if (d == 1) return shifted(f, l).mul(shifted(f, u));
  const std::string name = aux_var_name('s');
  const ExprImpl a = make_int_var_expr(name.c_str(), l, u - 1, coeff_t(1));
  ExprImpl g(f);
  g.isub_expr(a);
  ExprImpl h(g);
  h.constant -= 1;
  return g.mul(h);
}

coeff_t expr_max_value(const ExprImpl& f) {
  return reach(f, [](const coeff_t& c) { return c > 0; });
}

coeff_t expr_min_value(const ExprImpl& f) {
  return reach(f, [](const coeff_t& c) { return c < 0; });
}

ExprImpl penalty_element(ExprImpl&& penalty, ExprImpl&& body) {
  // The shared element writer fills raw slots; this one is on the stack.
  alignas(ExprImpl) unsigned char raw[sizeof(ExprImpl)];
  auto* slot = reinterpret_cast<ExprImpl*>(raw);
  make_exprexpr_elem(slot, std::move(penalty), std::move(body));
  ExprImpl* built = std::launder(slot);
  ExprImpl element(std::move(*built));
  built->~ExprImpl();
  return element;
}

template <class T>
ArrayExpr* array_range_constraint(const ArrayImpl<T>& a, RangeBound lower, RangeBound upper, const char* who) {
  for (const RangeBound* b : {&lower, &upper}) {
    if (b->per_element != nullptr && !same_shape(b->per_element->shape, a.shape)) fatal(b->mismatch);
  }
  if (lower.value != nullptr && upper.value != nullptr && *upper.value < *lower.value) {
    empty_range(*lower.value, *upper.value);
  }
  auto bound_at = [&](const RangeBound& b, uint64_t i) -> const coeff_t* {
    if (b.value != nullptr) return b.value;
    if (b.per_element != nullptr) return &b.per_element->data[i];
    return nullptr;
  };
  return array_fill(array_shell_like<ExprImpl>(a), false, [&](uint64_t i) {
    ExprImpl f = element_as_expr(a.data[i]);
    const coeff_t* given_lo = bound_at(lower, i);
    const coeff_t* given_hi = bound_at(upper, i);
    const coeff_t lo = given_lo != nullptr ? *given_lo : element_reach(a.data[i], f, false);
    const coeff_t hi = given_hi != nullptr ? *given_hi : element_reach(a.data[i], f, true);
    ExprImpl penalty;
    if (hi < lo && (given_lo == nullptr || given_hi == nullptr)) {
      // The element cannot reach its range: a constant penalty that shows by
      // how much.
      const coeff_t gap = lo - hi;
      penalty.constant = energy_t(gap * gap);
    } else {
      penalty = between_penalty(f, lo, hi);
    }
    return penalty_element(std::move(penalty), std::move(f));
  });
}

template <class T>
ArrayExpr* array_equality_constraint(const ArrayImpl<T>& a, const coeff_t* value, const ArrayInt* per_element) {
  if (per_element != nullptr && !same_shape(per_element->shape, a.shape)) fatal("Array == Array<int>: shape mismatch");
  return build_like<ExprImpl>(a, [&](uint64_t i) {
    ExprImpl body = element_as_expr(a.data[i]);
    ExprImpl penalty = shifted(body, value != nullptr ? *value : per_element->data[i]).sqr();
    return penalty_element(std::move(penalty), std::move(body));
  });
}

#define ZELK_RANGE_PENALTY_INSTANTIATE(T)                                                                \
  template ArrayExpr* array_range_constraint<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*); \
  template ArrayExpr* array_equality_constraint<T>(const ArrayImpl<T>&, const coeff_t*, const ArrayInt*);
ZELK_RANGE_PENALTY_INSTANTIATE(vindex_t)
ZELK_RANGE_PENALTY_INSTANTIATE(coeff_t)
ZELK_RANGE_PENALTY_INSTANTIATE(TermImpl)
ZELK_RANGE_PENALTY_INSTANTIATE(ExprImpl)
#undef ZELK_RANGE_PENALTY_INSTANTIATE

}  // namespace zelk
