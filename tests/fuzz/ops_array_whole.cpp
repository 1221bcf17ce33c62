// Whole-array operations: sums of whole arrays and along an axis (also over
// raw element blocks), concatenation, views, sub-arrays, conversions (one-hot
// rows, copies, solution values, coefficient vectors), replacement, and the
// simplification and degree reduction of expression arrays.
#include <algorithm>
#include <set>

#include "array_kinds.hpp"
#include "fuzz_ops.hpp"
#include "normal_forms.hpp"
#include "zelk/expr_algebra_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"

namespace zelk_fuzz {

namespace {

// An empty list gives back the default RefPoly, which is the expected sum of an array without
// elements.
RefPoly sum_of(const std::vector<RefPoly>& parts) {
  RefPoly r;
  for (const RefPoly& p : parts) r.add(p);
  return r;
}

// Expression handles of an expression array's elements.
std::vector<const zelk::ExprImpl*> expr_handles(const ArraySlot& a) {
  // Handles are collected in flat element order, the order of a.ref. The cast holds only for
  // Kind::Expr, so callers check the kind first. The elements still belong to the array and are
  // not destroyed here.
  std::vector<const zelk::ExprImpl*> h;
  for (uint64_t i = 0; i < a.size(); ++i) h.push_back(zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(a.handle), i));
  return h;
}

// The reference sum is built before the library is called, so an oversized case returns with the
// output slot untouched. Expression arrays can take either of two routes, a list of element
// handles or the array handle itself, and both must give the same sum.
void whole_sums(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  ExprSlot& out = st.expr_slot();
  const RefPoly want = sum_of(a->ref);
  if (want.terms.size() > 4 * kMaxTerms) return;
  // Only expression arrays have element handles to pass on. For the other kinds the test stops
  // before flag(), so no input is used for the choice.
  if (a->kind == Kind::Expr && st.in.flag()) {
    const std::vector<const zelk::ExprImpl*> h = expr_handles(*a);
    st.set_expr(out, zelk_array_sum(h.data(), h.size()), want);
    check_expr_exact(st, out, "zelk_array_sum");
  } else {
    st.set_expr(out, kind_ops(a->kind).sum(a->handle), want);
    check_expr_exact(st, out, (std::string("zelk_array_") + kind_name(a->kind) + "_sum").c_str());
  }
  check(zelk_expr_attr(out.handle) == -1, "array sums are plain");
}

// An element's coordinates without the summed axis name the output it is added to. For shape {2,
// 3} and axis 1 the output shape is {2}, and flat element 4, at (1, 1), goes to output 1.
void axis_sums(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr || a->shape.empty()) return;
  const uint32_t axis = st.in.below(static_cast<uint32_t>(a->shape.size()));
  std::vector<uint64_t> shape = a->shape;
  shape.erase(shape.begin() + axis);
  // Outputs start as default references. If the summed axis has extent 0, nothing is added to them
  // and empty sums are expected.
  std::vector<RefPoly> ref(count_of(shape));
  for (uint64_t i = 0; i < a->size(); ++i) {
    std::vector<uint64_t> c = coords_of(i, a->shape);
    c.erase(c.begin() + axis);
    ref[flat_of(c, shape)].add(a->ref[i]);
  }
  if (!small_elements(ref)) return;
  // A negative raw_code marks a kind without a raw element block, which can only go through its
  // array handle.
  const int32_t raw = kind_ops(a->kind).raw_code;
  if (raw >= 0 && st.in.flag()) {
    std::vector<const zelk::ExprImpl*> handles;
    const void* data = raw_block(*a, handles);
    // One extra null entry follows the outputs. With 3 outputs the vector has 4 entries, and entry
    // 3 must still be null after the call.
    std::vector<zelk::ExprImpl*> out(ref.size() + 1, nullptr);
    zelk_array_vector_sum(data, raw, a->shape.data(), a->shape.size(), static_cast<int32_t>(axis), out.data());
    check(out.back() == nullptr, "zelk_array_vector_sum writes past its outputs");
    for (uint64_t o = 0; o < ref.size(); ++o) {
      const std::string what = "zelk_array_vector_sum, output " + std::to_string(o);
      check_same_function(read_expr(out[o]), ref[o], what);
      check(zelk_expr_attr(out[o]) == -1, what + ": plain");
      // The raw route hands over separate expressions that no slot adopts, so each is destroyed
      // once compared and the pool stays as it was.
      zelk_expr_destroy(out[o]);
    }
    return;
  }
  zelk::ArrayExpr* r = kind_ops(a->kind).vector_sum(a->handle, static_cast<int32_t>(axis));
  // The result is an expression array whatever the input kind, and no tags are passed since the
  // sums are plain.
  adopt_array(st, st.array_slot(), Kind::Expr, r, shape, std::move(ref), {},
              std::string("zelk_array_") + kind_name(a->kind) + "_vector_sum", true);
}

