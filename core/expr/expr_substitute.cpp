/*
 * Expands a substitution by multiplying out one term at a time and concatenating the results. A
 * term starts as its coefficient, held as a constant, and is multiplied by one factor per literal.
 * Small inputs add up into a single result; large ones fill one partial per thread, and the
 * partials are then joined.
 */
#include "expr_substitute.hpp"

#include <memory>

#include "own_threads.hpp"

namespace zelk {

namespace {

constexpr uint64_t kParallelReplaceAbove = 9'999;

// Appends the terms of every partial to the one with the most terms (the
// first such one on a tie), moving them, and returns it.
ExprImpl merge_partials(std::unique_ptr<ExprImpl[]>& partials, uint32_t count) {
  uint32_t largest = 0;
  for (uint32_t k = 1; k < count; ++k) {
    if (partials[k].term_count() > partials[largest].term_count()) largest = k;
  }
  // Starting from the largest partial moves the fewest terms, but puts its terms first, so the
  // order across partials can differ from the serial path.
  ExprImpl result = std::move(partials[largest]);
  for (uint32_t k = 0; k < count; ++k) {
    if (k == largest) continue;
    ExprImpl& part = partials[k];
    result.constant += part.constant;
    if (!part.head_empty()) result.iadd_term_move(std::move(part.head));
    // Room is reserved first because the loop constructs terms directly in raw storage past count.
    result.ensure_capacity(result.count + part.count);
    for (uint64_t i = 0; i < part.count; ++i) {
      ::new (static_cast<void*>(result.terms + result.count)) TermImpl(std::move(part.terms[i]));
      ++result.count;
    }
  }
  return result;
}

}  // namespace

ReplaceMap make_replace_map(const vindex_t* keys, const ExprImpl* const* values, uint64_t n) {
  ReplaceMap map;
  map.reserve(n);
  for (uint64_t i = 0; i < n; ++i) map.insert_or_assign(keys[i], values[i]);
  return map;
}

ExprImpl replace_term(const ReplaceMap& map, const TermImpl& t) {
  ExprImpl current;
  // With x mapped to y + 1, 3xy runs 3, then 3y + 3, then 3y + 3yy. A zero coefficient yields no
  // terms.
  current.constant = energy_t(t.coeff);
  const uint32_t d = t.degree();
  for (uint32_t i = 0; i < d; ++i) {
    const vindex_t literal = t.vars[i];
    const auto it = map.find(literal);
    current = it != map.end() ? current.mul(*it->second) : current.mul(ExprImpl(literal));
  }
  return current;
}

ExprImpl replace_expr(const ExprImpl& e, const ReplaceMap& map, uint32_t threads) {
  const uint64_t n = e.term_count();
  if (threads <= 1 || n <= kParallelReplaceAbove) {
    ExprImpl result;
    result.constant = e.constant;
    for (uint64_t i = 0; i < n; ++i) result.iadd_expr(replace_term(map, e.term_at(i)));
    return result;
  }
  auto partials = std::make_unique<ExprImpl[]>(threads);
  detail::run_on_own_threads(n, threads, [&](uint32_t k, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) partials[k].iadd_expr(replace_term(map, e.term_at(i)));
  });
  ExprImpl result = merge_partials(partials, threads);
  // Added once here, since the partials hold only constants that came from replaced terms.
  result.constant += e.constant;
  return result;
}

}  // namespace zelk
