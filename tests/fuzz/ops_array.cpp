// Array storage and creation: shapes with zero extents anywhere (beside
// extents whose product does not fit 64 bits), element reads and writes,
// copies and sub-blocks, integer-variable arrays.
#include "fuzz_ops.hpp"
#include "zelk/array_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

// A shape of up to three extents and its element count: small extents, or
// 2^40 where another extent is 0.
struct Shape {
  uint64_t extents[3] = {1, 1, 1};
  uint64_t ndim = 0;
  uint64_t count = 1;
};

Shape read_shape(State& st) {
  Shape s;
  s.ndim = st.in.below(4);
  bool has_zero = false;
  for (uint64_t k = 0; k < s.ndim; ++k) {
    const uint8_t b = st.in.byte();
    s.extents[k] = b % 4;
    if (b & 0x80) s.extents[k] = uint64_t(1) << 40;
    has_zero |= s.extents[k] == 0;
  }
  if (!has_zero) {
    for (uint64_t k = 0; k < s.ndim; ++k) s.extents[k] = std::min<uint64_t>(s.extents[k], 3);
  }
  for (uint64_t k = 0; k < s.ndim; ++k) s.count *= s.extents[k];  // 0 whenever an extent is 0
  if (has_zero) s.count = 0;
  return s;
}

template <class A>
void check_shape(const A* a, const Shape& s, uint64_t (*size)(const A*), uint64_t (*ndim)(const A*),
                 const uint64_t* (*shape)(const A*), const char* op) {
  check(size(a) == s.count, std::string(op) + ": size");
  check(ndim(a) == s.ndim, std::string(op) + ": ndim");
  const uint64_t* got = shape(a);
  for (uint64_t k = 0; k < s.ndim; ++k) check(got[k] == s.extents[k], std::string(op) + ": shape");
}

void var_array(State& st) {
  const Shape s = read_shape(st);
  std::vector<uint32_t> data(s.count);
  for (uint32_t& l : data) l = st.literal();
  const bool with_data = st.in.flag();
  zelk::ArrayVar* a = with_data ? zelk_array_var_create_data(data.data(), s.extents, s.ndim)
                                : zelk_array_var_create(s.extents, s.ndim);
  if (!with_data) data.assign(s.count, 0);
  if (st.in.flag()) {
    zelk::ArrayVar* c = zelk_array_var_clone(a);
    zelk_array_var_destroy(a);
    a = c;
  }
  check_shape(a, s, zelk_array_var_size, zelk_array_var_ndim, zelk_array_var_shape, "array_var");
  for (uint64_t i = 0; i < s.count; ++i) {
    const uint32_t got = zelk_array_var_get(a, i);
    check(got == data[i], "array_var element");
    data[i] = st.literal();
    zelk_array_var_set(a, i, data[i]);
    check(zelk_array_var_get(a, i) == data[i] && zelk_array_var_data(a)[i] == data[i], "array_var_set");
  }
  zelk_array_var_destroy(a);
}

