// The four array kinds as the array tests see them: their C functions, a
// sample element value per flat index, and reading and writing elements as
// plain comparable values.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "array.hpp"
#include "boundary.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"

namespace zelk::test {

using Big = boost::multiprecision::cpp_int;

// An integer record whose limbs the test owns and frees.
struct Record {
  // Holds the limb pointer that the destructor frees. A plain copy of this struct, such as the
  // ones create_data puts in its raw list, shares the limbs and must not outlive the Record.
  abi_bigint r;
  explicit Record(const Big& v) : r(to_abi_bigint(v)) {}
  Record(const Record&) = delete;
  // Resetting the source to a null limb pointer leaves one owner, so a vector of Records can grow
  // without freeing the same limbs twice.
  Record(Record&& o) noexcept : r(o.r) { o.r = abi_bigint{0, 0, nullptr}; }
  ~Record() { std::free(r.limbs); }
};

// Values large enough to need several limbs, of both signs, and 0.
inline Big sample_int(uint64_t i) {
  if (i % 4 == 0) return 0;
  // The shift runs from 64 to 116, so the magnitude never fits one 64-bit limb. Index 3 gives
  // -(2^103 + 3) and index 2 gives 2^90 + 2.
  Big v = (Big(1) << (64 + 13 * (i % 5))) + i;
  return i % 2 ? -v : v;
}

// Literal lists of degree 0 to 4 (degree 3 and up use the tail), with
// negated literals and a repeated one.
inline std::vector<uint32_t> sample_literals(uint64_t i) {
  std::vector<uint32_t> lits;
  // Odd positions are negated. For i = 4 the loop yields 4, negated 5, 6 and negated 0.
  for (uint64_t d = 0; d < i % 5; ++d) lits.push_back(static_cast<uint32_t>((i + d) % 7) | (d % 2 ? kNegBit : 0));
  // Replaces the last literal with the first, so i = 4 ends as 4, negated 5, 6, 4.
  if (lits.size() == 4) lits[3] = lits[0];
  return lits;
}

struct TermValue {
  Big coeff;
  std::vector<uint32_t> literals;
  // Memberwise, so literal order, repeats and the negation bit all count.
  bool operator==(const TermValue&) const = default;
};

inline TermValue term_value(const TermImpl& t) {
  TermValue v{Big(t.coeff), {}};
  for (uint32_t d = 0; d < t.degree(); ++d) v.literals.push_back(t.vars[d]);
  return v;
}

inline TermImpl make_term(const TermValue& v) {
  TermImpl t{coeff_t(v.coeff)};
  for (uint32_t x : v.literals) t.vars.add(x);
  return t;
}

// Equality covers attr and the order of the terms as well as the mathematical value, so two equal
// polynomials with reordered terms compare as different.
struct ExprValue {
  Big constant;
  std::vector<TermValue> terms;
  int32_t attr;
  bool operator==(const ExprValue&) const = default;
};

inline ExprValue expr_value(const ExprImpl& e) {
  ExprValue v{Big(e.constant), {}, e.attr};
  e.for_each_term([&](const TermImpl& t) { v.terms.push_back(term_value(t)); });
  return v;
}

inline ExprImpl make_expr(const ExprValue& v) {
  ExprImpl e;
  e.constant = energy_t(v.constant);
  for (const TermValue& t : v.terms) e.iadd_term_move(make_term(t));
  // Written after the terms are added, so the result carries the value's attr whatever the
  // additions did to it.
  e.attr = v.attr;
  return e;
}

// The C functions every kind has, by their kind name.
#define ZELK_TEST_KIND_FUNCTIONS(kind)                        \
  static constexpr const char* name = #kind;                  \
  static constexpr auto create = zelk_array_##kind##_create;  \
  static constexpr auto clone = zelk_array_##kind##_clone;    \
  static constexpr auto destroy = zelk_array_##kind##_destroy; \
  static constexpr auto size = zelk_array_##kind##_size;      \
  static constexpr auto ndim = zelk_array_##kind##_ndim;      \
  static constexpr auto shape = zelk_array_##kind##_shape;    \
  static constexpr auto shape_at = zelk_array_##kind##_shape_at;

struct VarKind {
  using Array = ArrayVar;
  using Value = uint32_t;
  // The kind name is pasted into each C function name, which gives every kind struct the same
  // static members, so a test can be written once over the kind.
  ZELK_TEST_KIND_FUNCTIONS(var)
  static Value zero() { return 0; }
  // Index 1 gives 8 with the negation bit, index 2 gives plain 15.
  static Value sample(uint64_t i) { return static_cast<uint32_t>(i * 7 + 1) | (i % 2 ? kNegBit : 0); }
  static Value get(const Array* a, uint64_t i) { return zelk_array_var_get(a, i); }
  static void set(Array* a, uint64_t i, const Value& v) { zelk_array_var_set(a, i, v); }
  static Array* create_data(const std::vector<Value>& values, const uint64_t* shape, uint64_t n) {
    return zelk_array_var_create_data(values.data(), shape, n);
  }
};

struct IntKind {
  using Array = ArrayInt;
  using Value = Big;
  ZELK_TEST_KIND_FUNCTIONS(int)
  static Value zero() { return 0; }
  static Value sample(uint64_t i) { return sample_int(i); }
  static Value get(const Array* a, uint64_t i) {
    Record out{Big(12345)};  // old limbs the getter must free
    // Writes into a record that already owns limbs. The returned Big is built before out's
    // destructor frees whatever the getter left there.
    zelk_array_int_get(a, i, &out.r);
    return from_abi_bigint(&out.r);
  }
  static void set(Array* a, uint64_t i, const Value& v) {
    Record r(v);
    zelk_array_int_set(a, i, &r.r);
  }
  static Array* create_data(const std::vector<Value>& values, const uint64_t* shape, uint64_t n) {
    // Keeps ownership of the limbs until the create call has returned; raw only borrows them.
    std::vector<Record> records;
    std::vector<abi_bigint> raw;
    for (const Big& v : values) records.emplace_back(v);
    for (const Record& r : records) raw.push_back(r.r);
    return zelk_array_int_create_data(raw.data(), shape, n);
  }
};

// Term and expression elements cross as handles: a new one from get, the
// caller's own for set and create_data.
template <class Obj, class ToValue, class Destroy>
auto value_of_handle(Obj* handle, ToValue to_value, Destroy destroy) {
  // The value is extracted first because the handle is gone after destroy. The handle must not be
  // null.
  auto v = to_value(*handle);
  destroy(handle);
  return v;
}
template <class Value, class Make, class Create>
auto create_from_handles(const std::vector<Value>& values, Make make, Create create, const uint64_t* shape,
                         uint64_t n) {
  using Obj = decltype(make(values[0]));
  std::vector<Obj> objs;
  std::vector<const Obj*> handles;
  objs.reserve(values.size());
  for (const Value& v : values) objs.push_back(make(v));
  // Addresses are taken once objs has stopped growing, since a reallocation would invalidate them.
  // The objects die when this function returns, so the handles are good for the create call only.
  for (const Obj& o : objs) handles.push_back(&o);
  return create(handles.data(), shape, n);
}

struct TermKind {
  using Array = ArrayTerm;
  using Value = TermValue;
  ZELK_TEST_KIND_FUNCTIONS(term)
  static Value zero() { return {0, {}}; }
  // Adding 3 turns the zeros of sample_int into 3: index 0 is the constant term 3, and index 4 is
  // 3 times four literals.
  static Value sample(uint64_t i) { return {sample_int(i) + 3, sample_literals(i)}; }
  static Value get(const Array* a, uint64_t i) {
    return value_of_handle(zelk_array_term_get(a, i), term_value, zelk_term_destroy);
  }
  static void set(Array* a, uint64_t i, const Value& v) {
    // A local object serves as the handle, valid just for the duration of the set call.
    const TermImpl t = make_term(v);
    zelk_array_term_set(a, i, &t);
  }
  static Array* create_data(const std::vector<Value>& values, const uint64_t* shape, uint64_t n) {
    return create_from_handles(values, make_term, zelk_array_term_create_data, shape, n);
  }
};

struct ExprKind {
  using Array = ArrayExpr;
  using Value = ExprValue;
  ZELK_TEST_KIND_FUNCTIONS(expr)
  static Value zero() { return {0, {}, -1}; }
  // Up to five terms, some with a zero-coefficient head, and marked elements.
  static Value sample(uint64_t i) {
    // attr cycles through i itself, -1 as in zero(), and i with the top bit set, which is
    // negative. For i = 2 the constant is sample_int(4) = 0 and attr is -2147483646.
    Value v{sample_int(i + 2), {}, i % 3 == 0 ? static_cast<int32_t>(i) : (i % 3 == 1 ? -1 : int32_t(i | 0x80000000u))};
    // Indexes divisible by 6 get no terms; i = 2 gets term samples 2 and 3.
    for (uint64_t k = 0; k < i % 6; ++k) v.terms.push_back(TermKind::sample(i + k));
    return v;
  }
  static Value get(const Array* a, uint64_t i) {
    return value_of_handle(zelk_array_expr_get(a, i), expr_value, zelk_expr_destroy);
  }
  static void set(Array* a, uint64_t i, const Value& v) {
    const ExprImpl e = make_expr(v);
    zelk_array_expr_set(a, i, &e);
  }
  static Array* create_data(const std::vector<Value>& values, const uint64_t* shape, uint64_t n) {
    return create_from_handles(values, make_expr, zelk_array_expr_create_data, shape, n);
  }
};

}  // namespace zelk::test
