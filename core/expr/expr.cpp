#include "expr.hpp"
#include "construct_slots.hpp"
#include "large_pages.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace zelk {

namespace {

TermImpl* alloc_terms(uint64_t n) {
  void* p = checked_malloc(n * sizeof(TermImpl));
  detail::advise_huge_pages(p, n * sizeof(TermImpl));
  return static_cast<TermImpl*>(p);
}

}  // namespace

void ExprImpl::release_terms() noexcept {
  for (uint64_t i = 0; i < count; ++i) terms[i].~TermImpl();
  std::free(terms);
  terms = nullptr;
  count = capacity = 0;
}

ExprImpl::ExprImpl(const ExprImpl& other)
    : constant(other.constant), head(other.head), attr(other.attr) {
  if (other.count == 0) return;
  TermImpl* slots = alloc_terms(other.count);
  try {
    detail::construct_slots(slots, other.count, other.count,
                            [&](uint64_t i) { return TermImpl(other.terms[i]); });
  } catch (...) {
    std::free(slots);
    throw;
  }
  terms = slots;
  capacity = count = other.count;
}

ExprImpl::ExprImpl(ExprImpl&& other) noexcept
    : constant(std::move(other.constant)),
      head(std::move(other.head)),
      capacity(other.capacity),
      count(other.count),
      terms(other.terms),
      attr(other.attr) {
  other.terms = nullptr;
  other.capacity = other.count = 0;
  other.attr = -1;
}

ExprImpl& ExprImpl::operator=(const ExprImpl& other) {
  if (this == &other) return *this;
  for (uint64_t i = 0; i < count; ++i) terms[i].~TermImpl();
  count = 0;
  constant = other.constant;
  head = other.head;
  attr = other.attr;
  if (capacity < other.count) {
    std::free(terms);
    terms = nullptr;
    capacity = 0;
    terms = alloc_terms(other.count);
    capacity = other.count;
  }
  // Slot by slot, counting as we go, so a failed copy leaves a valid expression.
  for (uint64_t i = 0; i < other.count; ++i) {
    ::new (static_cast<void*>(terms + i)) TermImpl(other.terms[i]);
    count = i + 1;
  }
  return *this;
}

ExprImpl& ExprImpl::operator=(ExprImpl&& other) noexcept {
  if (this == &other) return *this;
  release_terms();
  constant = std::move(other.constant);
  head = std::move(other.head);
  capacity = other.capacity;
  count = other.count;
  terms = other.terms;
  attr = other.attr;
  other.terms = nullptr;
  other.capacity = other.count = 0;
  other.attr = -1;
  return *this;
}

void ExprImpl::reserve_terms(uint64_t n) {
  // Terms relocate with their bytes (see TermImpl), so the array is
  // reallocated in place: a large block is remapped rather than copied, and
  // its pages are not touched again.
  if (n > SIZE_MAX / sizeof(TermImpl)) throw std::bad_alloc();
  terms = static_cast<TermImpl*>(checked_realloc(terms, n * sizeof(TermImpl)));
  detail::advise_huge_pages(terms, n * sizeof(TermImpl));
  capacity = n;
}

void ExprImpl::grow_for_one() {
  if (count == capacity) reserve_terms(capacity == 0 ? 4 : capacity * 2);
}

void ExprImpl::iadd_term_move(TermImpl&& t) {
  if (head_empty()) {
    head = std::move(t);
    return;
  }
  grow_for_one();
  ::new (static_cast<void*>(terms + count)) TermImpl(std::move(t));
  ++count;
}

void ExprImpl::isub_term(const TermImpl& t) {
  TermImpl negated(t);
  negated.coeff = -negated.coeff;
  iadd_term_move(std::move(negated));
}

void ExprImpl::iadd_expr(const ExprImpl& b) {
  // b may be this expression: read its sizes as they are now.
  const uint64_t b_count = b.count;
  const bool b_head = !b.head_empty();
  constant += b.constant;
  // One growth step for the head and the array together; b's array is read
  // through b after it, which is this array when b is this expression.
  const bool head_to_array = b_head && !head_empty();
  ensure_capacity(count + b_count + (head_to_array ? 1 : 0));
  if (b_head) iadd_term(b.head);
  for (uint64_t i = 0; i < b_count; ++i) {
    ::new (static_cast<void*>(terms + count)) TermImpl(b.terms[i]);
    ++count;
  }
}

void ExprImpl::isub_expr(const ExprImpl& b) {
  const uint64_t b_count = b.count;
  const bool b_head = !b.head_empty();
  constant -= b.constant;
  if (b_head) isub_term(b.head);
  // Each negated copy is made before it is appended, since appending may move
  // b's array when b is this expression.
  for (uint64_t i = 0; i < b_count; ++i) isub_term(b.terms[i]);
}

}  // namespace zelk