// Each result element is traced back to the one source element it must equal. Shapes {2, 3} and
// {2, 1} joined along axis 1 give {2, 4}.
void concat(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr || a->shape.empty()) return;
  // Joining an array with itself passes the shape tests below whatever its extents, so this case
  // is reached even when no other array of the kind fits.
  const ArraySlot* b = st.in.flag() ? a : pick_array(st, a->kind);
  if (b == nullptr || b->shape.size() != a->shape.size()) return;
  const uint32_t axis = st.in.below(static_cast<uint32_t>(a->shape.size()));
  // Extents may differ along the joined axis only. Others are fatal in the library and must not be
  // called in this process; fatal_array_misuse covers them in a child.
  for (size_t k = 0; k < a->shape.size(); ++k) {
    if (k != axis && a->shape[k] != b->shape[k]) return;
  }
  std::vector<uint64_t> shape = a->shape;
  shape[axis] += b->shape[axis];
  std::vector<RefPoly> ref(count_of(shape));
  std::vector<ElementTag> tags(ref.size());
  for (uint64_t i = 0; i < ref.size(); ++i) {
    std::vector<uint64_t> c = coords_of(i, shape);
    // Positions past a's extent belong to b, counted from 0 again. With extents 3 and 1, position
    // 3 becomes position 0 of b.
    const bool from_a = c[axis] < a->shape[axis];
    if (!from_a) c[axis] -= a->shape[axis];
    const ArraySlot& src = from_a ? *a : *b;
    const uint64_t j = flat_of(c, src.shape);
    ref[i] = src.ref[j];
    // Tags are read only for expression arrays. Other kinds keep the default tags.
    if (a->kind == Kind::Expr) tags[i] = src.tags[j];
  }
  void* r = kind_ops(a->kind).concat(a->handle, b->handle, static_cast<int32_t>(axis));
  adopt_array(st, st.array_slot(), a->kind, r, shape, std::move(ref), std::move(tags),
              std::string("zelk_array_") + kind_name(a->kind) + "_concat", true);
}

// The first n axes are described one by one: an index axis is dropped from the result, a range
// axis keeps stop - start entries. For shape {4, 3} and n = 1, index 2 gives shape {3} and range
// [1, 3) gives {2, 3}.
void view(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  const uint64_t n = st.in.below(static_cast<uint32_t>(a->shape.size() + 1));
  std::vector<uint64_t> start(n), stop(n);
  std::vector<uint8_t> is_index(n);
  std::vector<uint64_t> shape;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t e = a->shape[k];
    // An axis of extent 0 has no valid index, so it always becomes a range.
    is_index[k] = e != 0 && st.in.flag();
    if (is_index[k]) {
      start[k] = st.in.below(static_cast<uint32_t>(e));
      stop[k] = st.in.byte();  // not read for an index axis
    } else {
      // Empty ranges are meant to occur, also at the very end: with extent 4, start may be 4, and
      // then stop can only be 4.
      start[k] = st.in.below(static_cast<uint32_t>(e + 1));
      stop[k] = start[k] + st.in.below(static_cast<uint32_t>(e - start[k] + 1));
      shape.push_back(stop[k] - start[k]);
    }
  }
  // Axes after the n described ones are kept whole.
  shape.insert(shape.end(), a->shape.begin() + n, a->shape.end());
  std::vector<RefPoly> ref(count_of(shape));
  std::vector<ElementTag> tags(ref.size());
  for (uint64_t i = 0; i < ref.size(); ++i) {
    const std::vector<uint64_t> c = coords_of(i, shape);
    std::vector<uint64_t> src(a->shape.size(), 0);
    // r walks the result's axes and moves on only for axes that were kept. With shape {4, 3} and
    // index 2 on axis 0, result position (1) comes from (2, 1), flat element 7.
    size_t r = 0;
    for (uint64_t k = 0; k < a->shape.size(); ++k) {
      if (k >= n) src[k] = c[r++];
      else src[k] = is_index[k] ? start[k] : start[k] + c[r++];
    }
    const uint64_t j = flat_of(src, a->shape);
    ref[i] = a->ref[j];
    if (a->kind == Kind::Expr) tags[i] = a->tags[j];
  }
  // With n = 0 the three vectors are empty and their data pointers may be null; the view then has
  // the whole source shape.
  void* r = kind_ops(a->kind).view(a->handle, start.data(), stop.data(), is_index.data(), n);
  adopt_array(st, st.array_slot(), a->kind, r, shape, std::move(ref), std::move(tags),
              std::string("zelk_array_") + kind_name(a->kind) + "_view", true);
}

