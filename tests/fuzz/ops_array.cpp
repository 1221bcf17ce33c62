// Array storage and creation: shapes with zero extents anywhere (beside
// extents whose product does not fit 64 bits), element reads and writes,
// copies and sub-blocks, named and integer-variable arrays. Every array made
// here goes into the pool for the whole-array operations.
#include "array_kinds.hpp"
#include "fuzz_ops.hpp"
#include "zelk/expr_algebra_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

// Gives the form an ArraySlot reference uses for a literal element: coefficient 1 and no constant.
RefPoly literal_poly(uint32_t x) {
  RefPoly p;
  p.add(RefTerm{1, {x}});
  return p;
}

RefPoly constant_poly(const Int& c) {
  RefPoly p;
  p.constant = c;
  return p;
}

// Builds a literal array in one of several ways, then may clone it, reads each element and may
// overwrite it. The vector data follows every change, so the reference made from it at the end
// describes the final contents.
void var_array(State& st) {
  ArraySlot& slot = st.array_slot();
  const Shape s = read_shape(st);
  const uint64_t n = s.count();
  std::vector<uint32_t> data(n);
  for (uint32_t& l : data) l = st.literal();
  zelk::ArrayVar* a = nullptr;
  // New variables are expected to be numbered from the current count on, so the count is taken
  // before any creation.
  const uint64_t before = zelk_var_count();
  switch (st.in.below(4)) {
    case 0:
      a = zelk_array_var_create_data(data.data(), s.extents.data(), s.extents.size());
      break;
    case 1:
      a = zelk_array_var_create(s.extents.data(), s.extents.size());
      // Without data, every element is expected to read as literal 0, whatever was drawn above.
      data.assign(n, 0);
      break;
    default: {
      // A block of new variables, element i the block's variable i: kept
      // within the pool's limit of variables.
      if (st.vars.size() + n > kMaxVars) return;
      // The name is null, empty or "w", so creation has to cope with a missing name as well as a
      // real one.
      const bool named = st.in.flag();
      const char* names[] = {nullptr, "", "w"};
      a = named ? zelk_array_var_create_named(names[st.in.below(3)], s.extents.data(), s.extents.size())
                : zelk_array_var_create_unnamed(s.extents.data(), s.extents.size());
      check(zelk_var_count() == before + n, "array_var_create_named: block size");
      for (uint64_t i = 0; i < n; ++i) {
        // The new variables join the pool, so later steps can use them in literals.
        data[i] = static_cast<uint32_t>(before + i);
        st.vars.push_back(data[i]);
      }
      break;
    }
  }
  if (st.in.flag()) {
    // The original is destroyed before the clone is read, so a clone sharing its storage would not
    // get through the reads below.
    zelk::ArrayVar* c = zelk_array_var_clone(a);
    zelk_array_var_destroy(a);
    a = c;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // Each element is read before it may be overwritten, so a write that spilled into a later
    // element shows up when the loop reaches that one.
    check(zelk_array_var_get(a, i) == data[i] && zelk_array_var_data(a)[i] == data[i], "array_var element");
    if (st.in.flag()) {
      data[i] = st.literal();
      zelk_array_var_set(a, i, data[i]);
    }
  }
  std::vector<RefPoly> ref;
  for (uint32_t l : data) ref.push_back(literal_poly(l));
  adopt_array(st, slot, Kind::Var, a, s.extents, std::move(ref), {}, "array_var create", true);
}

