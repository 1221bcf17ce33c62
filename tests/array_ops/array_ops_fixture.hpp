// Operands of the array arithmetic tests, built through the C functions, and
// the text of arrays as the oracle of every result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/array_test_kinds.hpp"
#include "expr.hpp"

namespace zelk::test {

// An integer argument of the C functions; &i is its record.
struct Int : Record {
  using Record::Record;
  const abi_bigint* operator&() const { return &r; }
};

// Variables x, y, z registered once for the whole program.
struct Vars {
  uint32_t x, y, z;
  static const Vars& get() {
    static const Vars v{zelk_new_var("x"), zelk_new_var("y"), zelk_new_var("z")};
    return v;
  }
};
inline uint32_t neg(uint32_t literal) { return literal | 0x80000000u; }

inline TermImpl term(const Big& c, std::vector<uint32_t> literals = {}) {
  TermImpl t{coeff_t(c)};
  for (uint32_t x : literals) t.vars.add(x);
  return t;
}

// constant + the terms appended one at a time (head slot first).
inline ExprImpl expr(const Big& constant, const std::vector<TermImpl>& terms = {}) {
  ExprImpl e;
  e.constant = energy_t(constant);
  for (const TermImpl& t : terms) e.iadd_term(t);
  return e;
}

// The same terms placed straight into the term array, the head slot left
// empty, as a bulk append leaves them.
inline ExprImpl bulk_expr(const Big& constant, const std::vector<TermImpl>& terms) {
  ExprImpl e;
  e.constant = energy_t(constant);
  e.reserve_terms(terms.size());
  for (const TermImpl& t : terms) e.set_term_move(++e.count, TermImpl(t));
  return e;
}

inline ArrayVar* var_array(const std::vector<uint32_t>& v, std::vector<uint64_t> shape = {}) {
  if (shape.empty()) shape = {v.size()};
  return zelk_array_var_create_data(v.data(), shape.data(), shape.size());
}
inline ArrayInt* int_array(const std::vector<Big>& v, std::vector<uint64_t> shape = {}) {
  if (shape.empty()) shape = {v.size()};
  std::vector<abi_bigint> raw;
  for (const Big& x : v) raw.push_back(to_abi_bigint(x));
  ArrayInt* a = zelk_array_int_create_data(raw.data(), shape.data(), shape.size());
  for (abi_bigint& r : raw) std::free(r.limbs);
  return a;
}
inline ArrayTerm* term_array(const std::vector<TermImpl>& v, std::vector<uint64_t> shape = {}) {
  if (shape.empty()) shape = {v.size()};
  std::vector<const TermImpl*> handles;
  for (const TermImpl& t : v) handles.push_back(&t);
  return zelk_array_term_create_data(handles.data(), shape.data(), shape.size());
}
inline ArrayExpr* expr_array(const std::vector<ExprImpl>& v, std::vector<uint64_t> shape = {}) {
  if (shape.empty()) shape = {v.size()};
  std::vector<const ExprImpl*> handles;
  for (const ExprImpl& e : v) handles.push_back(&e);
  return zelk_array_expr_create_data(handles.data(), shape.data(), shape.size());
}

// Text of an array; the array is destroyed.
inline std::string text(ArrayVar* a) { std::string s = zelk_array_var_str(a); zelk_array_var_destroy(a); return s; }
inline std::string text(ArrayInt* a) { std::string s = zelk_array_int_str(a); zelk_array_int_destroy(a); return s; }
inline std::string text(ArrayTerm* a) { std::string s = zelk_array_term_str(a); zelk_array_term_destroy(a); return s; }
inline std::string text(ArrayExpr* a) { std::string s = zelk_array_expr_str(a); zelk_array_expr_destroy(a); return s; }

// Attributes of every element of an expression array; the array is destroyed.
inline std::vector<int32_t> attrs(ArrayExpr* a) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < a->size; ++i) out.push_back(a->data[i].attr);
  zelk_array_expr_destroy(a);
  return out;
}

// The two-element operands of the family tables, one per kind:
//   V = [x, ~y], I = [3, 0], T = [5*x, 0*y], E = [5*x, 7 +2*y]
// (0 and the zero-coefficient term exercise the constant and head-slot rules.)
struct Operands {
  ArrayVar* V;
  ArrayInt* I;
  ArrayTerm* T;
  ArrayExpr* E;
  Operands() {
    const Vars& v = Vars::get();
    V = var_array({v.x, neg(v.y)});
    I = int_array({3, 0});
    T = term_array({term(5, {v.x}), term(0, {v.y})});
    E = expr_array({expr(0, {term(5, {v.x})}), expr(7, {term(2, {v.y})})});
  }
  ~Operands() {
    zelk_array_var_destroy(V);
    zelk_array_int_destroy(I);
    zelk_array_term_destroy(T);
    zelk_array_expr_destroy(E);
  }
  Operands(const Operands&) = delete;
};

}  // namespace zelk::test
