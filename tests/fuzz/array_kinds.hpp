// The C functions that every array kind has, as one table per kind, so that
// an operation is written once and reaches the function of each kind; and
// the reading and checking of whole arrays against their reference.
#pragma once
#include <string>

#include "fuzz_state.hpp"
#include "zelk/array_api.h"

namespace zelk_fuzz {

struct KindOps {
  Kind kind;
  int32_t raw_code;  // element kind code of the raw-block functions, -1: none
  int32_t einsum_tag;
  void (*destroy)(void*);
  uint64_t (*size)(const void*);
  uint64_t (*ndim)(const void*);
  const uint64_t* (*shape)(const void*);
  uint64_t (*shape_at)(const void*, uint64_t);
  void* (*clone)(const void*);
  const char* (*str)(const void*);
  zelk::ArrayExpr* (*negate)(const void*);
  void* (*concat)(const void*, const void*, int32_t);
  void* (*view)(const void*, const uint64_t*, const uint64_t*, const uint8_t*, uint64_t);
  void* (*subarray)(const void*, uint64_t);
  zelk::ExprImpl* (*sum)(const void*);
  zelk::ArrayExpr* (*vector_sum)(const void*, int32_t);
  zelk::ArrayExpr* (*between)(const void*, zelk_int_in, zelk_int_in);
  zelk::ArrayExpr* (*ge_int)(const void*, zelk_int_in);
  zelk::ArrayExpr* (*le_int)(const void*, zelk_int_in);
  zelk::ArrayExpr* (*between_array_int)(const void*, const zelk::ArrayInt*, const zelk::ArrayInt*);
  zelk::ArrayExpr* (*ge_array_int)(const void*, const zelk::ArrayInt*);
  zelk::ArrayExpr* (*le_array_int)(const void*, const zelk::ArrayInt*);
  zelk::ArrayExpr* (*eq_int)(const void*, zelk_int_in);
  zelk::ArrayExpr* (*eq_array_int)(const void*, const zelk::ArrayInt*);  // null for int arrays
};
const KindOps& kind_ops(Kind k);

// Element i of an array handle of kind k, as a polynomial.
RefPoly read_element(Kind k, const void* handle, uint64_t i);
// The text of element i, as the array text writes it.
std::string element_text(Kind k, const void* handle, uint64_t i);

// An array argument record: shape and element count.
struct Shape {
  std::vector<uint64_t> extents;
  uint64_t count() const;
};
// Up to three small extents (an extent 0 now and then), at most 12 elements.
Shape read_shape(State& st);

// Checks a new array handle of kind k against the expected shape, elements
// (by value, or term for term when exact is set) and, for expression
// arrays, tags; then stores it in slot (replacing what it held), or destroys
// it when its elements are too large to keep.
void adopt_array(State& st, ArraySlot& slot, Kind k, void* handle, const std::vector<uint64_t>& shape,
                 std::vector<RefPoly> ref, std::vector<ElementTag> tags, const std::string& op, bool exact = false);
// Checks an array handle in place against its slot's reference.
void check_array(const ArraySlot& slot, const std::string& op, bool exact = false);
// The same, after which the reference is what the library holds (wrapped
// values in a fixed width), for the steps that follow.
void check_and_refresh(ArraySlot& slot, const std::string& op, bool exact = false);
// The tag an expression carries, as the library reads it: what a copy of it
// must carry too.
ElementTag tag_of(const zelk::ExprImpl* e);
// Plain tags for n expression elements.
std::vector<ElementTag> plain_tags(uint64_t n);

// A random array slot of the pool that holds an array (of kind k and with at
// least min_size elements when given), or null.
ArraySlot* pick_array(State& st);
ArraySlot* pick_array(State& st, Kind k, uint64_t min_size = 0);

// A raw row-major element block of an array, for the functions that take
// element kind codes 0, 1, 2: expression handles (kept in handles), the
// literals, or the term records of the array's own storage.
const void* raw_block(const ArraySlot& a, std::vector<const zelk::ExprImpl*>& handles);

// Row-major index arithmetic: the element count of a shape (1 with no
// axes), and the coordinates of a flat index and back.
uint64_t count_of(const std::vector<uint64_t>& shape);
std::vector<uint64_t> coords_of(uint64_t flat, const std::vector<uint64_t>& shape);
uint64_t flat_of(const std::vector<uint64_t>& coords, const std::vector<uint64_t>& shape);

// The pool's arrays are kept small: operations make results of elements of
// at most kMaxElementTerms terms, and arrays whose elements have more than
// kKeptElementTerms are checked and dropped.
inline constexpr size_t kMaxElementTerms = 24;
inline constexpr size_t kKeptElementTerms = 64;
bool small_elements(const std::vector<RefPoly>& ref);

}  // namespace zelk_fuzz