// Creates an integer array, then tests a single write, a sub-block copy, the 32-bit export and a
// clone against values, which is kept in step with the array throughout.
void int_array(State& st) {
  ArraySlot& slot = st.array_slot();
  const Shape s = read_shape(st);
  const uint64_t n = s.count();
  std::vector<CoeffIn> data;
  std::vector<Int> values;
  for (uint64_t i = 0; i < n; ++i) {
    Int v;
    data.push_back(st.coeff_arg(&v));
    values.push_back(v);
  }
  const uint32_t form = st.in.below(3);
  zelk::ArrayInt* a = form == 0   ? zelk_array_int_create_data(data.data(), s.extents.data(), s.extents.size())
                      : form == 1 ? zelk_array_int_create_zero(s.extents.data(), s.extents.size())
                                  : zelk_array_int_create(s.extents.data(), s.extents.size());
  // Both forms without data are expected to start as all zeros, so the drawn values are dropped.
  if (form != 0) values.assign(n, 0);
  // An empty array has no index to draw. Otherwise int_arg stores the number it draws straight
  // into values[i], which keeps the reference equal to what is written.
  if (n != 0) {
    const uint64_t i = st.in.below(static_cast<uint32_t>(n));
    zelk_array_int_set(a, i, st.int_arg(&values[i]));
  }
  // The trailing k dimensions at an offset that fits.
  const uint64_t k = st.in.below(static_cast<uint32_t>(s.extents.size() + 1));
  // With k = 0 the block is a single element. For extents {2, 3, 4} and k = 2 it has 12 of the 24
  // elements.
  uint64_t block = 1;
  for (uint64_t d = s.extents.size() - k; d < s.extents.size(); ++d) block *= s.extents[d];
  if (block <= n) {
    // The offset need not be a multiple of the block: with 12 of 24 elements, each offset from 0
    // to 12 is possible. When the block is the whole array only 0 fits.
    const uint64_t offset = n == block ? 0 : st.in.below(static_cast<uint32_t>(n - block + 1));
    zelk::ArrayInt* sub = zelk_array_int_clone_subview(a, offset, k);
    check(zelk_array_int_size(sub) == block && zelk_array_int_ndim(sub) == k, "array_int_clone_subview shape");
    for (uint64_t j = 0; j < block; ++j) {
      check(read_int([&](zelk_int_out o) { zelk_array_int_get(sub, j, o); }) == values[offset + j],
            "array_int_clone_subview element");
    }
    zelk_array_int_destroy(sub);
  }
  // Saturating 32-bit copies.
  std::vector<int32_t> ints(n + 1, 0x5A5A5A5A);
  // The vector has one element more than the array, filled with a marker that must survive the
  // call; it also gives an empty array a real buffer to pass.
  zelk_array_int_to_ints(a, ints.data());
  for (uint64_t i = 0; i < n; ++i) {
    const Int& v = values[i];
    // Values outside 32 bits are expected at the nearer limit, not wrapped: 2^40 becomes
    // 2147483647 and -2^40 becomes -2147483648.
    const Int want = v > INT32_MAX ? Int(INT32_MAX) : v < INT32_MIN ? Int(INT32_MIN) : v;
    check(Int(ints[i]) == want, "array_int_to_ints: " + std::to_string(ints[i]) + " for " + v.str());
  }
  check(ints[n] == 0x5A5A5A5A, "array_int_to_ints writes past the elements");
  if (st.in.flag()) {
    zelk::ArrayInt* c = zelk_array_int_clone(a);
    zelk_array_int_destroy(a);
    a = c;
  }
  std::vector<RefPoly> ref;
  for (const Int& v : values) ref.push_back(constant_poly(v));
  adopt_array(st, slot, Kind::Int, a, s.extents, std::move(ref), {}, "array_int create", true);
}

// Fills an array with terms of the pool or with the default element, overwrites some elements and
// may clone the result.
void term_array(State& st) {
  ArraySlot& slot = st.array_slot();
  const Shape s = read_shape(st);
  std::vector<const zelk::TermImpl*> data;
  std::vector<RefPoly> ref;
  for (uint64_t i = 0; i < s.count(); ++i) {
    const TermSlot& t = st.term_slot();
    // Returning here is fine because no array exists yet, so there is nothing to destroy.
    if (t.handle == nullptr) return;
    data.push_back(t.handle);
    RefPoly p;
    p.add(t.ref);
    ref.push_back(p);
  }
  const bool with_data = st.in.flag();
  zelk::ArrayTerm* a = with_data ? zelk_array_term_create_data(data.data(), s.extents.data(), s.extents.size())
                                 : zelk_array_term_create(s.extents.data(), s.extents.size());
  if (!with_data) {
    // A default term element is expected to be one term with coefficient 0 and no literals, not an
    // empty polynomial, so the reference holds that term.
    for (RefPoly& p : ref) p = RefPoly{0, {RefTerm{0, {}}}};
  }
  for (uint64_t i = 0; i < s.count(); ++i) {
    if (!st.in.flag()) continue;
    const TermSlot& t = st.term_slot();
    // An empty slot only skips this write. Returning now would leak the array, which is not yet in
    // the pool.
    if (t.handle == nullptr) continue;
    zelk_array_term_set(a, i, t.handle);
    ref[i] = RefPoly{0, {t.ref}};
  }
  if (st.in.flag()) {
    zelk::ArrayTerm* c = zelk_array_term_clone(a);
    zelk_array_term_destroy(a);
    a = c;
  }
  adopt_array(st, slot, Kind::Term, a, s.extents, std::move(ref), {}, "array_term create", true);
}

