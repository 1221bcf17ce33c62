// The objects the workers of one search share, under the heuristic solver's
// names: solution holders (the best of the search, the best of the current
// time slice), the result list and the sample pools. They are the shared
// search layer's records with this solver's rules.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "molvy_impl_types.hpp"
#include "search_best_holder.hpp"
#include "search_sample_pool.hpp"
#include "search_solution_list.hpp"

namespace zelk::molvy {

// A holder keeps no top-k list; its times to solution count from its making.
template <class E>
class MolvySolHolder : public search::BestHolder<E> {
 public:
  MolvySolHolder(uint32_t n, const E& e) : search::BestHolder<E>(n, e, molvy_elapsed(), 0) {}
  MolvySolHolder(uint32_t n, const E& e, const Bits& bits) : MolvySolHolder(n, e) { this->seed_bits(bits.data()); }

  E current_energy() const { return this->energy(); }
  double current_tts() const { return this->best_tts(); }
  // Replaces the holder only on a strictly lower energy, so the first
  // solution at an energy keeps its time.
  std::pair<bool, double> set_if_better(const E& e, const uint64_t* b) {
    const auto tts = search::BestHolder<E>::set_if_better(e, b);
    return {tts.has_value(), tts.value_or(0.0)};
  }
  // The same, with the time to solution when taken; with a notification,
  // called for each new best in strictly decreasing energy order.
  std::optional<double> offer(const E& e, const uint64_t* b) { return search::BestHolder<E>::set_if_better(e, b); }
  template <class Notify>
  std::optional<double> offer(const E& e, const uint64_t* b, Notify&& notify) {
    return search::BestHolder<E>::set_if_better(e, b, std::forward<Notify>(notify));
  }
};

// Known solutions are recognised by their bits; a full best-energy list
// keeps the solutions it has. Capacity 0: no limit in best-energy mode, no
// list in top-k mode.
template <class E>
class MolvyBestSols : public search::SolutionList<E> {
 public:
  MolvyBestSols(uint32_t word_count, uint64_t capacity, bool best_energy_mode)
      : search::SolutionList<E>(word_count, capacity == 0 ? search::SolutionList<E>::kUnbounded : capacity,
                                best_energy_mode, search::ListRules{true, true}),
        kept_(best_energy_mode || capacity != 0) {}

  void insert(const E& e, const uint64_t* bits, double t) {
    if (kept_) search::SolutionList<E>::insert(e, bits, t);
  }
  bool keeps_solutions() const { return kept_; }

 private:
  const bool kept_;
};

using MolvySAPool = search::SamplePool;

}  // namespace zelk::molvy