void subarray(State& st) {
  const ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  const std::string name = std::string("zelk_array_") + kind_name(a->kind) + "_subarray";
  // A 0-D array has no first axis, and the expected answer is null. An index past the end of a
  // first axis is fatal instead, see fatal_array_misuse.
  if (a->shape.empty()) {
    check(kind_ops(a->kind).subarray(a->handle, 0) == nullptr, name + " of a 0-D array");
    return;
  }
  if (a->shape[0] == 0) return;
  const uint64_t i = st.in.below(static_cast<uint32_t>(a->shape[0]));
  const std::vector<uint64_t> shape(a->shape.begin() + 1, a->shape.end());
  const uint64_t block = count_of(shape);
  // Fixing the first coordinate selects one contiguous block of the flat order. For shape {3, 4}
  // and i = 1 these are elements 4 to 7.
  std::vector<RefPoly> ref(a->ref.begin() + i * block, a->ref.begin() + (i + 1) * block);
  std::vector<ElementTag> tags;
  if (a->kind == Kind::Expr) tags.assign(a->tags.begin() + i * block, a->tags.begin() + (i + 1) * block);
  void* r = kind_ops(a->kind).subarray(a->handle, i);
  adopt_array(st, st.array_slot(), a->kind, r, shape, std::move(ref), std::move(tags), name, true);
}

// Values beyond 32 bits are clamped to the nearest limit before the cast, so 2^31 becomes
// 2147483647 and does not wrap.
int32_t saturated32(const Int& v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Each output is the position of the 1 along the axis, or -1. The expected value follows from a
// 32-bit sum and the last 1 seen, not from a strict one-hot test, so rows that are not one-hot
// also have a defined answer.
void onehot(State& st) {
  const ArraySlot* a = pick_array(st, Kind::Int);
  if (a == nullptr) return;
  const int32_t nd = static_cast<int32_t>(a->shape.size());
  // The draw goes past the valid range on both sides. For 2 dimensions it covers -3 to 3, of which
  // -2 to 1 are valid.
  const int32_t axis = static_cast<int32_t>(st.in.below(static_cast<uint32_t>(2 * nd + 3))) - nd - 1;
  zelk::ArrayInt* r = zelk_array_int_onehot_to_int(static_cast<const zelk::ArrayInt*>(a->handle), axis);
  // A negative axis counts from the end: with 2 dimensions -1 means 1, while -3 becomes -1 and is
  // refused below.
  const int32_t ax = axis < 0 ? axis + nd : axis;
  if (nd == 0 || ax < 0 || ax >= nd) {
    check(r == nullptr, "zelk_array_int_onehot_to_int: an array for a bad axis or a 0-D array");
    return;
  }
  std::vector<uint64_t> shape = a->shape;
  shape.erase(shape.begin() + ax);
  std::vector<RefPoly> ref(count_of(shape));
  for (uint64_t o = 0; o < ref.size(); ++o) {
    std::vector<uint64_t> c = coords_of(o, shape);
    c.insert(c.begin() + ax, 0);
    uint32_t sum = 0;  // 32-bit two's-complement sum of the clamped values
    int64_t last_one = -1;
    for (uint64_t k = 0; k < a->shape[ax]; ++k) {
      c[ax] = k;
      const int32_t v = saturated32(a->ref[flat_of(c, a->shape)].constant);
      sum += static_cast<uint32_t>(v);
      if (v == 1) last_one = static_cast<int64_t>(k);
    }
    // Values (1, 1, -1) sum to 1 and give position 1, the last 1. Values (2, -1) also sum to 1 but
    // contain no 1, so last_one is still -1 and so is the result.
    ref[o].constant = sum == 1 ? last_one : -1;
  }
  // The result for a 1-D input has shape {1}, not a 0-D shape. The change must follow the loop,
  // which needs the shape with the axis removed to rebuild source coordinates.
  if (shape.empty()) shape = {1};
  adopt_array(st, st.array_slot(), Kind::Int, r, shape, std::move(ref), {}, "zelk_array_int_onehot_to_int", true);
}

void from_expr(State& st) {
  const ArraySlot* a = pick_array(st, Kind::Expr);
  if (a == nullptr) return;
  zelk::ArrayExpr* r = zelk_array_expr_from_expr(static_cast<const zelk::ArrayExpr*>(a->handle));
  // A copy is expected to keep the tags as well as the values, unlike the operations here that
  // yield plain elements and pass no tags.
  adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, a->ref, a->tags, "zelk_array_expr_from_expr", true);
}

