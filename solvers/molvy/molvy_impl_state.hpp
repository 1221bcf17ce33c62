// Incremental search state of the IBA and move workers: the shared worker
// state (one assignment, its energy and the exact flip delta of every
// variable, the improving and the worsening variables, a short tabu list)
// under this solver's recording rules, with the names of its description.
#pragma once
#include <cassert>
#include <vector>

#include "molvy_impl_types.hpp"
#include "search_worker_state.hpp"

namespace zelk::molvy {

template <class C, class E>
class MolvyImpl;

template <class C, class E>
class SolDeltaImpl : public search::WorkerState<C, E> {
  using Base = search::WorkerState<C, E>;

 public:
  using Model = BasicDeltaModel<C, E>;
  using Solver = MolvyImpl<C, E>;

  // The all-zero assignment of a worker of the solver's current search. A
  // stop that already holds, or one that holds during the set-up of a large
  // model, leaves the state aborted: it must not be searched.
  SolDeltaImpl(const Model& m, Solver* solver)
      : SolDeltaImpl(m, solver->record_settings(), solver->zero_deltas().data(), solver->key_plan()) {
    aborted = !this->ready() || this->stop_test_now();
  }
  // ... of a worker the driver starts.
  SolDeltaImpl(const Model& m, const search::RecordSettings<E>& settings, const E* zero_deltas,
               const search::KeyPlan& plan)
      : Base(m, settings, zero_deltas, plan),
        var_count_(m.var_count_),
        word_count_((m.var_count_ + 63) / 64),
        tenure(this->recent_.tenure()) {}

  // Flips one variable; with `collect`, returns the other variables whose
  // deltas changed.
  std::vector<uint32_t> flip_with_updated_vars(uint32_t index, bool collect) {
    assert(index < var_count_ && "index < var_count_");
    std::vector<uint32_t> updated;
    if (collect) {
      updated.reserve(16);
      this->flip(index, updated);
    } else {
      this->flip(index);
    }
    return updated;
  }

  // After a flip: the state to the slice and best holders, its best
  // improving neighbour to the best holder, and the result list.
  void record_move() { this->record_flip(); }

  // Jumps to the all-one assignment using the model's deltas there; no flip
  // is counted or recorded.
  bool set_all_ones() { return this->set_all_one(); }

  bool in_tabu(uint32_t v) const { return this->is_tabu(v); }
  bool stop_now() { return this->poll_stop(); }

  uint32_t var_count_;
  uint32_t word_count_;
  // The heaps the solver's description names, as views of the state's
  // selection and scratch structures.
  search::SignView<E, -1> neg_heap{this->sel_, this->st_.delta_.data()};
  search::SignView<E, 1> pos_heap{this->sel_, this->st_.delta_.data()};
  struct ScratchView {
    const SolDeltaImpl* state;
    bool empty() const { return state->scratch_empty(); }
  } kl_heap{this};
  const search::RecentFlips& tabu_queue = this->recent_;
  DeltaState<C, E>* state = &this->st_;
  const uint32_t tenure;
  bool aborted = false;
};

}  // namespace zelk::molvy
