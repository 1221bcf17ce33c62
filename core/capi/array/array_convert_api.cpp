// C functions that convert arrays: one-hot decoding, 32-bit integers, deep
// copies, values under a solution, coefficient vectors times literals, and
// substitution of expressions for literals.
#include <climits>
#include <string>
#include <vector>

#include "array_create.hpp"
#include "array_frame.hpp"
#include "element_rules.hpp"
#include "expr_substitute.hpp"
#include "fatal.hpp"
#include "sol.hpp"
#include "worker_pool.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::coeff_t;
using zelk::ExprImpl;
using zelk::TermImpl;

namespace {

// The limits are tested at the width of coeff_t before the cast, so a value outside 32 bits lands
// on the nearer limit instead of losing its high bits: 2^31 gives 2147483647.
int32_t to_int32_saturating(const coeff_t& v) {
  if (v >= coeff_t(INT32_MAX)) return INT32_MAX;
  if (v <= coeff_t(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// Removes one axis by replacing each line of entries along it with the position of its 1, or -1
// when the line does not sum to 1. A negative axis counts from the end, so -1 of three axes is
// axis 2. An array with no axes, or an axis out of range, gives null.
ArrayInt* zelk_array_int_onehot_to_int(const ArrayInt* a, int32_t axis) {
  const int64_t nd = static_cast<int64_t>(a->ndim());
  if (nd == 0) return nullptr;
  int64_t ax = axis;
  if (ax < 0) ax += nd;
  if (ax < 0 || ax >= nd) return nullptr;
  uint64_t outer = 1;
  for (int64_t k = 0; k < ax; ++k) outer *= a->shape[k];
  const uint64_t n = a->shape[ax];
  const uint64_t inner = a->strides[ax];
  std::vector<uint64_t> shape;
  for (int64_t k = 0; k < nd; ++k) {
    if (k != ax) shape.push_back(a->shape[k]);
  }
  // A one-axis input would leave no axes, so its single answer is put in an array of shape {1}.
  if (shape.empty()) shape.push_back(1);
  return zelk::array_fill(zelk::array_shell<coeff_t>(shape.data(), shape.size(), __func__), true, [&](uint64_t r) {
    // The flat result index splits into a block number o before the axis and an offset j after it.
    // For shape (2,3,4) and axis 1, inner is 4, so r = 6 gives o = 1 and j = 2, and the loop reads
    // elements 14, 18 and 22. The zero test keeps the division defined.
    const uint64_t o = r / (inner == 0 ? 1 : inner);
    const uint64_t j = inner == 0 ? 0 : r % inner;
    uint32_t sum = 0;  // two's-complement sum of the clamped values
    int64_t last_one = -1;
    for (uint64_t k = 0; k < n; ++k) {
      const int32_t v = to_int32_saturating(a->data[o * n * inner + k * inner + j]);
      sum += static_cast<uint32_t>(v);
      if (v == 1) last_one = static_cast<int64_t>(k);
    }
    // The decision rests on the sum: {0,1,0} gives 1, {1,1,0} sums to 2 and gives -1, and {2,-1}
    // sums to 1 but holds no 1, so it also gives -1.
    return coeff_t(sum == 1 ? last_one : -1);
  });
}

// The caller provides room for one int32_t per element; each iteration writes only its own slot.
void zelk_array_int_to_ints(const ArrayInt* a, int32_t* out) {
  const uint64_t n = a->size;
  zelk::detail::par_for_impl(n, n, [&](uint64_t i) { out[i] = to_int32_saturating(a->data[i]); });
}

ArrayExpr* zelk_array_expr_from_expr(const ArrayExpr* a) { return zelk::array_clone(*a, true); }

ArrayInt* zelk_array_int_from_sol(const zelk::SolImpl* s, const ArrayVar* x) {
  s->require_bits(__func__);
  const zelk::ModelImpl& model = *s->model;
  const uint64_t* bits = s->bits.data();
  return zelk::build_like<coeff_t>(*x, [&](uint64_t i) {
    const zelk::vindex_t literal = x->data[i];
    const bool negated = (literal & zelk::kNegBit) != 0;
    const int32_t p = model.position_of(literal);
    // A variable outside the model reads as 0.
    const uint32_t bit = p < 0 ? 0u : static_cast<uint32_t>((bits[p / 64] >> (p % 64)) & 1u);
    // A negated literal reads as the complement, so the negation of a variable outside the model
    // reads as 1.
    return coeff_t(negated ? 1 - bit : bit);
  });
}

ArrayTerm* zelk_array_int_coeffvec_mul_var(const ArrayInt* c, const ArrayVar* x) {
  return zelk::array_binary<zelk::OpMul>(*c, zelk::ArrayOperand<zelk::vindex_t>(*x, c->size, __func__));
}

void zelk_array_expr_replace(ArrayExpr* a, const uint32_t* keys, const ExprImpl* const* values, uint64_t n) {
  // Built once before the loop, then shared by all elements for reading only.
  const zelk::ReplaceMap map = zelk::make_replace_map(keys, values, n);
  const uint64_t m = a->size;
  // Each element is rebuilt aside and moved into place; the result is plain.
  zelk::detail::par_for_impl(m, m, [&](uint64_t i) { a->data[i] = zelk::replace_expr(a->data[i], map, 1); });
}