// Covers creation from expressions, as zeros, from one integer and from one literal. The elements
// are then changed through references, writes and copies, with ref and tags following each change.
void expr_array(State& st) {
  ArraySlot& slot = st.array_slot();
  const Shape s = read_shape(st);
  const uint64_t n = s.count();
  std::vector<const zelk::ExprImpl*> data;
  std::vector<RefPoly> ref;
  // Starts every element as plain; only elements copied from a pool expression take another tag.
  std::vector<ElementTag> tags(n);  // copies keep their sources' tags
  const uint32_t form = st.in.below(4);
  Int k;
  const zelk_int_in ki = st.int_arg(&k);
  const uint32_t x = st.literal();
  zelk::ArrayExpr* a;
  switch (form) {
    case 0:
      for (uint64_t i = 0; i < n; ++i) {
        const ExprSlot& e = st.expr_slot();
        // Empty slots and expressions with too many terms end the step while there is still no
        // array to free.
        if (e.handle == nullptr || e.ref.terms.size() > kMaxElementTerms) return;
        // data.size() equals i here, since each pass of the loop either appends one element or
        // returns.
        tags[data.size()] = tag_of(e.handle);
        data.push_back(e.handle);
        ref.push_back(e.ref);
      }
      a = zelk_array_expr_create_data(data.data(), s.extents.data(), s.extents.size());
      break;
    case 1:
      // Both calls are expected to give zero polynomials, so one reference serves for the two.
      a = st.in.flag() ? zelk_array_expr_create(s.extents.data(), s.extents.size())
                       : zelk_array_expr_create_zero(s.extents.data(), s.extents.size());
      ref.assign(n, RefPoly{});
      break;
    case 2:
      a = zelk_array_expr_create_constant_int(s.extents.data(), s.extents.size(), ki);
      ref.assign(n, constant_poly(k));
      break;
    default:
      a = zelk_array_expr_create_constant_var(s.extents.data(), s.extents.size(), x);
      ref.assign(n, literal_poly(x));
      break;
  }
  const uint32_t copy = st.in.below(3);
  if (copy != 0) {
    // A sub-block at offset 0 over all dimensions is the whole array, so both kinds of copy must
    // match the same reference.
    zelk::ArrayExpr* c = copy == 1 ? zelk_array_expr_clone(a) : zelk_array_expr_clone_subview(a, 0, s.extents.size());
    zelk_array_expr_destroy(a);
    a = c;
  }
  for (uint64_t i = 0; i < n; ++i) {
    switch (st.in.below(4)) {
      case 0: {
        // A reference writes through.
        zelk_expr_iadd_var(zelk_array_expr_ref(a, i), x);
        ref[i].add(RefTerm{1, {x}});
        tags[i] = ElementTag{};  // changed: plain
        break;
      }
      case 1: {
        const ExprSlot& e = st.expr_slot();
        // The break leaves only the inner switch: the element keeps its value, and the loop goes
        // on to the next one.
        if (e.handle == nullptr || e.ref.terms.size() > kMaxElementTerms) break;
        zelk_array_expr_set(a, i, e.handle);
        ref[i] = e.ref;
        tags[i] = tag_of(e.handle);
        break;
      }
      case 2: {
        // get returns a copy of its own.
        zelk::ExprImpl* g = zelk_array_expr_get(a, i);
        // The copy is changed and destroyed while ref[i] stays as it was, so the array's element
        // must not follow the change.
        zelk_expr_iadd_int(g, st.int_arg(Int(1)));
        zelk_expr_destroy(g);
        break;
      }
      default:
        break;
    }
  }
  adopt_array(st, slot, Kind::Expr, a, s.extents, std::move(ref), std::move(tags), "array_expr create", true);
}

