/*
 * Gives each partial its own stretch of one term array through running offsets, so the moves are
 * independent and can run on several threads.
 */
#include "partial_merge.hpp"

#include <new>
#include <utility>

#include "own_threads.hpp"

namespace zelk {

namespace {
constexpr uint64_t kParallelMergeMin = 10000;
}

void merge_partials_into(ExprImpl& target, std::vector<ExprImpl>& partials, uint32_t threads) {
  const uint64_t n = partials.size();
  // Term counts 3, 0 and 2 give offsets 0, 3, 3, 5: the last partial fills slots 3 and 4, and the
  // final entry is the total.
  std::vector<uint64_t> offset(n + 1, 0);
  energy_t constant = target.constant;
  for (uint64_t j = 0; j < n; ++j) {
    offset[j + 1] = offset[j] + partials[j].term_count();
    constant += partials[j].constant;
  }
  const uint64_t total = offset[n];
  if (target.capacity < total) target.reserve_terms(total);
  target.constant = std::move(constant);
  TermImpl* slots = target.terms;
  // Term moves cannot fail, so every slot below total is built once joined.
  auto move_partial = [&](uint64_t j) noexcept {
    ExprImpl& p = partials[j];
    uint64_t at = offset[j];
    if (!p.head_empty()) ::new (static_cast<void*>(slots + at++)) TermImpl(std::move(p.head));
    for (uint64_t k = 0; k < p.count; ++k) ::new (static_cast<void*>(slots + at++)) TermImpl(std::move(p.terms[k]));
  };
  const bool parallel = threads >= 2 && n >= 2 && total >= kParallelMergeMin;
  detail::run_on_own_threads(n, parallel ? static_cast<uint32_t>(n) : 1, [&](uint32_t, uint64_t first, uint64_t last) {
    for (uint64_t j = first; j < last; ++j) move_partial(j);
  });
  // Set only after all moves are done, since the slots are raw storage until a term is constructed
  // in them.
  target.count = total;
}

}  // namespace zelk
