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
#include "spin.hpp"
#include "text.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"

namespace zelk {

namespace {

ExprImpl shifted(const ExprImpl& f, const energy_t& k) {
  ExprImpl g(f);
  g.constant -= k;
  return g;
}

std::string text_of(const energy_t& v) {
  std::string s;
  append_decimal(s, v);
  return s;
}

[[noreturn]] void empty_range(const energy_t& l, const energy_t& u) {
  fatal("Range constraint: empty range [" + text_of(l) + ", " + text_of(u) + "]: the upper bound is below the lower bound");
}

// The element's own reach as a bound: its value for an integer, else the
// bound of its binary normal form.
template <class T>
energy_t element_reach(const T& x, const ExprImpl& f, bool upper) {
  if constexpr (std::is_same_v<T, coeff_t>) {
    return energy_t(x);
  } else {
    return upper ? expr_max_value(f) : expr_min_value(f);
  }
}

bool same_shape(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) { return a == b; }

void refuse_foreign_literal(vindex_t literal, uint64_t registered, const char* who) {
  if (var_of(literal) < registered) return;
  fatal(std::string(who) + ": element uses a variable that is not in the variable registry (index=" +
        std::to_string(var_of(literal)) + ")");
}

void refuse_foreign_term(const TermImpl& t, uint64_t registered, const char* who) {
  for (uint32_t d = 0; d < t.degree(); ++d) refuse_foreign_literal(t.vars[d], registered, who);
}

// The same check on one array element of any kind; integers have no literals.
template <class T>
void refuse_foreign_element(const T& x, uint64_t registered, const char* who) {
  if constexpr (std::is_same_v<T, vindex_t>) {
    refuse_foreign_literal(x, registered, who);
  } else if constexpr (std::is_same_v<T, TermImpl>) {
    refuse_foreign_term(x, registered, who);
  } else if constexpr (std::is_same_v<T, ExprImpl>) {
    refuse_foreign_literals(x, registered, who);
  }
}

}  // namespace

void refuse_empty_range(const energy_t& l, const energy_t& u) {
  if (u < l) empty_range(l, u);
}

void refuse_foreign_literals(const ExprImpl& f, uint64_t registered, const char* who) {
  f.for_each_term([&](const TermImpl& t) { refuse_foreign_term(t, registered, who); });
}

ExprImpl between_penalty(const ExprImpl& f, const energy_t& l, const energy_t& u) {
  refuse_empty_range(l, u);
  // u - l of an ordered pair can pass the signed maximum; it is only
  // compared with 0 and 1, which its wrapped value still tells apart.
  const energy_t d = u - l;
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

ExprImpl bounded_penalty(const ExprImpl& f, const energy_t& lo, const energy_t& hi, bool one_sided) {
  if (one_sided && hi < lo) {
    ExprImpl penalty;
    const energy_t gap = lo - hi;
    penalty.constant = gap * gap;
    return penalty;
  }
  return between_penalty(f, lo, hi);
}

energy_t expr_max_value(const ExprImpl& f) { return binary_pos_sum(f); }

energy_t expr_min_value(const ExprImpl& f) { return binary_neg_sum(f); }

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
  if (lower.value != nullptr && upper.value != nullptr) refuse_empty_range(*lower.value, *upper.value);
  const uint64_t registered = VarRegistry::instance().count();
  for (uint64_t i = 0; i < a.size; ++i) refuse_foreign_element(a.data[i], registered, who);
  auto given = [](const RangeBound& b) { return b.value != nullptr || b.per_element != nullptr; };
  const bool has_lo = given(lower);
  const bool has_hi = given(upper);
  auto bound_at = [&](const RangeBound& b, uint64_t i) -> energy_t {
    if (b.value != nullptr) return *b.value;
    return energy_t(b.per_element->data[i]);
  };
  return array_fill(array_shell_like<ExprImpl>(a), false, [&](uint64_t i) {
    ExprImpl f = element_as_expr(a.data[i]);
    const energy_t lo = has_lo ? bound_at(lower, i) : element_reach(a.data[i], f, false);
    const energy_t hi = has_hi ? bound_at(upper, i) : element_reach(a.data[i], f, true);
    ExprImpl penalty = bounded_penalty(f, lo, hi, !(has_lo && has_hi));
    return penalty_element(std::move(penalty), std::move(f));
  });
}

template <class T>
ArrayExpr* array_equality_constraint(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element) {
  if (per_element != nullptr && !same_shape(per_element->shape, a.shape)) fatal("Array == Array<int>: shape mismatch");
  return build_like<ExprImpl>(a, [&](uint64_t i) {
    ExprImpl body = element_as_expr(a.data[i]);
    ExprImpl penalty = shifted(body, value != nullptr ? *value : energy_t(per_element->data[i])).sqr();
    return penalty_element(std::move(penalty), std::move(body));
  });
}

#define ZELK_RANGE_PENALTY_INSTANTIATE(T)                                                                \
  template ArrayExpr* array_range_constraint<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*); \
  template ArrayExpr* array_equality_constraint<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*);
ZELK_RANGE_PENALTY_INSTANTIATE(vindex_t)
ZELK_RANGE_PENALTY_INSTANTIATE(coeff_t)
ZELK_RANGE_PENALTY_INSTANTIATE(TermImpl)
ZELK_RANGE_PENALTY_INSTANTIATE(ExprImpl)
#undef ZELK_RANGE_PENALTY_INSTANTIATE

}  // namespace zelk
