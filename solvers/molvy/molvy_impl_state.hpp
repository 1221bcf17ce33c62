// Incremental search state of the IBA and move workers: the shared search
// state (one assignment, its energy and the exact flip delta of every
// variable, the improving and the worsening variables, a short tabu list)
// with this solver's recording step after each flip and its stop test.
#pragma once
#include <cassert>
#include <memory>
#include <vector>

#include "molvy_impl.hpp"
#include "search_flip_state.hpp"

namespace zelk::molvy {

template <class C, class E>
class SolDeltaImpl : public search::FlipState<SolDeltaImpl<C, E>, C, E> {
  using Base = search::FlipState<SolDeltaImpl<C, E>, C, E>;

 public:
  using Solver = MolvyImpl<C, E>;
  using Model = typename Solver::Model;
  static constexpr uint32_t kStopCheckStride = 1u << 20;

  // The all-zero assignment. A stop that already holds leaves the state
  // aborted: it must not be searched.
  SolDeltaImpl(const Model& m, Solver* solver)
      : Base(m, solver->zero_deltas().data(), solver->key_plan()),
        model(&m),
        owner(solver),
        var_count_(m.var_count_),
        word_count_((m.var_count_ + 63) / 64),
        tenure(this->recent_.tenure()),
        best_holder(solver->options->best_holder),
        slice_holder(solver->options->slice_holder) {
    aborted = owner->should_stop_now();
  }

  const uint64_t* bits() const { return Base::bits(); }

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

  // After a flip: offer the state to the slice and best holders, try its best
  // improving neighbour on the best holder, and put it into the result list.
  void record_move() {
    const E& energy = this->energy();
    if (!(energy < slice_holder->energy())) return;
    if (!slice_holder->set_if_better(energy, bits()).first) return;
    owner->offer_best(energy, bits(), true);
    if (this->sel_.negative_count() != 0) {
      const uint32_t v = this->sel_.first_negative();
      const E candidate = energy + this->delta(v);
      if (candidate < best_holder->current_energy()) {
        neighbour_.assign(bits(), bits() + word_count_);
        toggle_bit(neighbour_.data(), v);
        owner->offer_best(candidate, neighbour_.data(), true);
      }
    }
    owner->options->best_sols->insert(energy, bits(), best_holder->current_tts());
  }
  void record_flip() { record_move(); }

  // Jumps to the all-one assignment using the model's deltas there; no flip
  // is counted or recorded.
  void set_all_ones() { this->set_all_one(); }

  bool in_tabu(uint32_t v) const { return this->is_tabu(v); }
  // The stop test in full on every few calls only (a flip costs less than
  // reading the clock); stop_test_now tests in full at once.
  bool stop_now() {
    return poll_([this] { return owner->should_stop_now(); });
  }
  bool stop_test_now() {
    return poll_.now([this] { return owner->should_stop_now(); });
  }
  bool poll_stop() { return stop_now(); }
  [[noreturn]] void walk_failed() { molvy_fatal("SolDeltaImpl::pos_min: Unexpected error"); }

  const Model* model;
  Solver* owner;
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
  std::shared_ptr<MolvySolHolder<E>> best_holder, slice_holder;
  bool aborted = false;

 private:
  search::StopPoll poll_;
  Bits neighbour_;
};

}  // namespace zelk::molvy
