// An expression: a constant plus a list of terms. A plain container: adding
// appends, nothing is merged, sorted or removed here.
#pragma once
#include <cstdint>
#include <new>

#include "term.hpp"

namespace zelk {

struct ExprImpl {
  energy_t constant{};
  TermImpl head;  // counts as a term only while its coefficient is non-zero
  uint64_t capacity = 0;
  uint64_t count = 0;
  TermImpl* terms = nullptr;  // malloc-allocated; slots [0, count) constructed
  int32_t attr = -1;          // -1 plain, n integer variable, n | bit 31 penalty body

  ExprImpl() noexcept = default;
  explicit ExprImpl(vindex_t x) : head(coeff_t(1), VarArray(x)) {}
  explicit ExprImpl(const TermImpl& t) : head(t) {}
  ExprImpl(const ExprImpl& other);
  ExprImpl(ExprImpl&& other) noexcept;
  ExprImpl& operator=(const ExprImpl& other);
  ExprImpl& operator=(ExprImpl&& other) noexcept;
  ~ExprImpl() { release_terms(); }

  bool head_empty() const noexcept { return head.coeff == 0; }
  uint64_t term_count() const noexcept { return count + (head_empty() ? 0 : 1); }
  // Term i: the head first when it is non-empty, then the array in slot order.
  TermImpl& term_at(uint64_t i) noexcept {
    if (head_empty()) return terms[i];
    return i == 0 ? head : terms[i - 1];
  }
  const TermImpl& term_at(uint64_t i) const noexcept {
    return const_cast<ExprImpl*>(this)->term_at(i);
  }
  // Calls f on every term in numbering order.
  template <class F>
  void for_each_term(F&& f) const {
    if (!head_empty()) f(head);
    for (uint64_t i = 0; i < count; ++i) f(terms[i]);
  }

  // Reallocates the term array to exactly n slots (n >= count).
  void reserve_terms(uint64_t n);
  // Makes room for n array terms in all, growing at least to twice the
  // capacity, so that a run of appends costs amortised constant time per term.
  void ensure_capacity(uint64_t n) {
    if (n > capacity) reserve_terms(n > 2 * capacity ? n : 2 * capacity);
  }

  void iadd_term(const TermImpl& t) { iadd_term_move(TermImpl(t)); }
  void iadd_term_move(TermImpl&& t);
  void iadd_var(vindex_t x) { iadd_term_move(TermImpl(coeff_t(1), VarArray(x))); }
  void isub_var(vindex_t x) { iadd_term_move(TermImpl(coeff_t(-1), VarArray(x))); }
  void isub_term(const TermImpl& t);
  void iadd_expr(const ExprImpl& b);
  void isub_expr(const ExprImpl& b);

  // Products (new, plain expressions sized once to their final term count;
  // literal lists are concatenated, left operand first, nothing is merged).
  ExprImpl mul(const ExprImpl& b) const;
  ExprImpl mul_term(const TermImpl& t) const;
  ExprImpl mul_var(vindex_t x) const;
  ExprImpl sqr() const;
  // Scaling in place by an energy-width factor (coefficients take its low
  // bits); idiv_int must divide exactly and divides coefficients at the
  // energy width.
  void imul_int(const energy_t& k);
  void idiv_int(const energy_t& k);
  void negate();

  // Writes t at position i of a presized expression: 0 is the head, i >= 1
  // constructs raw array slot i - 1. Distinct positions may be written from
  // several threads at once.
  void set_term_move(uint64_t i, TermImpl&& t) {
    if (i == 0) {
      head = std::move(t);
    } else {
      ::new (static_cast<void*>(terms + (i - 1))) TermImpl(std::move(t));
    }
  }

 private:
  void release_terms() noexcept;
  void grow_for_one();
};

}  // namespace zelk
