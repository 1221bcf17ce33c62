// Helpers of the expression-algebra tests: building expressions from small
// descriptions, comparing them position by position, and integer records.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "expr.hpp"

namespace zelk::test {

struct TermSpec {
  long coeff;
  std::vector<vindex_t> literals;
};

inline TermImpl make_term(const coeff_t& c, const std::vector<vindex_t>& literals) {
  TermImpl t(c);
  for (vindex_t x : literals) t.vars.add(x);
  return t;
}

// constant + terms, added in order by the head-slot rule. With empty_head the
// first term goes to the array and the head slot is left empty.
inline ExprImpl make_expr(long constant, std::initializer_list<TermSpec> terms, bool empty_head = false) {
  ExprImpl e;
  e.constant = constant;
  if (empty_head) e.iadd_term_move(make_term(1, {0}));
  for (const TermSpec& t : terms) e.iadd_term_move(make_term(t.coeff, t.literals));
  if (empty_head) e.head.coeff = 0;
  return e;
}

// n terms (i + 1) * x_(base + i % vars), with a third literal on every fifth
// term so that some literal lists have tails.
inline ExprImpl numbered_expr(uint64_t n, long constant, vindex_t base = 0, vindex_t vars = 50) {
  ExprImpl e;
  e.constant = constant;
  for (uint64_t i = 0; i < n; ++i) {
    std::vector<vindex_t> lits{base + vindex_t(i % vars)};
    if (i % 5 == 0) lits = {base + vindex_t(i % vars), base + 1, (base + 2) | kNegBit};
    e.iadd_term_move(make_term(coeff_t(long(i) + 1) * (i % 3 == 0 ? -1 : 1), lits));
  }
  return e;
}

// The expected content of a presized result: position 0 is the head slot
// (empty when its coefficient is 0), position p >= 1 array slot p - 1.
inline void expect_positions(const ExprImpl& e, const energy_t& constant, const std::vector<TermImpl>& positions) {
  EXPECT_EQ(e.constant, constant);
  EXPECT_EQ(e.attr, -1);
  const uint64_t n = positions.size();
  ASSERT_EQ(e.count, n < 2 ? 0 : n - 1);
  if (n == 0) {
    EXPECT_TRUE(e.head_empty());
    return;
  }
  EXPECT_EQ(e.head.coeff, positions[0].coeff);
  if (positions[0].coeff != 0) {
    EXPECT_TRUE(e.head.vars == positions[0].vars);
  }
  for (uint64_t p = 1; p < n; ++p) {
    ASSERT_EQ(e.terms[p - 1].coeff, positions[p].coeff) << "position " << p;
    ASSERT_TRUE(e.terms[p - 1].vars == positions[p].vars) << "position " << p;
  }
}

// The same terms in the same order, and the same constant.
inline void expect_same_terms(const ExprImpl& a, const ExprImpl& b) {
  ASSERT_EQ(a.constant, b.constant);
  ASSERT_EQ(a.term_count(), b.term_count());
  for (uint64_t i = 0; i < a.term_count(); ++i) {
    ASSERT_EQ(a.term_at(i).coeff, b.term_at(i).coeff) << "term " << i;
    ASSERT_TRUE(a.term_at(i).vars == b.term_at(i).vars) << "term " << i;
  }
}

// An abi_bigint record owning its limbs.
struct Big {
  abi_bigint r{0, 0, nullptr};
  Big() = default;
  explicit Big(const coeff_t& v) : r(to_abi_bigint(v)) {}
  ~Big() { std::free(r.limbs); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  coeff_t value() const { return coeff_t(from_abi_bigint(&r)); }
};

// An array of abi_bigint records owning their limbs, as the C functions take
// arrays of coefficients.
struct BigArray {
  std::vector<abi_bigint> r;
  BigArray() = default;
  explicit BigArray(std::initializer_list<coeff_t> values) {
    for (const coeff_t& v : values) push_back(v);
  }
  explicit BigArray(uint64_t n) : r(n, abi_bigint{0, 0, nullptr}) {}
  ~BigArray() {
    for (abi_bigint& b : r) std::free(b.limbs);
  }
  BigArray(const BigArray&) = delete;
  BigArray& operator=(const BigArray&) = delete;
  void push_back(const coeff_t& v) { r.push_back(to_abi_bigint(v)); }
  abi_bigint* data() { return r.data(); }
  coeff_t value(uint64_t j) const { return coeff_t(from_abi_bigint(&r[j])); }
};

}  // namespace zelk::test
