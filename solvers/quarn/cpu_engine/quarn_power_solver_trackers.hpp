// Where the findings of the search threads meet: the best-solution tracker
// (best, time to solution, a small top-k list, strictly improving
// notifications), the search's result list and the rings of sample
// assignments that workers restart from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "plugin_energy_io.hpp"
#include "quarn_power_solver_util.hpp"
#include "search_best_holder.hpp"
#include "search_sample_pool.hpp"
#include "search_solution_list.hpp"
#include "zelk/plugin_abi.h"

namespace zelk::quarn {

// The best of a search or of one time slice, with a top-k list of 10 (a
// slice's tracker, whose list nobody reads, is made without one).
template <class E>
class BestSolTracker : public search::BestHolder<E> {
 public:
  using Entry = typename search::BestHolder<E>::Entry;
  BestSolTracker(uint32_t n, const E& initial, double start_time, uint32_t topk_capacity = 10)
      : search::BestHolder<E>(n, initial, start_time, topk_capacity) {}
};

// A result list as the exported list functions see it, whatever the engine's
// energy type.
class PowerSolList {
 public:
  virtual ~PowerSolList() = default;
  virtual std::size_t count() const = 0;
  // Entry i into a solution record of n variables; std::out_of_range when
  // i is not below the count.
  virtual void get(std::size_t i, QuarnSolOut* out, uint32_t n) const = 0;
};

// Known solutions are recognised by their hash alone; a full best-energy
// list lets a new solution of its energy replace the last entry.
template <class E>
class PowerBestSols : public PowerSolList, public search::SolutionList<E> {
 public:
  using Entry = typename search::SolutionList<E>::Entry;
  static constexpr uint64_t kUnbounded = search::SolutionList<E>::kUnbounded;

  PowerBestSols(uint64_t capacity, uint32_t mode, uint32_t word_count)
      : search::SolutionList<E>(word_count, capacity, mode == 1, search::ListRules{false, false}, kReserve) {}

  std::size_t count() const override { return search::SolutionList<E>::count(); }
  void get(std::size_t i, QuarnSolOut* out, uint32_t n) const override;

 private:
  // Room made at once; a larger list grows as it fills.
  static constexpr uint64_t kReserve = 1024;
};

template <class E>
void PowerBestSols<E>::get(std::size_t i, QuarnSolOut* out, uint32_t n) const {
  const Entry e = this->at(i);
  plugin::store_plugin_energy(&out->energy, e.energy);
  out->tts = e.tts;
  const uint32_t words = (n + 63) / 64;
  if (words > 0) std::memcpy(out->bits, e.bits.data(), std::min<std::size_t>(words, e.bits.size()) * sizeof(uint64_t));
}

using PowerSAPool = search::SamplePool;

}  // namespace zelk::quarn
