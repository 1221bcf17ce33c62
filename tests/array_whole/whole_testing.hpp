// Helpers of the whole-array tests: owned handles, arrays of fresh
// variables, and brute-force values of expressions over all assignments.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/array_test_kinds.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"
#include "zelk/simplify_api.h"
#include "zelk/model_api.h"

namespace zelk::test {

struct ArrayDeleter {
  void operator()(ArrayVar* a) const { zelk_array_var_destroy(a); }
  void operator()(ArrayInt* a) const { zelk_array_int_destroy(a); }
  void operator()(ArrayTerm* a) const { zelk_array_term_destroy(a); }
  void operator()(ArrayExpr* a) const { zelk_array_expr_destroy(a); }
  void operator()(ExprImpl* e) const { zelk_expr_destroy(e); }
};
template <class T>
using Own = std::unique_ptr<T, ArrayDeleter>;
template <class T>
Own<T> own(T* p) {
  return Own<T>(p);
}

// A var array of the shape over a new block of variables (element i is the
// block's first id + i).
inline Own<ArrayVar> var_array(const std::vector<uint64_t>& shape, const char* name = "x") {
  uint64_t n = 1;
  for (uint64_t e : shape) n *= e;
  const uint32_t first = zelk_new_var_array(name, shape.data(), shape.size());
  std::vector<uint32_t> lits(n);
  for (uint64_t i = 0; i < n; ++i) lits[i] = first + static_cast<uint32_t>(i);
  return own(zelk_array_var_create_data(lits.data(), shape.data(), shape.size()));
}

inline Own<ArrayInt> int_array(const std::vector<Big>& values, const std::vector<uint64_t>& shape) {
  return own(IntKind::create_data(values, shape.data(), shape.size()));
}

inline Own<ArrayExpr> expr_array(const std::vector<ExprImpl>& values, const std::vector<uint64_t>& shape) {
  std::vector<const ExprImpl*> handles;
  for (const ExprImpl& e : values) handles.push_back(&e);
  return own(zelk_array_expr_create_data(handles.data(), shape.data(), shape.size()));
}

inline ExprImpl var_expr(uint32_t x) { return ExprImpl(x); }

// Every variable (bit 31 cleared) that e's terms use.
inline std::set<vindex_t> vars_of(const ExprImpl& e) {
  std::set<vindex_t> out;
  e.for_each_term([&](const TermImpl& t) {
    for (uint32_t d = 0; d < t.degree(); ++d) out.insert(t.vars[d] & ~kNegBit);
  });
  return out;
}

// Value of e when variable v has bit value[v] (0 when absent).
inline Big value_under(const ExprImpl& e, const std::map<vindex_t, int>& value) {
  Big total = Big(e.constant);
  e.for_each_term([&](const TermImpl& t) {
    bool one = true;
    for (uint32_t d = 0; d < t.degree() && one; ++d) {
      const vindex_t l = t.vars[d];
      const auto it = value.find(l & ~kNegBit);
      const int bit = it == value.end() ? 0 : it->second;
      one = (l & kNegBit) ? bit == 0 : bit == 1;
    }
    if (one) total += Big(t.coeff);
  });
  return total;
}

// Calls f(assignment) for all 2^n assignments of vars.
inline void for_each_assignment(const std::vector<vindex_t>& vars,
                                const std::function<void(const std::map<vindex_t, int>&)>& f) {
  const uint64_t n = vars.size();
  std::map<vindex_t, int> value;
  for (uint64_t bits = 0; bits < (uint64_t{1} << n); ++bits) {
    for (uint64_t k = 0; k < n; ++k) value[vars[k]] = static_cast<int>((bits >> k) & 1);
    f(value);
  }
}

// Owned copy of a C expression handle's value.
inline ExprValue value_of(const ExprImpl* e) { return expr_value(*e); }

}  // namespace zelk::test

namespace zelk::test {
inline void PrintTo(const ExprValue& v, std::ostream* os) {
  *os << v.constant;
  for (const TermValue& t : v.terms) {
    *os << " + " << t.coeff;
    for (uint32_t l : t.literals) *os << "*" << l;
  }
  *os << " [attr " << v.attr << "]";
}
}  // namespace zelk::test
