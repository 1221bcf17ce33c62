// A working assignment over a DeltaModel with the exact flip delta of every
// variable, kept up to date by each flip touching only the terms of the
// flipped variable. One per search thread; nothing in it is shared.
//
// flip_tracked(v, on_change) reports every variable whose delta changed as
// on_change(u, its old delta), the flipped variable last, so callers can keep
// heaps or buckets of the deltas in step; flip(v, on_change) reports the old
// sign instead.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chunked_pass.hpp"
#include "delta_model.hpp"
#include "lazy_vector.hpp"

namespace zelk {

template <class C, class E>
class DeltaState {
 public:
  using Model = BasicDeltaModel<C, E>;

  // True when the model has no term of degree 3 or more and every quadratic
  // row names each neighbour once and not its own variable (merged terms):
  // each change of a flip then reaches a distinct variable and can be
  // applied at once instead of being collected first.
  static bool direct_updates(const Model& m) {
    if (m.hi_degree_count_ != 0) return false;
    std::vector<uint32_t> seen(m.var_count_, 0xFFFFFFFFu);
    for (uint32_t v = 0; v < m.var_count_; ++v) {
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
        const uint32_t u = m.quad_neighbor_[k] & 0x7FFFFFFFu;
        if (seen[u] == v || u == v) return false;
        seen[u] = v;
      }
    }
    return true;
  }

  // Storage for the model's assignments, at none yet: reset() must complete
  // before the state is used. The per-variable arrays are first written, and
  // their memory first touched, by that reset.
  struct Unprepared {};
  DeltaState(const Model& m, int direct, Unprepared)
      : model_(&m),
        var_count_(m.var_count_),
        word_count_((m.var_count_ + 63) / 64),
        bits_(word_count_, 0),
        energy_(m.energy_all_zero_) {
    touched_.reserve(64);
    direct_ = direct < 0 ? direct_updates(m) : direct == 1;
    // Room for every delta now, so that the array's address stays what its
    // readers keep while reset() grows it.
    delta_.reserve(var_count_);
  }

  // The all-zero assignment; zero_deltas holds its n flip deltas (computed
  // here when null). direct: the model's direct_updates(), or -1 to find it.
  explicit DeltaState(const Model& m, const E* zero_deltas = nullptr, int direct = -1)
      : DeltaState(m, direct, Unprepared{}) {
    if (zero_deltas) {
      reset(zero_deltas);
    } else {
      size_arrays(NoStop{});
      for (uint32_t v = 0; v < var_count_; ++v) delta_[v] = zero_delta_at(m, v);
    }
  }

  // Back to the all-zero assignment with the given deltas. On a large model
  // stop() is asked between chunks; false when it ended the reset early, and
  // the state must then be reset again before it is used.
  template <class Stop = NoStop>
  bool reset(const E* zero_deltas, Stop&& stop = {}) {
    std::fill(bits_.begin(), bits_.end(), 0);
    energy_ = model_->energy_all_zero_;
    flip_count_ = 0;
    if (!size_arrays(stop)) return false;
    return chunked_pass(var_count_, stop, [&](uint64_t b, uint64_t e) {
      std::copy(zero_deltas + b, zero_deltas + e, delta_.begin() + b);
    });
  }

  // Moves to the all-one assignment (padding bits stay clear), asking stop()
  // as reset() does.
  template <class Stop = NoStop>
  bool set_all_one(Stop&& stop = {}) {
    for (auto& w : bits_) w = ~uint64_t(0);
    if (var_count_ % 64 != 0) bits_.back() = (uint64_t(1) << (var_count_ % 64)) - 1;
    energy_ = model_->energy_all_one_;
    const E* ones = model_->coeff_sum_.data();
    return chunked_pass(var_count_, stop,
                        [&](uint64_t b, uint64_t e) { std::copy(ones + b, ones + e, delta_.begin() + b); });
  }

  bool bit(uint32_t v) const { return delta_model_detail::bit_at(bits_.data(), v); }

  template <class OnChange>
  inline __attribute__((always_inline)) void flip_tracked(uint32_t v, OnChange&& on_change) {
    const bool was = bit(v);
    if (direct_) {
      flip_direct(v, was, on_change);
    } else {
      flip_collected(v, was, on_change);
    }
    const E old = delta_[v];
    delta_[v] = -old;
    if (!delta_model_detail::is_zero(old)) on_change(v, old);
    ++flip_count_;
  }

  template <class OnChange>
  void flip(uint32_t v, OnChange&& on_change) {
    flip_tracked(v, [&](uint32_t u, const E& old) { on_change(u, delta_model_detail::sign_of(old)); });
  }

  void flip(uint32_t v) {
    flip_tracked(v, [](uint32_t, const E&) {});
  }

  const Model* model_;
  uint32_t var_count_;
  uint32_t word_count_;
  flat_vector<uint64_t> bits_;
  E energy_;
  lazy_vector<E> delta_;
  lazy_vector<E> pending_;  // all zero between flips
  std::vector<uint32_t> touched_;
  uint64_t flip_count_ = 0;
  bool direct_ = false;

 private:
  // Grows delta_ to n entries (left unwritten where E is trivial) and, for
  // collected flips, pending_ to n zeros, once, in chunks from where an
  // earlier stop left them.
  template <class Stop>
  bool size_arrays(Stop&& stop) {
    if (!grow(delta_, stop)) return false;
    if (direct_) return true;
    return grow(pending_, stop, E(0));
  }
  template <class Stop, class... Value>
  bool grow(lazy_vector<E>& a, Stop& stop, const Value&... value) {
    const uint64_t from = a.size();
    if (from >= var_count_) return true;
    a.reserve(var_count_);
    return chunked_pass(var_count_ - from, stop, [&](uint64_t, uint64_t e) { a.resize(from + e, value...); });
  }
  // Quadratic models with distinct neighbours: every change applied at once.
  // Energy and bit of v change here; the caller negates v's own delta.
  template <class OnChange>
  inline __attribute__((always_inline)) void flip_direct(uint32_t v, bool was, OnChange& on_change) {
    const Model& m = *model_;
    const uint64_t* bits = bits_.data();
    const uint32_t* nb = m.quad_neighbor_.data();
    const C* q = m.quad_coeff_.data();
    E* delta = delta_.data();
    energy_ += delta[v];
    const uint64_t row_end = m.quad_offset_[v + 1];
    for (uint64_t k = m.quad_offset_[v]; k < row_end; ++k) {
      const uint32_t b = nb[k];
      const uint32_t u = b & 0x7FFFFFFFu;
      if (delta_model_detail::is_zero(q[k])) continue;
      // The neighbour's delta grows by q when its literal's value equals v's
      // old value, and shrinks by q otherwise.
      const bool lit = delta_model_detail::bit_at(bits, u) != ((b >> 31) != 0);
      const E old = delta[u];
      if (lit == was) {
        delta[u] = old + q[k];
      } else {
        delta[u] = old - q[k];
      }
      on_change(u, old);
    }
    bits_[v >> 6] ^= uint64_t(1) << (v & 63);
  }

  // Any model: changes are summed per neighbour first, then applied once.
  template <class OnChange>
  void flip_collected(uint32_t v, bool was, OnChange& on_change) {
    using namespace delta_model_detail;
    const Model& m = *model_;
    const uint64_t* bits = bits_.data();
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
      const E old = delta_[u];
      delta_[u] += p;
      p = E(0);
      on_change(u, old);
    }
  }
};

}  // namespace zelk
