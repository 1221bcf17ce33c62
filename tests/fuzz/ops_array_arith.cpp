// Element-wise arithmetic of arrays: every row of the arithmetic table (an
// array with an array paired by flat index, and an array with one scalar),
// the in-place rows, negation, inversion, squares, divisions and the text of
// arrays. Each result is checked element by element against the reference.
#include <cstddef>
#include <stdexcept>

#include "array_kinds.hpp"
#include "fuzz_ops.hpp"
#include "zelk/array_arith_table.h"
#include "zelk/expr_algebra_api.h"

namespace zelk_fuzz {

namespace {

// The scalar operand of the array-with-scalar functions, of any kind.
struct Scalar {
  uint32_t var = 0;
  zelk_int_in int_in{};
  const zelk::TermImpl* term = nullptr;
  const zelk::ExprImpl* expr = nullptr;
  RefPoly ref;
};
uint32_t scalar_var(const Scalar& s) { return s.var; }
zelk_int_in scalar_int(const Scalar& s) { return s.int_in; }
const zelk::TermImpl* scalar_term(const Scalar& s) { return s.term; }
const zelk::ExprImpl* scalar_expr(const Scalar& s) { return s.expr; }

// A scalar of kind k from the pool or the input; false when its slot is empty.
bool read_scalar(State& st, Kind k, Scalar& s) {
  switch (k) {
    case Kind::Var:
      s.var = st.literal();
      s.ref.add(RefTerm{1, {s.var}});
      return true;
    case Kind::Int:
      s.int_in = st.int_arg(&s.ref.constant);
      return true;
    case Kind::Term: {
      const TermSlot& t = st.term_slot();
      if (t.handle == nullptr) return false;
      s.term = t.handle;
      s.ref.add(t.ref);
      return true;
    }
    default: {
      const ExprSlot& e = st.expr_slot();
      if (e.handle == nullptr || e.ref.terms.size() > kMaxElementTerms) return false;
      s.expr = e.handle;
      s.ref = e.ref;
      return true;
    }
  }
}

RefPoly combine(char op, const RefPoly& a, const RefPoly& b) {
  if (op == '*') return RefPoly::product(a, b);
  RefPoly r = a;
  r.add(b, op == '+' ? 1 : -1);
  return r;
}

#define ZF_K_var Kind::Var
#define ZF_K_int Kind::Int
#define ZF_K_term Kind::Term
#define ZF_K_expr Kind::Expr
#define ZF_OP_add '+'
#define ZF_OP_sub '-'
#define ZF_OP_mul '*'

struct BinaryRow {
  Kind a, b, result;
  char op;
  const char* name;
  void* (*with_array)(const void*, const void*);
  void* (*with_scalar)(const void*, const Scalar&);
};

#define ZF_BINARY_ROW(a, op, b, result)                                                                        \
  BinaryRow{ZF_K_##a, ZF_K_##b, ZF_K_##result, ZF_OP_##op, "zelk_array_" #a "_" #op "_(array_)" #b,           \
            [](const void* x, const void* y) -> void* {                                                        \
              return zelk_array_##a##_##op##_array_##b(static_cast<const ZELK_ARRAY_T(a)*>(x),                 \
                                                       static_cast<const ZELK_ARRAY_T(b)*>(y));                \
            },                                                                                                 \
            [](const void* x, const Scalar& s) -> void* {                                                      \
              return zelk_array_##a##_##op##_##b(static_cast<const ZELK_ARRAY_T(a)*>(x), scalar_##b(s));       \
            }},
const BinaryRow kBinaryRows[] = {ZELK_ARRAY_BINARY_ROWS(ZF_BINARY_ROW)};
#undef ZF_BINARY_ROW

struct InplaceRow {
  Kind a, b;
  char op;
  const char* name;
  void (*with_array)(void*, const void*);
  void (*with_scalar)(void*, const Scalar&);
};

#define ZF_INPLACE_ROW(a, op, b)                                                                                   \
  InplaceRow{ZF_K_##a, ZF_K_##b, ZF_OP_##op, "zelk_array_" #a "_" #op "_eq_(array_)" #b,                          \
             [](void* x, const void* y) {                                                                          \
               zelk_array_##a##_##op##_eq_array_##b(static_cast<ZELK_ARRAY_T(a)*>(x), static_cast<const ZELK_ARRAY_T(b)*>(y)); \
             },                                                                                                    \
             [](void* x, const Scalar& s) { zelk_array_##a##_##op##_eq_##b(static_cast<ZELK_ARRAY_T(a)*>(x), scalar_##b(s)); }},
const InplaceRow kInplaceRows[] = {ZELK_ARRAY_INPLACE_ROWS(ZF_INPLACE_ROW)};
#undef ZF_INPLACE_ROW

// The second operand of a row: an array of kind b with at least as many
// elements as the first (paired by flat index), or a scalar.
struct Operand {
  bool is_array = false;
  const ArraySlot* array = nullptr;
  Scalar scalar;
  const RefPoly& at(uint64_t i) const { return is_array ? array->ref[i] : scalar.ref; }
};

// Only arrays large enough are candidates, so that a pool with few arrays of
// a kind (term arrays are made by few steps) still pairs them; without one
// the operand is a scalar, so that a step is rarely lost to the pool's
// contents.
bool read_operand(State& st, Kind b, uint64_t count, Operand& o) {
  if (st.in.flag()) {
    o.array = pick_array(st, b, count);
    o.is_array = o.array != nullptr;
    if (o.is_array) return true;
  }
  return read_scalar(st, b, o.scalar);
}

// One step of a table: an array of the pool, one of the rows for its kind,
// its operand and the reference results. nullptr when the pool holds no
// array, the operand is missing or the results would be too large.
template <class Row, size_t N>
const Row* prepare_row(State& st, const Row (&rows)[N], ArraySlot*& a, Operand& b, std::vector<RefPoly>& ref) {
  a = pick_array(st);
  if (a == nullptr) return nullptr;
  size_t count = 0;
  for (const Row& r : rows) count += r.a == a->kind;
  if (count == 0) return nullptr;
  size_t pick = st.in.below(static_cast<uint32_t>(count));
  const Row* row = rows;
  while (row->a != a->kind || pick-- != 0) ++row;
  if (!read_operand(st, row->b, a->size(), b)) return nullptr;
  for (uint64_t i = 0; i < a->size(); ++i) ref.push_back(combine(row->op, a->ref[i], b.at(i)));
  const bool small = small_elements(ref);
  trace(std::string(row->name) + (b.is_array ? " with an array" : " with a scalar") + " over " +
        std::to_string(a->size()) + " elements" + (small ? "" : ": results too large, not asked for"));
  return small ? row : nullptr;
}

void binary_row(State& st) {
  ArraySlot* a = nullptr;
  Operand b;
  std::vector<RefPoly> ref;
  const BinaryRow* found = prepare_row(st, kBinaryRows, a, b, ref);
  if (found == nullptr) return;
  const BinaryRow& row = *found;
  void* r = b.is_array ? row.with_array(a->handle, b.array->handle) : row.with_scalar(a->handle, b.scalar);
  adopt_array(st, st.array_slot(), row.result, r, a->shape, std::move(ref), {}, row.name, row.result == Kind::Int);
}

void inplace_row(State& st) {
  ArraySlot* a = nullptr;
  Operand b;
  std::vector<RefPoly> ref;
  const InplaceRow* found = prepare_row(st, kInplaceRows, a, b, ref);
  if (found == nullptr) return;
  const InplaceRow& row = *found;
  // The operand may be the changed array itself.
  b.is_array ? row.with_array(a->handle, b.array->handle) : row.with_scalar(a->handle, b.scalar);
  a->ref = std::move(ref);
  for (ElementTag& t : a->tags) t = ElementTag{};  // every changed element is plain
  check_and_refresh(*a, row.name, row.a == Kind::Int);
}

// Negation (expressions of every kind), inversion of literals, squares.
void unary(State& st) {
  ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  std::vector<RefPoly> ref;
  switch (st.in.below(3)) {
    case 0: {
      for (const RefPoly& p : a->ref) ref.push_back(combine('-', RefPoly{}, p));
      zelk::ArrayExpr* r = kind_ops(a->kind).negate(a->handle);
      adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, std::move(ref), {},
                  std::string("zelk_array_") + kind_name(a->kind) + "_negate");
      return;
    }
    case 1: {
      if (a->kind != Kind::Var) return;
      for (const RefPoly& p : a->ref) ref.push_back(RefPoly{0, {RefTerm{1, {p.terms[0].literals[0] ^ kNeg}}}});
      zelk::ArrayVar* r = zelk_array_var_invert(static_cast<const zelk::ArrayVar*>(a->handle));
      adopt_array(st, st.array_slot(), Kind::Var, r, a->shape, std::move(ref), {}, "zelk_array_var_invert", true);
      return;
    }
    default: {
      if (a->kind != Kind::Expr) return;
      for (const RefPoly& p : a->ref) ref.push_back(RefPoly::product(p, p));
      if (!small_elements(ref)) return;
      zelk::ArrayExpr* r = zelk_array_expr_sqr(static_cast<const zelk::ArrayExpr*>(a->handle));
      adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, std::move(ref), {}, "zelk_array_expr_sqr");
      return;
    }
  }
}

// Truncated division of a fixed-width value, as the build divides: the most
// negative value divided by -1 wraps to itself.
Int truncated_quotient(const Int& a, const Int& d) { return wrap(a / d); }

bool divides(const Int& d, const Int& v) { return d != 0 && v % d == 0; }

// Exact division of a term or expression array by k, in place (the _eq_
// form) or into a copy that leaves the operand as it was; ref is the
// quotient.
void divide(State& st, ArraySlot& a, zelk_int_in k, std::vector<RefPoly> ref, const std::string& name) {
  const bool terms = a.kind == Kind::Term;
  if (st.in.flag()) {
    if (terms) zelk_array_term_div_eq_int(static_cast<zelk::ArrayTerm*>(a.handle), k);
    else zelk_array_expr_div_eq_int(static_cast<zelk::ArrayExpr*>(a.handle), k);
    a.ref = std::move(ref);
    for (ElementTag& t : a.tags) t = ElementTag{};  // changed elements are plain
    check_and_refresh(a, name + "_eq_int", true);
    return;
  }
  void* r = terms ? static_cast<void*>(zelk_array_term_div_int(static_cast<const zelk::ArrayTerm*>(a.handle), k))
                  : static_cast<void*>(zelk_array_expr_div_int(static_cast<const zelk::ArrayExpr*>(a.handle), k));
  check_array(a, name + "_int leaves its operand", true);
  adopt_array(st, st.array_slot(), a.kind, r, a.shape, std::move(ref), {}, name + "_int", true);
}

// Exact division of term and expression arrays (the refusals run in a
// child, fatal ops), truncating division of integer arrays and the scaling
// of term arrays in place.
void division(State& st) {
  ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  Int k;
  const zelk_int_in ki = st.int_arg(&k);
  std::vector<RefPoly> ref = a->ref;
  trace(std::string(kind_name(a->kind)) + " array, divisor or factor " + k.str() + ", first element " +
        (ref.empty() ? std::string("none") : describe(ref[0])));
  switch (a->kind) {
    case Kind::Int: {
      if (st.in.flag()) {
        for (RefPoly& p : ref) p.constant *= k;
        zelk_array_int_mul_eq_int(static_cast<zelk::ArrayInt*>(a->handle), ki);
        a->ref = std::move(ref);
        check_and_refresh(*a, "zelk_array_int_mul_eq_int", true);
        return;
      }
      if (k == 0) {
        // A zero divisor throws and changes nothing (an empty array has
        // nothing to divide).
        bool threw = false;
        try {
          zelk_array_int_div_eq_int(static_cast<zelk::ArrayInt*>(a->handle), ki);
        } catch (const std::overflow_error&) {
          threw = true;
        }
        check(threw == (a->size() != 0), "zelk_array_int_div_eq_int by 0");
        check_and_refresh(*a, "zelk_array_int_div_eq_int by 0", true);
        return;
      }
      for (RefPoly& p : ref) p.constant = truncated_quotient(p.constant, k);
      zelk_array_int_div_eq_int(static_cast<zelk::ArrayInt*>(a->handle), ki);
      a->ref = std::move(ref);
      check_and_refresh(*a, "zelk_array_int_div_eq_int", true);
      return;
    }
    case Kind::Term: {
      if (st.in.flag()) {
        for (RefPoly& p : ref) p.terms[0].coeff *= k;
        zelk_array_term_mul_eq_int(static_cast<zelk::ArrayTerm*>(a->handle), ki);
        a->ref = std::move(ref);
        check_and_refresh(*a, "zelk_array_term_mul_eq_int", true);
        return;
      }
      if (k == 0) return;  // refused (fatal ops), also for an empty array
      for (RefPoly& p : ref) {
        if (!divides(k, p.terms[0].coeff)) return;
        p.terms[0].coeff = truncated_quotient(p.terms[0].coeff, k);
      }
      divide(st, *a, ki, std::move(ref), "zelk_array_term_div");
      return;
    }
    case Kind::Expr: {
      if (k == 0) return;  // refused (fatal ops), also for an empty array
      for (RefPoly& p : ref) {
        if (!divides(k, p.constant)) return;
        p.constant = truncated_quotient(p.constant, k);
        for (RefTerm& t : p.terms) {
          if (!divides(k, t.coeff)) return;
          t.coeff = truncated_quotient(t.coeff, k);
        }
      }
      divide(st, *a, ki, std::move(ref), "zelk_array_expr_div");
      return;
    }
    default:
      return;
  }
}

// Text: one pair of braces per axis, elements separated by ","; "{}" for an
// array with no axes.
void array_text(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  std::string want;
  if (!a->shape.empty()) {
    uint64_t flat = 0;
    auto nest = [&](auto& self, size_t axis) -> void {
      if (axis == a->shape.size()) {
        want += element_text(a->kind, a->handle, flat++);
        return;
      }
      want += "{";
      for (uint64_t j = 0; j < a->shape[axis]; ++j) {
        if (j != 0) want += ",";
        self(self, axis + 1);
      }
      want += "}";
    };
    nest(nest, 0);
  } else {
    want = "{}";
  }
  const std::string got = kind_ops(a->kind).str(a->handle);
  check(got == want, std::string("zelk_array_") + kind_name(a->kind) + "_str: \"" + got + "\" instead of \"" + want + "\"");
}

const Op kArrayArithOps[] = {{"binary_row", binary_row}, {"inplace_row", inplace_row}, {"unary", unary},
                             {"division", division},     {"array_text", array_text}};

}  // namespace

std::span<const Op> array_arith_ops() { return kArrayArithOps; }

}  // namespace zelk_fuzz
