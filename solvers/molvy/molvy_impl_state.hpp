// Incremental search state of the IBA and move workers: one assignment, its
// energy and the exact flip delta of every variable, with the improving and
// the worsening variables in two indexed min-heaps, and a short tabu list.
#pragma once
#include <cassert>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "molvy_impl.hpp"

namespace zelk::molvy {

template <class C, class E>
class SolDeltaImpl {
 public:
  using Solver = MolvyImpl<C, E>;
  static constexpr uint32_t kStopCheckStride = 1u << 20;

  SolDeltaImpl(const typename Solver::Model& m, Solver* solver)
      : model(&m), owner(solver), var_count_(m.var_count_), word_count_((var_count_ + 63) / 64),
        bits(word_count_, 0), energy(m.energy_all_zero_), delta(var_count_), neg_heap(var_count_),
        pos_heap(var_count_), kl_heap(var_count_), change(var_count_, E(0)),
        tenure(var_count_ > 13 ? 7 : var_count_ / 2), best_holder(solver->options->best_holder),
        slice_holder(solver->options->slice_holder) {
    for (uint32_t v = 0; v < var_count_; ++v) delta[v] = E(m.linear_[v]);
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (v % kStopCheckStride == 0 && construction_stopped()) return;
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
        if (Solver::Model::negated(m.quad_neighbor_[k])) delta[v] += E(m.quad_coeff_[k]);
      }
    }
    if (m.hi_degree_count_ != 0 && m.has_negated_hi_) {
      for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
        const uint32_t d = k + 3;
        const uint64_t* off = m.hi_offset_by_degree_[k];
        const uint16_t* pos = m.hi_position_by_degree_[k];
        const uint32_t* term = m.hi_term_by_degree_[k];
        const uint16_t* negs = m.hi_negated_count_by_degree_[k];
        for (uint32_t v = 0; v < var_count_; ++v) {
          if (v % kStopCheckStride == 0 && construction_stopped()) return;
          for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
            const uint32_t t = term[e];
            const bool neg = (pos[e] & 0x8000u) != 0;
            if (neg && negs[t] == d) delta[v] -= E(m.term_coeff(d, t));
            if (!neg && negs[t] == d - 1) delta[v] += E(m.term_coeff(d, t));
          }
        }
      }
    }
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (v % kStopCheckStride == 0 && construction_stopped()) return;
      if (delta[v] < 0) neg_heap.append_unordered(v, delta[v]);
      if (delta[v] > 0) pos_heap.append_unordered(v, delta[v]);
    }
    neg_heap.heapify();
    pos_heap.heapify();
  }

  bool literal_value(uint32_t literal) const { return delta_model_detail::literal_true(bits.data(), literal); }

  // Flips one variable; with `collect`, returns the other variables whose
  // deltas changed.
  std::vector<uint32_t> flip_with_updated_vars(uint32_t index, bool collect) {
    assert(index < var_count_ && "index < var_count_");
    std::vector<uint32_t> updated;
    if (collect) updated.reserve(16);
    const bool was_one = bit_of(bits.data(), index);
    changed.clear();
    auto touch = [&](uint32_t u) {
      if (change[u] == 0) changed.push_back(u);
    };
    const typename Solver::Model& m = *model;
    for (uint64_t k = m.quad_offset_[index]; k < m.quad_offset_[index + 1]; ++k) {
      const uint32_t lit = m.quad_neighbor_[k];
      const uint32_t u = Solver::Model::var_of(lit);
      touch(u);
      // s x c x (1 - 2L): the partner's delta moves against its literal.
      const bool positive = was_one == literal_value(lit);
      if (positive) {
        change[u] += E(m.quad_coeff_[k]);
      } else {
        change[u] -= E(m.quad_coeff_[k]);
      }
    }
    if (m.hi_degree_count_ != 0) {
      delta_model_detail::for_each_hi_occurrence(m, index, [&](uint32_t d, uint32_t t, uint32_t p, bool neg) {
        const uint32_t* lits = m.term_literals(d, t);
        uint32_t ones = 0, zero_at = 0;
        for (uint32_t j = 0; j < d; ++j) {
          if (j == p) continue;
          if (literal_value(lits[j])) {
            ++ones;
          } else {
            zero_at = j;
          }
        }
        if (ones + 2 < d) return;
        // s x sigma: +1 when the flipped literal turns on.
        const bool turns_on = was_one == neg;
        const E c = E(m.term_coeff(d, t));
        if (ones == d - 2) {
          const uint32_t u = Solver::Model::var_of(lits[zero_at]);
          touch(u);
          if (turns_on) {
            change[u] += c;
          } else {
            change[u] -= c;
          }
        } else {
          for (uint32_t j = 0; j < d; ++j) {
            if (j == p) continue;
            const uint32_t u = Solver::Model::var_of(lits[j]);
            touch(u);
            if (turns_on) {
              change[u] -= c;
            } else {
              change[u] += c;
            }
          }
        }
      });
    }
    energy += delta[index];
    toggle_bit(bits.data(), index);
    for (uint32_t u : changed) {
      if (change[u] == 0) continue;
      assert(u != index && "i != index");
      if (collect) updated.push_back(u);
      unheap(u);
      delta[u] += change[u];
      change[u] = 0;
      enheap(u);
    }
    unheap(index);
    delta[index] = -delta[index];
    enheap(index);
    push_tabu(index);
    ++flip_count;
    return updated;
  }

  // Walks to `target` by flipping the differing variables, most improving first.
  void move_to(const uint64_t* target) {
    MolvyMinHeap<E> walk(var_count_);
    for (uint32_t v = 0; v < var_count_; ++v) {
      if (stop_now()) return;
      if (bit_of(bits.data(), v) != bit_of(target, v)) walk.insert(v, delta[v]);
    }
    while (!walk.empty()) {
      if (stop_now()) return;
      const uint32_t v = walk.pop_first();
      for (uint32_t u : flip_with_updated_vars(v, true)) {
        if (walk.contains(u)) {
          walk.erase(u);
          walk.insert(u, delta[u]);
        }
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
    if (!slice_holder->set_if_better(energy, bits.data()).first) return;
    owner->offer_best(energy, bits.data(), true);
    if (!neg_heap.empty()) {
      const auto& [d, v] = neg_heap.top();
      const E candidate = energy + d;
      if (candidate < best_holder->current_energy()) {
        Bits neighbour = bits;
        toggle_bit(neighbour.data(), v);
        owner->offer_best(candidate, neighbour.data(), true);
      }
    }
    owner->options->best_sols->insert(energy, bits.data(), best_holder->current_tts());
  }

  // Jumps to the all-one assignment using the model's deltas there.
  void set_all_ones() {
    neg_heap.clear();
    pos_heap.clear();
    for (uint32_t v = 0; v < var_count_; ++v) {
      bits[v >> 6] |= uint64_t{1} << (v & 63);
      delta[v] = model->coeff_sum_[v];
      enheap(v);
    }
    energy = model->energy_all_one_;
  }

  bool in_tabu(uint32_t v) const { return tabu_set.count(v) != 0; }

  bool stop_now() const { return owner->should_stop(); }

  const typename Solver::Model* model;
  Solver* owner;
  uint32_t var_count_;
  uint32_t word_count_;
  Bits bits;
  E energy;
  std::vector<E> delta;
  MolvyMinHeap<E> neg_heap, pos_heap, kl_heap;
  std::vector<E> change;
  std::vector<uint32_t> changed;
  std::vector<uint32_t> kl_flips;
  uint32_t tenure;
  std::unordered_set<uint32_t> tabu_set;
  std::deque<uint32_t> tabu_queue;
  std::shared_ptr<MolvySolHolder<E>> best_holder, slice_holder;
  uint64_t flip_count = 0;
  bool aborted = false;

 private:
  bool construction_stopped() {
    aborted = owner->should_stop();
    return aborted;
  }
  void unheap(uint32_t u) {
    if (delta[u] < 0) {
      neg_heap.erase(u);
    } else if (delta[u] > 0) {
      pos_heap.erase(u);
    }
  }
  void enheap(uint32_t u) {
    if (delta[u] < 0) {
      neg_heap.insert(u, delta[u]);
    } else if (delta[u] > 0) {
      pos_heap.insert(u, delta[u]);
    }
  }
  void push_tabu(uint32_t v) {
    if (tenure == 0) return;
    if (tabu_set.count(v)) tabu_queue.erase(std::find(tabu_queue.begin(), tabu_queue.end(), v));
    if (tabu_queue.size() >= tenure) {
      tabu_set.erase(tabu_queue.front());
      tabu_queue.pop_front();
    }
    tabu_set.insert(v);
    tabu_queue.push_back(v);
  }
};

}  // namespace zelk::molvy