void int_array(State& st) {
  const Shape s = read_shape(st);
  std::vector<zelk::abi_bigint> data;
  std::vector<Int> values;
  for (uint64_t i = 0; i < s.count; ++i) {
    Int v;
    data.push_back(*st.int_arg(&v));
    values.push_back(v);
  }
  const uint32_t form = st.in.below(3);
  zelk::ArrayInt* a = form == 0   ? zelk_array_int_create_data(data.data(), s.extents, s.ndim)
                      : form == 1 ? zelk_array_int_create_zero(s.extents, s.ndim)
                                  : zelk_array_int_create(s.extents, s.ndim);
  if (form != 0) values.assign(s.count, 0);
  check_shape(a, s, zelk_array_int_size, zelk_array_int_ndim, zelk_array_int_shape, "array_int");
  for (uint64_t i = 0; i < s.count; ++i) {
    check(read_int([&](zelk::abi_bigint* o) { zelk_array_int_get(a, i, o); }) == values[i], "array_int element");
  }
  if (s.count != 0) {
    Int v;
    const uint64_t i = st.in.below(static_cast<uint32_t>(std::min<uint64_t>(s.count, 255)));
    zelk_array_int_set(a, i, st.int_arg(&v));
    values[i] = v;
  }
  // The trailing k dimensions at an offset that fits.
  const uint64_t k = st.in.below(static_cast<uint32_t>(s.ndim + 1));
  uint64_t block = 1;
  bool empty_tail = false, overflow = false;
  for (uint64_t d = s.ndim - k; d < s.ndim; ++d) {
    empty_tail |= s.extents[d] == 0;
    overflow |= __builtin_mul_overflow(block, s.extents[d], &block);
  }
  if (empty_tail) block = 0;
  if (!overflow || empty_tail) {
    if (block > s.count) return zelk_array_int_destroy(a);
    const uint64_t offset = s.count == block ? 0 : st.in.below(static_cast<uint32_t>(s.count - block + 1));
    zelk::ArrayInt* sub = zelk_array_int_clone_subview(a, offset, k);
    check(zelk_array_int_size(sub) == block && zelk_array_int_ndim(sub) == k, "array_int_clone_subview shape");
    for (uint64_t j = 0; j < block; ++j) {
      check(read_int([&](zelk::abi_bigint* o) { zelk_array_int_get(sub, j, o); }) == values[offset + j],
            "array_int_clone_subview element");
    }
    zelk_array_int_destroy(sub);
  }
  zelk::ArrayInt* c = zelk_array_int_clone(a);
  for (uint64_t i = 0; i < s.count; ++i) {
    check(read_int([&](zelk::abi_bigint* o) { zelk_array_int_get(c, i, o); }) == values[i], "array_int_clone");
  }
  zelk_array_int_destroy(a);
  zelk_array_int_destroy(c);
}

void term_array(State& st) {
  const Shape s = read_shape(st);
  std::vector<const zelk::TermImpl*> data;
  std::vector<RefTerm> refs;
  for (uint64_t i = 0; i < s.count; ++i) {
    const TermSlot& t = st.term_slot();
    if (t.handle == nullptr) return;
    data.push_back(t.handle);
    refs.push_back(t.ref);
  }
  const bool with_data = st.in.flag();
  zelk::ArrayTerm* a = with_data ? zelk_array_term_create_data(data.data(), s.extents, s.ndim)
                                 : zelk_array_term_create(s.extents, s.ndim);
  if (!with_data) refs.assign(s.count, RefTerm{0, {}});
  check_shape(a, s, zelk_array_term_size, zelk_array_term_ndim, zelk_array_term_shape, "array_term");
  zelk::ArrayTerm* c = zelk_array_term_clone(a);
  zelk_array_term_destroy(a);
  for (uint64_t i = 0; i < s.count; ++i) {
    zelk::TermImpl* t = zelk_array_term_get(c, i);
    check(read_term(t) == refs[i], "array_term element");
    zelk_array_term_destroy(nullptr);
    zelk_array_term_set(c, i, t);
    zelk_term_destroy(t);
  }
  zelk_array_term_destroy(c);
}

void expr_array(State& st) {
  const Shape s = read_shape(st);
  std::vector<const zelk::ExprImpl*> data;
  std::vector<RefPoly> refs;
  const uint32_t form = st.in.below(4);
  Int k;
  const zelk::abi_bigint* ki = st.int_arg(&k);
  const uint32_t x = st.literal();
  zelk::ArrayExpr* a;
  switch (form) {
    case 0:
      for (uint64_t i = 0; i < s.count; ++i) {
        const ExprSlot& e = st.expr_slot();
        if (e.handle == nullptr) return;
        data.push_back(e.handle);
        refs.push_back(e.ref);
      }
      a = zelk_array_expr_create_data(data.data(), s.extents, s.ndim);
      break;
    case 1:
      a = st.in.flag() ? zelk_array_expr_create(s.extents, s.ndim) : zelk_array_expr_create_zero(s.extents, s.ndim);
      refs.assign(s.count, RefPoly{});
      break;
    case 2: {
      a = zelk_array_expr_create_constant_int(s.extents, s.ndim, ki);
      RefPoly p;
      p.constant = k;
      refs.assign(s.count, p);
      break;
    }
    default: {
      a = zelk_array_expr_create_constant_var(s.extents, s.ndim, x);
      RefPoly p;
      p.add(RefTerm{1, {x}});
      refs.assign(s.count, p);
      break;
    }
  }
  check_shape(a, s, zelk_array_expr_size, zelk_array_expr_ndim, zelk_array_expr_shape, "array_expr");
  zelk::ArrayExpr* c = st.in.flag() ? zelk_array_expr_clone(a) : zelk_array_expr_clone_subview(a, 0, s.ndim);
  zelk_array_expr_destroy(a);
  check_shape(c, s, zelk_array_expr_size, zelk_array_expr_ndim, zelk_array_expr_shape, "array_expr copy");
  for (uint64_t i = 0; i < s.count; ++i) {
    ExprSlot tmp;
    tmp.handle = st.in.flag() ? zelk_array_expr_get(c, i) : zelk_expr_clone(zelk_array_expr_ref(c, i));
    tmp.ref = refs[i];
    check_expr_exact(st, tmp, "array_expr element");
    zelk_expr_iadd_var(zelk_array_expr_ref(c, i), x);  // a reference writes through
    zelk_array_expr_set(c, i, tmp.handle);
    zelk_expr_destroy(tmp.handle);
  }
  zelk_array_expr_destroy(c);
}

