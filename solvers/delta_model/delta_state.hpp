// A working assignment over a DeltaModel with the exact flip delta of every
// variable, kept up to date by each flip touching only the terms of the
// flipped variable. One per search thread; nothing in it is shared.
//
// flip(v, on_change) reports every variable whose delta changed as
// on_change(u, old sign of its delta), the flipped variable last, so callers
// can keep heaps or buckets of the deltas in step.
#pragma once
#include <cstdint>
#include <vector>

#include "delta_model.hpp"

namespace zelk {

template <class C, class E>
class DeltaState {
 public:
  using Model = BasicDeltaModel<C, E>;

  // The all-zero assignment; zero_deltas holds its n flip deltas (computed
  // here when null).
  explicit DeltaState(const Model& m, const E* zero_deltas = nullptr)
      : model_(&m),
        var_count_(m.var_count_),
        word_count_((m.var_count_ + 63) / 64),
        bits_(word_count_, 0),
        energy_(m.energy_all_zero_),
        delta_(m.var_count_),
        pending_(m.var_count_, E(0)) {
    for (uint32_t v = 0; v < var_count_; ++v) delta_[v] = zero_deltas ? zero_deltas[v] : zero_delta_at(m, v);
    touched_.reserve(64);
    // Without higher degrees and with every neighbour once per row (merged
    // terms), each change of a flip reaches a distinct variable and can be
    // applied at once instead of being collected first.
    direct_ = m.hi_degree_count_ == 0;
    std::vector<uint32_t> seen(direct_ ? var_count_ : 0, 0xFFFFFFFFu);
    for (uint32_t v = 0; v < var_count_ && direct_; ++v) {
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1] && direct_; ++k) {
        const uint32_t u = m.quad_neighbor_[k] & 0x7FFFFFFFu;
        direct_ = seen[u] != v && u != v;
        seen[u] = v;
      }
    }
  }

  // Moves to the all-one assignment (padding bits stay clear).
  void set_all_one() {
    for (auto& w : bits_) w = ~uint64_t(0);
    if (var_count_ % 64 != 0) bits_.back() = (uint64_t(1) << (var_count_ % 64)) - 1;
    for (uint32_t v = 0; v < var_count_; ++v) delta_[v] = model_->coeff_sum_[v];
    energy_ = model_->energy_all_one_;
  }

  bool bit(uint32_t v) const { return delta_model_detail::bit_at(bits_.data(), v); }

  template <class OnChange>
  void flip(uint32_t v, OnChange&& on_change) {
    using namespace delta_model_detail;
    const Model& m = *model_;
    const uint64_t* bits = bits_.data();
    const bool was = bit(v);
    if (direct_) {
      flip_direct(v, was, on_change);
      return;
    }
    touched_.clear();
    auto add = [&](uint32_t u, const auto& amount, bool plus) {
      E& p = pending_[u];
      if (is_zero(p)) touched_.push_back(u);
      if (plus) {
        p += amount;
      } else {
        p -= amount;
      }
    };
    // Quadratic rows: the neighbour's delta moves by +-q.
    const uint32_t* nb = m.quad_neighbor_.data();
    const C* q = m.quad_coeff_.data();
    const uint64_t row_end = m.quad_offset_[v + 1];
    for (uint64_t k = m.quad_offset_[v]; k < row_end; ++k) {
      const uint32_t b = nb[k];
      add(b & 0x7FFFFFFFu, q[k], literal_true(bits, b) == was);
    }
    // Higher degrees.
    if (m.hi_degree_count_ != 0) {
      for_each_hi_occurrence(m, v, [&](uint32_t d, uint32_t t, uint32_t p, bool neg) {
        const uint32_t* lits = m.term_literals(d, t);
        const C& c = m.term_coeff(d, t);
        uint32_t on = 0, first_off = 0xFFFFFFFFu;
        for (uint32_t j = 0; j < d; ++j) {
          if (j == p) continue;
          if (literal_true(bits, lits[j])) {
            ++on;
          } else if (first_off == 0xFFFFFFFFu) {
            first_off = j;
          }
        }
        // The occurrence of v becomes true (+1) or false (-1).
        const bool rises = neg == was;
        if (on == d - 1) {
          for (uint32_t j = 0; j < d; ++j) {
            if (j != p) add(lits[j] & 0x7FFFFFFFu, c, !rises);
          }
        } else if (on + 2 == d) {
          add(lits[first_off] & 0x7FFFFFFFu, c, rises);
        }
      });
    }
    energy_ += delta_[v];
    bits_[v >> 6] ^= uint64_t(1) << (v & 63);
    for (const uint32_t u : touched_) {
      E& p = pending_[u];
      if (is_zero(p)) continue;
      const int old_sign = sign_of(delta_[u]);
      delta_[u] += p;
      p = E(0);
      on_change(u, old_sign);
    }
    if (!is_zero(delta_[v])) {
      const int old_sign = sign_of(delta_[v]);
      delta_[v] = -delta_[v];
      on_change(v, old_sign);
    }
    ++flip_count_;
  }

  void flip(uint32_t v) {
    flip(v, [](uint32_t, int) {});
  }

  // Quadratic models with distinct neighbours: every change applied at once.
  template <class OnChange>
  void flip_direct(uint32_t v, bool was, OnChange& on_change) {
    using namespace delta_model_detail;
    const Model& m = *model_;
    const uint64_t* bits = bits_.data();
    const uint32_t* nb = m.quad_neighbor_.data();
    const C* q = m.quad_coeff_.data();
    energy_ += delta_[v];
    const uint64_t row_end = m.quad_offset_[v + 1];
    for (uint64_t k = m.quad_offset_[v]; k < row_end; ++k) {
      const uint32_t b = nb[k];
      const uint32_t u = b & 0x7FFFFFFFu;
      if (is_zero(q[k])) continue;
      E& d = delta_[u];
      const int old_sign = sign_of(d);
      if (literal_true(bits, b) == was) {
        d += q[k];
      } else {
        d -= q[k];
      }
      on_change(u, old_sign);
    }
    bits_[v >> 6] ^= uint64_t(1) << (v & 63);
    if (!is_zero(delta_[v])) {
      const int old_sign = sign_of(delta_[v]);
      delta_[v] = -delta_[v];
      on_change(v, old_sign);
    }
    ++flip_count_;
  }

  const Model* model_;
  uint32_t var_count_;
  uint32_t word_count_;
  flat_vector<uint64_t> bits_;
  E energy_;
  flat_vector<E> delta_;
  flat_vector<E> pending_;
  std::vector<uint32_t> touched_;
  uint64_t flip_count_ = 0;
  bool direct_ = false;
};

}  // namespace zelk
