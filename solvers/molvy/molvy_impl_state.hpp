// Incremental search state of the IBA and move workers: one assignment, its
// energy and the exact flip delta of every variable, with the improving and
// the worsening variables in two indexed min-heaps, and a short tabu list.
#pragma once
#include <cassert>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "delta_state.hpp"
#include "molvy_impl.hpp"

namespace zelk::molvy {

template <class C, class E>
class SolDeltaImpl {
 public:
  using Solver = MolvyImpl<C, E>;
  using Model = typename Solver::Model;
  static constexpr uint32_t kStopCheckStride = 1u << 20;

  SolDeltaImpl(const Model& m, Solver* solver)
      : model(&m), owner(solver), var_count_(m.var_count_), word_count_((var_count_ + 63) / 64),
        neg_heap(var_count_), pos_heap(var_count_), kl_heap(var_count_),
        tenure(var_count_ > 13 ? 7 : var_count_ / 2), tabu_flag(var_count_, 0), best_holder(solver->options->best_holder),
        slice_holder(solver->options->slice_holder) {
    // Deltas of the all-zero assignment, checking the stop condition now and
    // then so that a huge model does not hold up a slice that is over.
    std::vector<E> zero(var_count_);
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (v % kStopCheckStride == 0 && construction_stopped()) return;
      zero[v] = zero_delta_at(m, v);
    }
    state.emplace(m, zero.data());
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (v % kStopCheckStride == 0 && construction_stopped()) return;
      if (zero[v] < 0) neg_heap.append_unordered(v, zero[v]);
      if (zero[v] > 0) pos_heap.append_unordered(v, zero[v]);
    }
    neg_heap.heapify();
    pos_heap.heapify();
  }

  const uint64_t* bits() const { return state->bits_.data(); }
  const E& energy() const { return state->energy_; }
  const E& delta(uint32_t v) const { return state->delta_[v]; }
  uint64_t flip_count() const { return state->flip_count_; }

  // Flips one variable; with `collect`, returns the other variables whose
  // deltas changed.
  std::vector<uint32_t> flip_with_updated_vars(uint32_t index, bool collect) {
    assert(index < var_count_ && "index < var_count_");
    std::vector<uint32_t> updated;
    if (collect) updated.reserve(16);
    state->flip(index, [&](uint32_t u, int old_sign) {
      const E& d = state->delta_[u];
      const int new_sign = d < 0 ? -1 : (d > 0 ? 1 : 0);
      if (old_sign == new_sign && old_sign != 0) {
        (old_sign < 0 ? neg_heap : pos_heap).update(u, d);
      } else {
        if (old_sign < 0) neg_heap.erase(u);
        if (old_sign > 0) pos_heap.erase(u);
        enheap(u);
      }
      if (collect && u != index) updated.push_back(u);
    });
    push_tabu(index);
    return updated;
  }

  // Walks to `target` by flipping the differing variables, most improving first.
  void move_to(const uint64_t* target) {
    MolvyMinHeap<E> walk(var_count_);
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (stop_now()) return;
      if (bit_of(bits(), v) != bit_of(target, v)) walk.insert(v, delta(v));
    }
    while (!walk.empty()) {
      if (stop_now()) return;
      const uint32_t v = walk.pop_first();
      for (uint32_t u : flip_with_updated_vars(v, true)) {
        if (walk.contains(u)) walk.update(u, delta(u));
      }
      record_move();
    }
  }

  // Flips improving variables until none is left.
  void greedy() {
    const uint32_t mode = thread_rng_below(3);
    while (!neg_heap.empty()) {
      if (stop_now()) return;
      const bool take_first = mode == 0 || (mode == 2 && thread_rng_below(2) == 0);
      const uint32_t v = take_first ? neg_heap.first() : neg_heap.select_at_random();
      flip_with_updated_vars(v, false);
      record_move();
    }
  }

  // After a flip: offer the state to the slice and best holders, try its best
  // improving neighbour on the best holder, and put it into the result list.
  void record_move() {
    const E& energy = state->energy_;
    if (!(energy < slice_holder->energy())) return;
    if (!slice_holder->set_if_better(energy, bits()).first) return;
    owner->offer_best(energy, bits(), true);
    if (!neg_heap.empty()) {
      const auto& [d, v] = neg_heap.top();
      const E candidate = energy + d;
      if (candidate < best_holder->current_energy()) {
        Bits neighbour(bits(), bits() + word_count_);
        toggle_bit(neighbour.data(), v);
        owner->offer_best(candidate, neighbour.data(), true);
      }
    }
    owner->options->best_sols->insert(energy, bits(), best_holder->current_tts());
  }

  // Jumps to the all-one assignment using the model's deltas there; no
  // flip is counted or recorded.
  void set_all_ones() {
    neg_heap.clear();
    pos_heap.clear();
    state->set_all_one();
    for (uint32_t v = 0; v < var_count_; ++v) enheap(v);
  }

  bool in_tabu(uint32_t v) const { return tabu_flag[v] != 0; }

  bool stop_now() const { return owner->should_stop(); }

  const Model* model;
  Solver* owner;
  uint32_t var_count_;
  uint32_t word_count_;
  std::optional<DeltaState<C, E>> state;
  MolvyMinHeap<E> neg_heap, pos_heap, kl_heap;
  std::vector<uint32_t> kl_flips;
  uint32_t tenure;
  // One flag per variable: set exactly for the variables in tabu_queue.
  std::vector<uint8_t> tabu_flag;
  std::deque<uint32_t> tabu_queue;
  std::shared_ptr<MolvySolHolder<E>> best_holder, slice_holder;
  bool aborted = false;

 private:
  bool construction_stopped() {
    aborted = owner->should_stop();
    return aborted;
  }
  void enheap(uint32_t u) {
    const E& d = state->delta_[u];
    if (d < 0) {
      neg_heap.insert(u, d);
    } else if (d > 0) {
      pos_heap.insert(u, d);
    }
  }
  void push_tabu(uint32_t v) {
    if (tenure == 0) return;
    if (tabu_flag[v]) tabu_queue.erase(std::find(tabu_queue.begin(), tabu_queue.end(), v));
    if (tabu_queue.size() >= tenure) {
      tabu_flag[tabu_queue.front()] = 0;
      tabu_queue.pop_front();
    }
    tabu_flag[v] = 1;
    tabu_queue.push_back(v);
  }
};

}  // namespace zelk::molvy