// The terms c[i] x[i] of an integer array and a variable array.
void coeffvec(State& st) {
  const ArraySlot* c = pick_array(st, Kind::Int);
  const ArraySlot* x = pick_array(st, Kind::Var);
  // Elements are paired by flat position and the result takes c's shape, so x may have another
  // shape and more elements, which go unused.
  if (c == nullptr || x == nullptr || x->size() < c->size()) return;
  std::vector<RefPoly> ref;
  for (uint64_t i = 0; i < c->size(); ++i) {
    // A zero coefficient still gets its term, so every element has exactly one. Coefficients (2,
    // -3) with variables x, y give 2x and -3y.
    ref.push_back(RefPoly{0, {RefTerm{c->ref[i].constant, x->ref[i].terms[0].literals}}});
  }
  zelk::ArrayTerm* r = zelk_array_int_coeffvec_mul_var(static_cast<const zelk::ArrayInt*>(c->handle),
                                                       static_cast<const zelk::ArrayVar*>(x->handle));
  adopt_array(st, st.array_slot(), Kind::Term, r, c->shape, std::move(ref), {}, "zelk_array_int_coeffvec_mul_var", true);
}

// The values a solution gives to the literals of a variable array: 0 for a
// variable outside its model (1 for its negated literal).
void from_sol(State& st) {
  const ArraySlot* x = pick_array(st, Kind::Var);
  const ExprSlot& e = st.expr_slot();
  if (x == nullptr || e.handle == nullptr) return;
  zelk::SolImpl* sol = zelk_sol_create_from_expr(e.handle);
  const zelk::ModelHandle* m = zelk_sol_model(sol);
  std::set<uint32_t> in_model;
  for (uint32_t i = 0; i < zelk_model_var_count(m); ++i) {
    const uint32_t v = zelk_model_var(m, i);
    // The set records which variables may be asked for later: zelk_sol_get is called only for
    // variables of the model.
    in_model.insert(v);
    zelk_sol_set(sol, v, st.in.flag());
  }
  std::vector<RefPoly> ref;
  for (const RefPoly& p : x->ref) {
    const uint32_t l = p.terms[0].literals[0];
    const uint32_t v = l & ~kNeg;
    const uint32_t bit = in_model.count(v) ? zelk_sol_get(sol, v) : 0;
    ref.push_back(RefPoly{(l & kNeg) ? Int(1 - bit) : Int(bit), {}});
  }
  zelk::ArrayInt* r = zelk_array_int_from_sol(sol, static_cast<const zelk::ArrayVar*>(x->handle));
  // The solution is destroyed before adopt_array looks at r, so the new array must hold the values
  // itself.
  zelk_sol_destroy(sol);
  adopt_array(st, st.array_slot(), Kind::Int, r, x->shape, std::move(ref), {}, "zelk_array_int_from_sol", true);
}

// Every literal equal to a key (bit 31 included) replaced by its value, in
// place; the later pair of a repeated key holds.
void array_replace(State& st) {
  ArraySlot* a = pick_array(st, Kind::Expr);
  if (a == nullptr) return;
  const uint32_t n = st.in.below(4);
  std::vector<uint32_t> keys;
  std::vector<const zelk::ExprImpl*> values;
  std::map<uint32_t, const RefPoly*> map;
  for (uint32_t i = 0; i < n; ++i) {
    const ExprSlot& v = st.expr_slot();
    // Empty slots are skipped, so there may be fewer pairs than n, even none. Keys and values grow
    // together, and the call takes its count from keys.
    if (v.handle == nullptr) continue;
    keys.push_back(st.literal());
    values.push_back(v.handle);
    map[keys.back()] = &v.ref;
  }
  std::vector<RefPoly> ref;
  for (const RefPoly& e : a->ref) {
    RefPoly r;
    r.constant = e.constant;
    for (const RefTerm& t : e.terms) {
      RefPoly p;
      p.constant = t.coeff;
      // Literals are looked up once, in the original term, so all pairs act at the same time. With
      // x replaced by y and y by z, the term 2x becomes 2y, not 2z.
      for (uint32_t lit : t.literals) {
        const auto it = map.find(lit);
        p = RefPoly::product(p, it != map.end() ? *it->second : RefPoly{0, {RefTerm{1, {lit}}}});
        // The early returns must come before the library call: it changes the array in place, and
        // the slot's reference would no longer match.
        if (p.terms.size() > 4 * kMaxElementTerms) return;
      }
      r.add(p);
    }
    ref.push_back(std::move(r));
  }
  if (!small_elements(ref)) return;
  zelk_array_expr_replace(static_cast<zelk::ArrayExpr*>(a->handle), keys.data(), values.data(), keys.size());
  a->ref = std::move(ref);
  // Replaced elements are expected to be plain, so old tags are reset before check_and_refresh
  // compares the array with its slot.
  for (ElementTag& t : a->tags) t = ElementTag{};
  check_and_refresh(*a, "zelk_array_expr_replace");
}