// Integer variables over [lo, hi]: min + sum of coefficients times new
// variables, the coefficients adding up to hi - lo.
void varint_array(State& st) {
  // Their records stay for the life of the process, which makes the fuzzer
  // look for a leak after every program that creates one: kept rare.
  if (st.in.byte() < 0xE0) return;
  // Only 32 of the 256 byte values, one in eight, get this far.
  ArraySlot& slot = st.array_slot();
  const Shape s = read_shape(st);
  const uint64_t n = s.count();
  const Int lo = st.in.below(9) - 4, hi = lo + st.in.below(9);
  // The number of variables per element is asked of the library first, because n times that many
  // must still fit the pool before anything is created.
  const uint64_t bits = static_cast<uint64_t>(zelk_comp_coeffs_count(st.int_arg(lo), st.int_arg(hi)));
  if (st.vars.size() + n * bits > kMaxVars) return;
  const char* names[] = {nullptr, "", "n"};
  const uint64_t before = zelk_var_count();
  zelk::ArrayExpr* a = zelk_array_varint_create_uniform(names[st.in.below(3)], s.extents.data(), s.extents.size(),
                                                        st.int_arg(lo), st.int_arg(hi));
  check(zelk_var_count() == before + n * bits, "varint_create_uniform variable count");
  // The new variables are numbered in one run from before on, and all of them join the pool.
  for (uint64_t j = 0; j < n * bits; ++j) st.vars.push_back(static_cast<uint32_t>(before + j));
  // The encoding coefficients on their own: 1, 2, 4, ... and the remainder.
  std::vector<CoeffOut> coeffs(bits, CoeffOut{});
  zelk_comp_coeffs(st.int_arg(lo), st.int_arg(hi), coeffs.data());
  std::vector<Int> want;
  Int power = 1, remaining = hi - lo;
  for (uint64_t j = 0; j < bits; ++j) {
    // Each coefficient is the next power of two or whatever is left, if smaller. For hi - lo = 5
    // and three variables these are 1, 2 and 2, which reach every value from 0 to 5.
    want.push_back(remaining < power ? remaining : power);
    check(take_coeff(coeffs[j]) == want.back(), "comp_coeffs");
    remaining -= want.back();
    power *= 2;
  }
  std::vector<RefPoly> ref(n);
  std::vector<ElementTag> tags(n);
  for (uint64_t i = 0; i < n; ++i) {
    const zelk::ExprImpl* e = zelk_array_expr_ref(a, i);
    ref[i].constant = lo;
    // The tag records the range next to the polynomial, since the terms alone do not mark the
    // element as an integer variable.
    tags[i] = ElementTag{ElementTag::VarInt, lo, hi, {}};
    check(zelk_varintelem_var_count(e) == bits, "varintelem_var_count");
    for (uint64_t j = 0; j < bits; ++j) {
      // Elements take their variables in order, bits at a time: with 3 per element, variable 1 of
      // element 2 is before + 7.
      const uint32_t v = static_cast<uint32_t>(before + i * bits + j);
      check(zelk_varintelem_var(e, j) == v, "varintelem_var");
      check(read_int([&](zelk_coeff_array_out o) { zelk_varintelem_coeff(e, j, o); }) == want[j], "varintelem_coeff");
      check(zelk_var_str(v) != nullptr, "integer variable bit text");
      ref[i].add(RefTerm{want[j], {v}});
    }
  }
  adopt_array(st, slot, Kind::Expr, a, s.extents, std::move(ref), std::move(tags), "varint_create_uniform", true);
}

// Shapes whose extents multiply beyond 64 bits are fine when another extent
// is 0: every kind then makes an empty array of that shape.
void empty_huge_shapes(State& st) {
  uint64_t extents[3] = {uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 40};
  // Whichever extent becomes 0, the other two still multiply to 2^80, so a size computed with
  // 64-bit overflow checks has to take the zero into account.
  extents[st.in.below(3)] = 0;
  const uint64_t ndim = 3;
  // Indexed below by the value of Kind, so the entries must stay in the enum's order: Var, Int,
  // Term, Expr.
  void* made[] = {zelk_array_var_create(extents, ndim), zelk_array_int_create_zero(extents, ndim),
                  zelk_array_term_create(extents, ndim), zelk_array_expr_create_zero(extents, ndim)};
  for (Kind k : {Kind::Var, Kind::Int, Kind::Term, Kind::Expr}) {
    const KindOps& ops = kind_ops(k);
    void* a = made[static_cast<int>(k)];
    check(ops.size(a) == 0 && ops.ndim(a) == ndim, std::string("empty shape of ") + kind_name(k) + " array");
    for (uint64_t d = 0; d < ndim; ++d) check(ops.shape_at(a, d) == extents[d], "empty shape extents");
    // These arrays never enter the pool, so each is destroyed here through its own kind's
    // function.
    ops.destroy(a);
  }
}

// Empties a slot of the pool, so later steps also meet slots without an array.
void array_destroy(State& st) { st.clear_array(st.array_slot()); }

const Op kArrayOps[] = {{"var_array", var_array},       {"int_array", int_array},
                        {"term_array", term_array},     {"expr_array", expr_array},
                        {"varint_array", varint_array}, {"empty_huge_shapes", empty_huge_shapes},
                        {"array_destroy", array_destroy}};

}  // namespace

std::span<const Op> array_ops() { return kArrayOps; }

}  // namespace zelk_fuzz
