// The working assignment of one CPU search thread of the bulk search: the
// shared worker state under this engine's recording rules (a best-updated
// event at most once per 100 flips of a worker, a best taken inside that
// window delivered once it has passed; the result list gets each state that
// betters the slice with its own time, and the improving neighbour that
// becomes the best).
#pragma once
#include <cstdint>
#include <vector>

#include "quarn_callback.hpp"
#include "quarn_power_solver_trackers.hpp"
#include "search_worker_state.hpp"

namespace zelk::quarn {

inline constexpr uint32_t vindex_limit = search::kNotInHeap;

// Everything a worker's state needs to know about its search.
template <class E>
using FlatSolSettings = search::RecordSettings<E>;

inline constexpr search::RecordRules kBulkRecordRules{100, true, search::ListFeed::own_time,
                                                      "walk choice: no variable"};

template <class C, class E>
class FlatSolDelta : public search::WorkerState<C, E> {
  using Base = search::WorkerState<C, E>;

 public:
  using Model = BasicDeltaModel<C, E>;

  FlatSolDelta(const Model& m, const FlatSolSettings<E>& settings, const E* zero_deltas, const search::KeyPlan& plan)
      : Base(m, bulk(settings), zero_deltas, plan) {}
  FlatSolDelta(const Model& m, const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas)
      : FlatSolDelta(m, settings, zero_deltas.data(), search::plan_for(m)) {}

  bool reset(const FlatSolSettings<E>& settings, const E* zero_deltas) {
    return Base::reset(bulk(settings), zero_deltas);
  }

  // The structures the engine's description names.
  search::SignView<E, -1> neg_heap() { return {this->sel_, this->st_.delta_.data()}; }
  search::SignView<E, 1> pos_heap() { return {this->sel_, this->st_.delta_.data()}; }
  std::vector<uint32_t> tabu_list() const { return {this->recent_.begin(), this->recent_.end()}; }

  using Base::flip;
  // Flips v; with `changed` lists the variables (not v) whose delta changed.
  void flip(uint32_t v, std::vector<uint32_t>* changed) {
    if (changed) {
      Base::flip(v, *changed);
    } else {
      Base::flip(v);
    }
  }
  // The report after a flip.
  void set_if_better() { this->record_flip(); }
  // exact: test in full now (otherwise on every few calls only).
  bool should_stop(bool exact = false) { return exact ? this->stop_test_now() : this->poll_stop(); }

  void move_to_bitarray(const uint64_t* target) { this->move_to(target); }
  using Base::move_to;
  void move_to(const BestSolTracker<E>& tracker) {
    tracker.copy_bits(restart_bits_);
    Base::move_to(restart_bits_.data());
  }

 private:
  static FlatSolSettings<E> bulk(FlatSolSettings<E> s) {
    s.rules = kBulkRecordRules;
    return s;
  }
  std::vector<uint64_t> restart_bits_;
};

}  // namespace zelk::quarn