// Integer variables over [lo, hi]: min + sum of coefficients times new
// variables, the coefficients adding up to hi - lo.
void varint_array(State& st) {
  // Their records stay for the life of the process, which makes the fuzzer
  // look for a leak after every program that creates one: kept rare.
  if (st.in.byte() < 0xE0) return;
  Shape s = read_shape(st);
  if (s.count > 4) return;
  Int lo, hi;
  const zelk::abi_bigint* loi = st.int_arg(&lo);
  const zelk::abi_bigint* hii = st.int_arg(&hi);
  if (hi - lo > 40) return;
  const char* names[] = {nullptr, "", "n"};
  const char* name = names[st.in.below(3)];
  const uint64_t before = zelk_var_count();
  zelk::ArrayExpr* a = zelk_array_varint_create_uniform(name, s.extents, s.ndim, loi, hii);
  check_shape(a, s, zelk_array_expr_size, zelk_array_expr_ndim, zelk_array_expr_shape, "varint_create_uniform");
  const uint64_t bits = zelk_comp_coeffs_count(loi, hii);
  check(zelk_var_count() == before + s.count * bits, "varint_create_uniform variable count");
  // The encoding coefficients on their own: 1, 2, 4, ... and the remainder.
  std::vector<zelk::abi_bigint> coeffs(bits, zelk::abi_bigint{0, 0, nullptr});
  zelk_comp_coeffs(loi, hii, coeffs.data());
  Int power = 1, remaining = hi - lo;
  for (uint64_t j = 0; j < bits; ++j) {
    const Int want = remaining < power ? remaining : power;
    check(take_record(coeffs[j]) == want, "comp_coeffs");
    remaining -= want;
    power *= 2;
  }
  for (uint64_t i = 0; i < s.count; ++i) {
    const zelk::ExprImpl* e = zelk_array_expr_ref(a, i);
    check(zelk_expr_attr(e) >= 0, "integer variable without its record");
    check(read_int([&](zelk::abi_bigint* o) { zelk_varintelem_min(e, o); }) == lo, "varintelem_min");
    check(read_int([&](zelk::abi_bigint* o) { zelk_varintelem_max(e, o); }) == hi, "varintelem_max");
    const RefPoly p = read_expr(e);
    check(p.constant == lo && p.terms.size() == bits, "integer variable expression");
    Int sum = 0;
    for (uint64_t j = 0; j < bits; ++j) {
      const Int c = read_int([&](zelk::abi_bigint* o) { zelk_varintelem_coeff(e, j, o); });
      check(c == p.terms[j].coeff && p.terms[j].literals.size() == 1, "varintelem_coeff");
      check(zelk_var_str(p.terms[j].literals[0]) != nullptr, "integer variable bit text");
      sum += c;
    }
    check(sum == (hi > lo ? hi - lo : Int(0)), "integer variable coefficients add up to the range");
  }
  zelk_array_expr_destroy(a);
}

const Op kArrayOps[] = {{"var_array", var_array},
                        {"int_array", int_array},
                        {"term_array", term_array},
                        {"expr_array", expr_array},
                        {"varint_array", varint_array}};

}  // namespace

std::span<const Op> array_ops() { return kArrayOps; }

}  // namespace zelk_fuzz