// Normal forms of expression arrays: merged, binary, spin; every element
// plain. Degree reduction: quadratic and binary, with the input's value as
// the minimum over the new variables (checked on the scalar form).
void array_simplify(State& st) {
  const ArraySlot* a = pick_array(st, Kind::Expr);
  if (a == nullptr) return;
  const auto* h = static_cast<const zelk::ArrayExpr*>(a->handle);
  const uint32_t form = st.in.below(4);
  zelk::ArrayExpr* r = form == 0   ? zelk_array_expr_simplify(h)
                       : form == 1 ? zelk_array_expr_simplify_as_binary(h)
                       : form == 2 ? zelk_array_expr_simplify_as_spin(h)
                                   : nullptr;
  const char* names[] = {"zelk_array_expr_simplify", "zelk_array_expr_simplify_as_binary",
                         "zelk_array_expr_simplify_as_spin", "zelk_array_expr_reduce"};
  const std::string name = names[form];
  std::vector<RefPoly> binary;
  // For a reduction, the first element's new variables are expected to start at this index.
  const uint32_t first = static_cast<uint32_t>(zelk_var_count());
  if (form == 3) {
    // Degree reduction adds variables of its own, element after element.
    for (uint64_t i = 0; i < a->size(); ++i) {
      const RefPoly& p = a->ref[i];
      // No result array exists yet for this form, so returning here leaves nothing to destroy.
      if (p.max_degree() > 6 || p.terms.size() > 12) return;
      zelk::ExprImpl* b = zelk_expr_simplify_as_binary(zelk_array_expr_ref(const_cast<zelk::ArrayExpr*>(h), i));
      binary.push_back(read_expr(b));
      zelk_expr_destroy(b);
      if (reduction_refused(binary.back())) return;  // a fatal error, checked by the fatal operations
    }
    r = zelk_array_expr_reduce(h);
  }
  // Every element plain, of the same function (the spin form in the spin
  // reading), in its normal form.
  std::vector<RefPoly> got;
  // The result is read back because a normal form is checked by its properties, not against a
  // predicted one. What was read then becomes the reference of the adopted slot.
  for (uint64_t i = 0; i < a->size(); ++i) got.push_back(read_element(Kind::Expr, r, i));
  uint32_t next = first;
  for (uint64_t i = 0; i < a->size(); ++i) {
    const std::string at = name + ", element " + std::to_string(i);
    switch (form) {
      case 0: check_merged(got[i], at); break;
      case 1: check_binary_form(got[i], at); break;
      case 2: check_spin_form(got[i], at); break;
      // check_reduction returns how many variables the element added. If first is 10 and element 0
      // added 2, the variables of element 1 must start at 12.
      default: next += check_reduction(a->ref[i], binary[i], got[i], next, at); break;
    }
    // A reduced element has extra variables and equals its input only as a minimum over them, so
    // the direct comparison leaves it out.
    if (form != 3) check_same_function(got[i], a->ref[i], at, form == 2);
  }
  if (form == 3) check(zelk_var_count() == next, name + ": new variable count");
  adopt_array(st, st.array_slot(), Kind::Expr, r, a->shape, std::move(got), {}, name, true);
}
const Op kArrayWholeOps[] = {{"whole_sums", whole_sums}, {"axis_sums", axis_sums},   {"concat", concat},
                             {"view", view},             {"subarray", subarray},     {"onehot", onehot},
                             {"from_expr", from_expr},   {"coeffvec", coeffvec},     {"from_sol", from_sol},
                             {"array_replace", array_replace}, {"array_simplify", array_simplify}};

}  // namespace

std::span<const Op> array_whole_ops() { return kArrayWholeOps; }

}  // namespace zelk_fuzz
