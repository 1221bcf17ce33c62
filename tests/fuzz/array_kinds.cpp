/*
 * Lets one fuzz operation serve var, int, term and expression arrays: tables of captureless
 * lambdas cast an untyped handle back to its own type, and readers turn elements into RefPoly
 * values. A new library result enters through adopt_array, which has check_array compare it with
 * the expected elements and then moves it into a slot of the State pool, with the library's own
 * terms as the reference for later steps. pick_array finds such slots again, and check_and_refresh
 * repeats the check and the update for an array already in its slot. The index helpers assume
 * row-major order.
 */
#include "array_kinds.hpp"

#include "array.hpp"

#include "zelk/expr_algebra_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

// One table per kind, every entry the kind's C function of that name.
#define ZF_COMMON_OPS(k, A)                                                                                        \
  [](void* a) { zelk_array_##k##_destroy(static_cast<A*>(a)); },                                                  \
      [](const void* a) { return zelk_array_##k##_size(static_cast<const A*>(a)); },                              \
      [](const void* a) { return zelk_array_##k##_ndim(static_cast<const A*>(a)); },                              \
      [](const void* a) { return zelk_array_##k##_shape(static_cast<const A*>(a)); },                             \
      [](const void* a, uint64_t d) { return zelk_array_##k##_shape_at(static_cast<const A*>(a), d); },           \
      [](const void* a) -> void* { return zelk_array_##k##_clone(static_cast<const A*>(a)); },                    \
      [](const void* a) { return zelk_array_##k##_str(static_cast<const A*>(a)); },                               \
      [](const void* a) { return zelk_array_##k##_negate(static_cast<const A*>(a)); },                            \
      [](const void* a, const void* b, int32_t axis) -> void* {                                                   \
        return zelk_array_##k##_concat(static_cast<const A*>(a), static_cast<const A*>(b), axis);                 \
      },                                                                                                          \
      [](const void* a, const uint64_t* start, const uint64_t* stop, const uint8_t* is_index, uint64_t n) -> void* { \
        return zelk_array_##k##_view(static_cast<const A*>(a), start, stop, is_index, n);                         \
      },                                                                                                          \
      [](const void* a, uint64_t i) -> void* { return zelk_array_##k##_subarray(static_cast<const A*>(a), i); },  \
      [](const void* a) { return zelk_array_##k##_sum(static_cast<const A*>(a)); },                               \
      [](const void* a, int32_t axis) { return zelk_array_##k##_vector_sum(static_cast<const A*>(a), axis); },    \
      [](const void* a, zelk_int_in l, zelk_int_in u) { return zelk_array_##k##_between(static_cast<const A*>(a), l, u); }, \
      [](const void* a, zelk_int_in c) { return zelk_array_##k##_ge_int(static_cast<const A*>(a), c); },          \
      [](const void* a, zelk_int_in c) { return zelk_array_##k##_le_int(static_cast<const A*>(a), c); },          \
      [](const void* a, const zelk::ArrayInt* l, const zelk::ArrayInt* u) {                                       \
        return zelk_array_##k##_between_array_int(static_cast<const A*>(a), l, u);                                \
      },                                                                                                          \
      [](const void* a, const zelk::ArrayInt* l) { return zelk_array_##k##_ge_array_int(static_cast<const A*>(a), l); }, \
      [](const void* a, const zelk::ArrayInt* u) { return zelk_array_##k##_le_array_int(static_cast<const A*>(a), u); }, \
      [](const void* a, zelk_int_in c) { return zelk_array_##k##_eq_int(static_cast<const A*>(a), c); }

// Kept out of the common list because the int table holds null in this place, so a caller has to
// rule out int arrays before calling through eq_array_int.
#define ZF_EQ_ARRAY(k, A) \
  [](const void* a, const zelk::ArrayInt* c) { return zelk_array_##k##_eq_array_int(static_cast<const A*>(a), c); }

// The initializers are positional, so the macro's order must follow the members of KindOps.
// Neighbours such as size and ndim, or ge_int and le_int, share a signature, and swapping them
// would still compile.
const KindOps kVarOps{Kind::Var, 1, 0, ZF_COMMON_OPS(var, zelk::ArrayVar), ZF_EQ_ARRAY(var, zelk::ArrayVar)};
const KindOps kIntOps{Kind::Int, -1, 1, ZF_COMMON_OPS(int, zelk::ArrayInt), nullptr};
const KindOps kTermOps{Kind::Term, 2, 2, ZF_COMMON_OPS(term, zelk::ArrayTerm), ZF_EQ_ARRAY(term, zelk::ArrayTerm)};
const KindOps kExprOps{Kind::Expr, 0, 3, ZF_COMMON_OPS(expr, zelk::ArrayExpr), ZF_EQ_ARRAY(expr, zelk::ArrayExpr)};

#undef ZF_COMMON_OPS
#undef ZF_EQ_ARRAY

}  // namespace

// The tables have static storage, so the returned reference can be kept. Any kind other than the
// three named ends in the expression table.
const KindOps& kind_ops(Kind k) {
  switch (k) {
    case Kind::Var: return kVarOps;
    case Kind::Int: return kIntOps;
    case Kind::Term: return kTermOps;
    default: return kExprOps;
  }
}

// A variable becomes one term with coefficient 1, an integer only a constant, and a term array's
// element a single term. The index is passed on unchecked, so i must be below the array's size.
RefPoly read_element(Kind k, const void* handle, uint64_t i) {
  RefPoly p;
  switch (k) {
    case Kind::Var:
      p.add(RefTerm{1, {zelk_array_var_get(static_cast<const zelk::ArrayVar*>(handle), i)}});
      break;
    case Kind::Int:
      p.constant = read_int([&](zelk_int_out o) { zelk_array_int_get(static_cast<const zelk::ArrayInt*>(handle), i, o); });
      break;
    case Kind::Term: {
      // This handle belongs to the caller and is destroyed below, once read_term has copied its
      // coefficient and literals.
      zelk::TermImpl* t = zelk_array_term_get(static_cast<const zelk::ArrayTerm*>(handle), i);
      p.add(read_term(t));
      zelk_term_destroy(t);
      break;
    }
    default:
      // The expression is borrowed from the array, so it is not destroyed here. The const_cast
      // only satisfies the C signature; the element is just read.
      p = read_expr(zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(const_cast<void*>(handle)), i));
      break;
  }
  return p;
}

std::string element_text(Kind k, const void* handle, uint64_t i) {
  switch (k) {
    case Kind::Var: return zelk_var_str(zelk_array_var_get(static_cast<const zelk::ArrayVar*>(handle), i));
    case Kind::Int: return read_element(k, handle, i).constant.str();
    case Kind::Term: {
      // The text is copied into a std::string before the term is destroyed, so the result does not
      // depend on the term's lifetime.
      zelk::TermImpl* t = zelk_array_term_get(static_cast<const zelk::ArrayTerm*>(handle), i);
      std::string s = zelk_term_str(t);
      zelk_term_destroy(t);
      return s;
    }
    default: return zelk_expr_str(zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(const_cast<void*>(handle)), i));
  }
}

// For var and term arrays the result points into the array's own storage, for expressions into the
// caller's vector, so it lasts only while that array or vector stays unchanged. Int arrays must
// not come here: the default branch would treat their handle as an expression array, and their
// raw_code of -1 marks this.
const void* raw_block(const ArraySlot& a, std::vector<const zelk::ExprImpl*>& handles) {
  switch (a.kind) {
    case Kind::Var: return zelk_array_var_data(static_cast<const zelk::ArrayVar*>(a.handle));
    case Kind::Term: return static_cast<const zelk::ArrayTerm*>(a.handle)->data;
    default:
      handles.clear();
      for (uint64_t i = 0; i < a.size(); ++i) handles.push_back(zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(a.handle), i));
      return handles.data();
  }
}

// One extent of 0 makes the whole count 0: {2, 3} gives 6, {2, 0} gives 0.
uint64_t count_of(const std::vector<uint64_t>& shape) {
  uint64_t n = 1;
  for (uint64_t e : shape) n *= e;
  return n;
}

// Peels off the last axis first, as it varies fastest. For flat 7 in shape {2, 3, 2}: 7 % 2 = 1
// leaves 3, 3 % 3 = 0 leaves 1, and 1 % 2 = 1, so the result is {1, 0, 1}. No extent may be 0,
// since each one is a divisor.
std::vector<uint64_t> coords_of(uint64_t flat, const std::vector<uint64_t>& shape) {
  std::vector<uint64_t> c(shape.size());
  for (size_t k = shape.size(); k-- > 0;) {
    c[k] = flat % shape[k];
    flat /= shape[k];
  }
  return c;
}

// Undoes coords_of by Horner's rule: {1, 0, 1} in shape {2, 3, 2} runs through 1, 3 and 7. coords
// needs an entry for each axis.
uint64_t flat_of(const std::vector<uint64_t>& coords, const std::vector<uint64_t>& shape) {
  uint64_t f = 0;
  for (size_t k = 0; k < shape.size(); ++k) f = f * shape[k] + coords[k];
  return f;
}

uint64_t Shape::count() const { return count_of(extents); }

// The limit is met by shrinking only the last axis: {3, 3, 3} has 27 elements, then 18, then 9 as
// {3, 3, 1}. The other two extents multiply to at most 9, so the loop stops before the last one
// reaches 0. With no axes the count is 1 and back() is not reached.
Shape read_shape(State& st) {
  Shape s;
  const uint32_t ndim = st.in.below(4);
  for (uint32_t k = 0; k < ndim; ++k) {
    const uint8_t b = st.in.byte();
    // 8 of the 256 byte values give an empty axis, the rest an extent of 1 to 3.
    s.extents.push_back(b < 8 ? 0 : 1 + b % 3);
  }
  while (s.count() > 12) --s.extents.back();
  return s;
}

std::vector<ElementTag> plain_tags(uint64_t n) { return std::vector<ElementTag>(n); }

// The sign of attr selects the case: 0 and up is an integer variable with bounds, -2 and below a
// penalty with a body, and -1 leaves the default tag. Bounds and body are copied out, so the tag
// stays usable after e is gone.
ElementTag tag_of(const zelk::ExprImpl* e) {
  ElementTag t;
  const int32_t attr = zelk_expr_attr(e);
  if (attr >= 0) {
    t.cls = ElementTag::VarInt;
    t.lo = read_int([&](zelk_int_out o) { zelk_varintelem_min(e, o); });
    t.hi = read_int([&](zelk_int_out o) { zelk_varintelem_max(e, o); });
  } else if (attr <= -2) {
    t.cls = ElementTag::Penalty;
    t.body = read_expr(zelk_exprexprelem_get_body(e));
  }
  return t;
}

// Counts stored terms, including any that would merge or cancel, and an empty list passes.
bool small_elements(const std::vector<RefPoly>& ref) {
  for (const RefPoly& p : ref) {
    if (p.terms.size() > kMaxElementTerms || p.max_degree() > kMaxResultDegree) return false;
  }
  return true;
}

namespace {

void check_tag(const zelk::ExprImpl* e, const ElementTag& tag, const std::string& what) {
  const int32_t attr = zelk_expr_attr(e);
  switch (tag.cls) {
    case ElementTag::Plain:
      check(attr == -1, what + ": a plain element has attr " + std::to_string(attr));
      break;
    case ElementTag::VarInt:
      check(attr >= 0, what + ": an integer-variable element has attr " + std::to_string(attr));
      // The bounds are compared without wrapping, so a tag must hold them as the build keeps them.
      check(read_int([&](zelk_int_out o) { zelk_varintelem_min(e, o); }) == tag.lo, what + ": varintelem_min");
      check(read_int([&](zelk_int_out o) { zelk_varintelem_max(e, o); }) == tag.hi, what + ": varintelem_max");
      break;
    default:
      check(attr <= -2, what + ": a penalty element has attr " + std::to_string(attr));
      // The body is compared as a function, which leaves the library free to order or merge its
      // terms differently.
      check_same_function(read_expr(zelk_exprexprelem_get_body(e)), tag.body, what + ": penalty body");
      break;
  }
}

}  // namespace

// Size and shape come before the elements because the loops below run over the slot's expected
// counts. The slot needs one ref per element, and for expression arrays one tag as well.
void check_array(const ArraySlot& slot, const std::string& op, bool exact) {
  const KindOps& k = kind_ops(slot.kind);
  const void* h = slot.handle;
  check(h != nullptr, op + ": no array");
  const std::string what = op + " (" + kind_name(slot.kind) + " array)";
  check(k.size(h) == slot.size(), what + ": size " + std::to_string(k.size(h)) + " instead of " +
                                      std::to_string(slot.size()));
  check(k.ndim(h) == slot.shape.size(), what + ": ndim");
  for (uint64_t d = 0; d < slot.shape.size(); ++d) {
    check(k.shape(h)[d] == slot.shape[d] && k.shape_at(h, d) == slot.shape[d], what + ": shape");
  }
  for (uint64_t i = 0; i < slot.size(); ++i) {
    const std::string at = what + ", element " + std::to_string(i);
    const RefPoly got = read_element(slot.kind, h, i);
    if (exact) {
      // Both term lists are wrapped, stripped of zero coefficients and sorted, so term order does
      // not matter, while unmerged duplicates still count as a difference.
      const RefPoly want = wrapped(slot.ref[i]);
      check(got.constant == want.constant && wrapped(got).nonzero_sorted() == want.nonzero_sorted(),
            at + "\n  got      " + describe(got) + "\n  expected " + describe(want));
    } else {
      check_same_function(got, slot.ref[i], at);
    }
    if (slot.kind == Kind::Expr) {
      const zelk::ExprImpl* e = zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(const_cast<void*>(h)), i);
      check_queries(e, got, at);
      check_tag(e, slot.tags[i], at);
    }
  }
}

// The check has to come first, since after the update the reference would only be compared with
// itself. Tags stay as they were.
void check_and_refresh(ArraySlot& slot, const std::string& op, bool exact) {
  check_array(slot, op, exact);
  for (uint64_t i = 0; i < slot.size(); ++i) slot.ref[i] = read_element(slot.kind, slot.handle, i);
}

// Takes over the handle: it ends up in the slot or is destroyed. ref must hold one polynomial per
// element of shape. An empty tags list stands for plain tags, and tags of other kinds are ignored.
void adopt_array(State& st, ArraySlot& slot, Kind k, void* handle, const std::vector<uint64_t>& shape,
                 std::vector<RefPoly> ref, std::vector<ElementTag> tags, const std::string& op, bool exact) {
  ArraySlot fresh;
  fresh.kind = k;
  fresh.handle = handle;
  fresh.shape = shape;
  for (RefPoly& p : ref) p = wrapped(std::move(p));
  fresh.ref = std::move(ref);
  if (k == Kind::Expr) fresh.tags = tags.empty() ? plain_tags(fresh.ref.size()) : std::move(tags);
  check_array(fresh, op, exact);
  // Arrays of large elements are not kept: the products of later steps
  // would grow with the square of their terms.
  for (const RefPoly& p : fresh.ref) {
    if (p.terms.size() > kKeptElementTerms) {
      // The slot keeps its former array in this case, so a caller can't assume that it now holds
      // the result.
      kind_ops(k).destroy(handle);
      return;
    }
  }
  // The library's own terms from now on: products and sums of later steps
  // then follow what it holds.
  for (uint64_t i = 0; i < fresh.size(); ++i) fresh.ref[i] = read_element(k, handle, i);
  // The old handle is destroyed before the assignment overwrites the only pointer to it.
  // Everything read from the new handle is already in fresh.
  st.clear_array(slot);
  slot = std::move(fresh);
}

namespace {

// The first slot from the input's choice on that holds an array and passes.
template <class Pass>
ArraySlot* first_from(State& st, Pass&& pass) {
  // Takes one byte from the input whether or not a slot passes. The search wraps around: with 4
  // slots and start 3 it visits 3, 0, 1, 2. Two calls may return the same slot, so operands can
  // alias.
  const uint32_t start = st.in.below(st.arrays.size());
  for (uint32_t j = 0; j < st.arrays.size(); ++j) {
    ArraySlot& s = st.arrays[(start + j) % st.arrays.size()];
    if (!s.empty_slot() && pass(s)) return &s;
  }
  return nullptr;
}

}  // namespace

ArraySlot* pick_array(State& st) {
  return first_from(st, [](const ArraySlot&) { return true; });
}

// With min_size 0 an array without elements passes too; a caller that needs an element to index
// must ask for at least 1.
ArraySlot* pick_array(State& st, Kind k, uint64_t min_size) {
  return first_from(st, [&](const ArraySlot& s) { return s.kind == k && s.size() >= min_size; });
}

}  // namespace zelk_fuzz
