// The working assignment of a local-search worker: exact flip deltas (kept
// by DeltaState), the structures its flips are chosen from (DeltaSelect), a
// scratch set for the walks to a target and the KL passes, the list of the
// most recent distinct flips (tabu), and the worker's own generator.
//
// The moves every local-search worker makes are written here once: greedy
// descent, the walk to a target assignment, the KL pass, random kicks and the
// tabu-guided walk. What a solver does after each flip (its reports) and how
// it tests for a stop come from the derived class (CRTP):
//
//   bool poll_stop();      a cheap stop test, called before each step
//   bool stop_test_now();  the full stop test (poll_stop when not given),
//                          called before a step once costly flips have
//                          touched about 10^6 model entries (StopGate), by
//                          a KL pass every 1024 flips, and between chunks of
//                          the passes over every variable of a large model
//                          (the resets, the fill of a KL pass's set)
//   void record_flip();    called after each flip of a move
#pragma once
#include <cstdint>
#include <type_traits>
#include <vector>

#include "chunked_pass.hpp"
#include "delta_state.hpp"
#include "lazy_vector.hpp"
#include "search_random.hpp"
#include "search_selection.hpp"
#include "search_stop_gate.hpp"
#include "search_values.hpp"

namespace zelk::search {

// The most recently flipped distinct variables, oldest first, at most
// `tenure` of them (7, or n / 2 for fewer than 14 variables), with a flag per
// variable for the membership test.
class RecentFlips {
 public:
  static constexpr uint32_t kMaxTenure = 7;

  explicit RecentFlips(uint32_t n = 0) : tenure_(n > 13 ? kMaxTenure : n / 2), flags_(n, 0) {}

  uint32_t tenure() const { return tenure_; }
  bool contains(uint32_t v) const { return flags_[v] != 0; }
  const uint32_t* begin() const { return items_; }
  const uint32_t* end() const { return items_ + size_; }
  std::size_t size() const { return size_; }

  inline __attribute__((always_inline)) void push(uint32_t v) {
    if (tenure_ == 0) return;
    if (flags_[v]) {
      uint32_t i = 0;
      while (items_[i] != v) ++i;
      for (; i + 1 < size_; ++i) items_[i] = items_[i + 1];
      --size_;
    } else if (size_ >= tenure_) {
      flags_[items_[0]] = 0;
      for (uint32_t i = 0; i + 1 < size_; ++i) items_[i] = items_[i + 1];
      --size_;
    }
    flags_[v] = 1;
    items_[size_++] = v;
  }
  void clear() {
    for (uint32_t i = 0; i < size_; ++i) flags_[items_[i]] = 0;
    size_ = 0;
  }

 private:
  uint32_t tenure_;
  std::vector<uint8_t> flags_;
  uint32_t items_[kMaxTenure] = {};
  uint32_t size_ = 0;
};

// A stop test run in full only on every kStride-th call; once it held it
// keeps answering true.
class StopPoll {
 public:
  static constexpr uint32_t kStride = 32;

  template <class FullTest>
  bool operator()(FullTest&& full_test) {
    if (stopped_) return true;
    if (--countdown_ != 0) return false;
    countdown_ = kStride;
    return stopped_ = full_test();
  }
  template <class FullTest>
  bool now(FullTest&& full_test) {
    if (stopped_) return true;
    countdown_ = kStride;
    return stopped_ = full_test();
  }
  void rearm() {
    stopped_ = false;
    countdown_ = 1;
  }

 private:
  bool stopped_ = false;
  uint32_t countdown_ = 1;
};

template <class C, class E>
bool plain_literals(const BasicDeltaModel<C, E>& m) {
  for (const uint32_t b : m.quad_neighbor_) {
    if (b & 0x80000000u) return false;
  }
  return true;
}

// The magnitude all quadratic coefficients share, or 0 (on native integers
// with key buckets only, where it bounds each step of a key).
template <class C, class E>
int64_t common_step(const BasicDeltaModel<C, E>& m, const KeyPlan& plan) {
  if constexpr (is_native_integer_v<E> && is_native_integer_v<C>) {
    if (!plan.buckets || m.quad_coeff_.empty()) return 0;
    const C first = m.quad_coeff_[0] < 0 ? C(-m.quad_coeff_[0]) : m.quad_coeff_[0];
    for (const C& c : m.quad_coeff_) {
      if (c != first && c != C(-first)) return 0;
    }
    // Any magnitude within the key range fits in 64 bits.
    return static_cast<int64_t>(first) <= plan.hi ? static_cast<int64_t>(first) : 0;
  } else {
    return 0;
  }
}

// The most entries a quadratic row holds.
template <class C, class E>
uint64_t longest_row(const BasicDeltaModel<C, E>& m) {
  uint64_t longest = 0;
  for (uint32_t v = 0; v < m.var_count_; ++v) {
    longest = std::max<uint64_t>(longest, m.quad_offset_[v + 1] - m.quad_offset_[v]);
  }
  return longest;
}

template <class C, class E>
KeyPlan plan_for(const BasicDeltaModel<C, E>& m) {
  KeyPlan plan = plan_keys(m);
  plan.longest_row = longest_row(m);
  plan.direct = DeltaState<C, E>::direct_updates(m) ? 1 : 0;
  plan.plain = plain_literals(m) ? 1 : 0;
  plan.step = common_step(m, plan);
  return plan;
}

template <class Derived, class C, class E>
class FlipState {
 public:
  using Model = BasicDeltaModel<C, E>;

  // At the all-zero assignment with its deltas.
  FlipState(const Model& m, const E* zero_deltas, const KeyPlan& plan) : FlipState(m, plan, Unprepared{}) {
    prepare_at_zero(zero_deltas, NoStop{});
  }

  // Back to the all-zero assignment, for a new worker, and straight to the
  // all-one assignment (no flip counted or recorded). On a model of more
  // than one chunk of variables the derived class's full stop test is asked
  // between chunks of their passes; false when it ended them early: the
  // state is then not ready and must be reset to zero before it is searched.
  bool reset_to_zero(const E* zero_deltas) {
    if (!prepare_at_zero(zero_deltas, pass_stop())) return false;
    recent_.clear();
    rng_ = fresh_taus88();
    return true;
  }
  bool set_all_one() {
    ready_ = false;
    auto stop = pass_stop();
    return ready_ = st_.set_all_one(stop) && sel_.rebuild(stop) && sync_bytes(stop);
  }
  // At an assignment, with every structure in step with it.
  bool ready() const { return ready_; }

  uint32_t var_count() const { return st_.var_count_; }
  uint32_t word_count() const { return st_.word_count_; }
  const E& energy() const { return st_.energy_; }
  const E& delta(uint32_t v) const { return st_.delta_[v]; }
  const uint64_t* bits() const { return st_.bits_.data(); }
  bool bit(uint32_t v) const { return st_.bit(v); }
  uint64_t flip_count() const { return st_.flip_count_; }
  const RecentFlips& recent() const { return recent_; }
  bool is_tabu(uint32_t v) const { return recent_.contains(v); }
  uint32_t tabu_tenure() const { return recent_.tenure(); }
  DeltaSelect<E>& selection() { return sel_; }
  const DeltaSelect<E>& selection() const { return sel_; }
  Taus88& rng() { return rng_; }
  DeltaState<C, E>& raw_state() { return st_; }

  // Flips v and keeps every structure in step.
  inline __attribute__((always_inline)) void flip(uint32_t v) {
    if constexpr (kNative) {
      if (fast_) {
        if (scratch_on_) {
          flip_fast<true>(v);
        } else {
          flip_fast<false>(v);
        }
        recent_.push(v);
        return;
      }
    }
    st_.flip_tracked(v, [&](uint32_t u, const E& old) __attribute__((always_inline)) {
      sel_.change(u, old);
      if (scratch_on_ && scratch_.contains(u)) scratch_.change(u, old);
    });
    recent_.push(v);
  }
  // The same, listing the variables other than v whose delta changed.
  void flip(uint32_t v, std::vector<uint32_t>& changed) {
    changed.clear();
    if (fast_) {
      // The list is read off the row: every neighbour with a non-zero entry.
      const Model& m = *st_.model_;
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
        if (!delta_model_detail::is_zero(m.quad_coeff_[k])) changed.push_back(m.quad_neighbor_[k] & 0x7FFFFFFFu);
      }
      flip(v);
      return;
    }
    st_.flip_tracked(v, [&](uint32_t u, const E& old) {
      sel_.change(u, old);
      if (scratch_on_ && scratch_.contains(u)) scratch_.change(u, old);
      if (u != v) changed.push_back(u);
    });
    recent_.push(v);
  }

  // Improving flips until none is left: always the most improving one, a
  // random improving one, or either by a coin per step (mode drawn once).
  unsigned greedy() {
    const uint32_t mode = draw_below(rng_, 3);
    unsigned count = 0;
    while (sel_.negative_count() != 0 && !step_stop()) {
      const bool take_first = mode == 0 || (mode == 2 && draw_below(rng_, 2) == 0);
      const uint32_t v = take_first ? sel_.first_negative() : sel_.random_negative(rng_);
      flip(v);
      count_work(v);
      self().record_flip();
      ++count;
    }
    return count;
  }

  // Walks to `target` by flipping each differing variable once, the one with
  // the least current delta first (smaller variable on ties).
  void move_to(const uint64_t* target) {
    scratch_.clear();
    const uint32_t n = var_count();
    for (uint32_t v = 0; v < n; ++v) {
      if (self().poll_stop()) {
        scratch_.clear();
        return;
      }
      if (bit_of(target, v) != bit(v)) scratch_.insert(v);
    }
    scratch_on_ = true;
    while (!scratch_.empty() && !step_stop()) {
      const uint32_t v = scratch_.pop_first();
      flip(v);
      count_work(v);
      self().record_flip();
    }
    end_scratch();
  }

  // One pass of tentative flips from the least delta up, every variable at
  // most once, rolled back to the best prefix. Leaves once `limit` flips
  // followed the best prefix. Tests for a stop in full after the flips whose
  // count plus check_offset is a multiple of 1024, and whenever the flips
  // since the last test touched about 10^6 model entries. Undoing a flip
  // costs what the flip cost, so the roll-back tests the stop too, and once
  // the stop held it undoes at most about 10^6 entries' worth more: a
  // stopped pass may leave the state after a later prefix than the best.
  // On a large model the fill of its set asks for a stop between chunks; a
  // stop there ends the pass before its first flip. Returns the gain of the
  // prefix the state is left at (the best prefix's, 0 when none improved,
  // unless a stop cut the roll-back short).
  E kl_pass(uint64_t limit, uint32_t check_offset) {
    kl_flips_.clear();
    if (!scratch_.fill_all(pass_stop())) {
      end_scratch();
      return E(0);
    }
    if (scratch_.empty()) return E(0);
    const Model& m = *st_.model_;
    const E start = energy();
    E cum = E(0), best = E(0);
    std::size_t best_len = 0;
    bool stopped = false;
    StopGate gate(1024);
    scratch_on_ = true;
    for (;;) {
      const uint32_t v = scratch_.pop_first();
      cum += delta(v);
      flip(v);
      gate.flip(flip_work(m, v));
      kl_flips_.push_back(v);
      if (cum < best) {
        best = cum;
        best_len = kl_flips_.size();
      } else if (kl_flips_.size() - best_len >= limit) {
        break;
      }
      if (scratch_.empty()) break;
      if ((kl_flips_.size() + check_offset) % 1024 == 0 || gate.open()) {
        gate.rearm();
        if ((stopped = self().stop_test_now())) break;
      }
    }
    end_scratch();
    gate.rearm();
    for (std::size_t i = kl_flips_.size(); i > best_len; --i) {
      if (gate.open()) {
        if (stopped) return energy() - start;
        gate.rearm();
        stopped = self().stop_test_now();
      }
      const uint32_t v = kl_flips_[i - 1];
      flip(v);
      gate.step();
      gate.flip(flip_work(m, v));
    }
    return best;
  }
  bool scratch_empty() const { return scratch_.empty(); }

  // The next flip of a tabu walk: while improving flips exist, one of them
  // at random, or with probability 1/(k + 1) for k improving flips the least
  // worsening one; otherwise any variable. Tabu variables are skipped; after
  // 2 x tenure skips only random variables outside the tabu list are drawn.
  uint32_t walk_choice() {
    const uint32_t n = var_count();
    // Nothing the tries read changes between them: the counts are read once
    // and the generator is stepped in a local copy, so that the loop keeps
    // its state in registers (stores to the generator could otherwise alias
    // the counts).
    const uint32_t improving = sel_.negative_count();
    const bool guided = improving != 0 && sel_.positive_count() != 0;
    const uint32_t rounds = 2 * recent_.tenure();
    Taus88 g = rng_;
    uint32_t least_worse = kNotInHeap;
    for (uint32_t tries = 0; tries < rounds; ++tries) {
      uint32_t v;
      if (guided) {
        // One draw in [0, k]: 0 takes the least worsening flip, any other
        // value names an improving flip uniformly.
        if (const uint32_t r = draw_below(g, improving + 1); r != 0) {
          v = sel_.negative_at(r - 1);
        } else {
          if (least_worse == kNotInHeap) least_worse = sel_.first_positive();
          v = least_worse;
        }
      } else {
        v = draw_below(g, n);
      }
      if (v >= n) {
        rng_ = g;
        self().walk_failed();
      }
      if (!recent_.contains(v)) {
        rng_ = g;
        return v;
      }
    }
    uint32_t v;
    do v = draw_below(g, n);
    while (recent_.contains(v));
    rng_ = g;
    return v;
  }

  // `count` random flips, each recorded.
  void kick(uint64_t count) {
    const uint32_t n = var_count();
    for (uint64_t k = 0; k < count; ++k) {
      if (step_stop()) return;
      const uint32_t v = draw_below(rng_, n);
      flip(v);
      count_work(v);
      self().record_flip();
    }
  }
  // `steps` flips of a tabu walk, each recorded.
  void walk(uint64_t steps) {
    for (uint64_t k = 0; k < steps; ++k) {
      if (step_stop()) return;
      const uint32_t v = walk_choice();
      flip(v);
      count_work(v);
      self().record_flip();
    }
  }

  // The full stop test of a derived class that has only the cheap one.
  bool stop_test_now() { return self().poll_stop(); }

  // Default answer to an impossible walk choice.
  [[noreturn]] void walk_failed() { search_fatal("walk choice: no variable"); }

 protected:
  static constexpr bool kNative = is_native_integer_v<E> && is_native_integer_v<C>;

  // Storage for the model's states, at no assignment yet: reset_to_zero()
  // must succeed before the state is used. The large per-variable arrays
  // are first written (and their memory first touched) by that reset.
  struct Unprepared {};
  FlipState(const Model& m, const KeyPlan& plan, Unprepared)
      : st_(m, plan.direct, typename DeltaState<C, E>::Unprepared{}), recent_(m.var_count_), rng_(fresh_taus88()) {
    sel_.init(m.var_count_, st_.delta_.data(), plan);
    scratch_.init(m.var_count_, st_.delta_.data(), plan);
    fast_ = kNative && plan.buckets && st_.direct_;
    if (fast_) {
      const uint64_t longest = plan.longest_row != KeyPlan::kUnknown ? plan.longest_row : longest_row(m);
      noted_.assign(longest + 1, 0);
      x_mask_.resize(m.var_count_);  // written whole by sync_bytes()
      plain_ = plan.plain < 0 ? plain_literals(m) : plan.plain == 1;
      step_ = plan.step;
    }
  }

  template <class Stop>
  bool prepare_at_zero(const E* zero_deltas, Stop&& stop) {
    ready_ = false;
    return ready_ = st_.reset(zero_deltas, stop) && scratch_.prepare(stop) && sel_.rebuild(stop) && sync_bytes(stop);
  }
  // The stop test of the passes over all variables: the derived class's
  // full test.
  auto pass_stop() {
    return [this] { return self().stop_test_now(); };
  }

  Derived& self() { return static_cast<Derived&>(*this); }
  // The stop test before a step of a move: the derived class's cheap test,
  // which runs in full only every few calls, or its full test once the
  // flips have touched about 10^6 model entries more than that stride
  // allows them (on a dense model a few flips take longer than a time
  // limit's allowance).
  bool step_stop() {
    if (!work_gate_.open()) return self().poll_stop();
    work_gate_.rearm();
    return self().stop_test_now();
  }
  void count_work(uint32_t v) { work_gate_.flip(flip_work(*st_.model_, v)); }
  // Work of the derived class's recording step, in 64-bit words read or
  // written.
  void count_words(uint64_t words) { work_gate_.flip(words); }
  // Empties the scratch set while its keys are still the ones it holds.
  void end_scratch() {
    scratch_.clear();
    scratch_on_ = false;
  }
  // The byte copy of the assignment that the fast flips read.
  template <class Stop>
  bool sync_bytes(Stop&& stop) {
    if (!fast_) return true;
    return chunked_pass(st_.var_count_, stop, [&](uint64_t b, uint64_t e) {
      for (uint64_t v = b; v < e; ++v) x_mask_[v] = st_.bit(uint32_t(v)) ? -1 : 0;
    });
  }

  // Quadratic models with distinct neighbours on native integers with key
  // buckets: one pass over v's row updates the deltas and notes, without
  // branching, the neighbours whose change the selection must see (see
  // DeltaSelect::note_limit) and, while a scratch set is in use, its members;
  // those few are applied to the structures after the pass.
  //
  // The pass is written apart for rows without negated literals and for
  // each test of the notes, so that it holds no work it does not need: the
  // exact test of both keys, or, when every coefficient has one magnitude
  // (no key moves further in a step), a test of the new key alone against
  // the window widened by that magnitude, which notes a few changes more.
  enum class NoteTest { exact_sparse, exact_dense, band };

  template <bool Scratch>
  inline __attribute__((always_inline)) void flip_fast(uint32_t v) {
    sel_.settle();
    if (sel_.scaled()) {
      flip_fast_as<Scratch, true>(v);
    } else {
      flip_fast_as<Scratch, false>(v);
    }
  }
  // Scaled: the keys are counted in a unit other than 1 (see
  // DeltaSelect::scaled), which the selection divides them by.
  template <bool Scratch, bool Scaled>
  inline __attribute__((always_inline)) void flip_fast_as(uint32_t v) {
    if (Scratch) {
      flip_row<true, false, NoteTest::exact_dense, Scaled>(v);
    } else if (step_ != 0) {
      if (plain_) {
        flip_row<false, true, NoteTest::band, Scaled>(v);
      } else {
        flip_row<false, false, NoteTest::band, Scaled>(v);
      }
    } else if (sel_.dense()) {
      if (plain_) {
        flip_row<false, true, NoteTest::exact_dense, Scaled>(v);
      } else {
        flip_row<false, false, NoteTest::exact_dense, Scaled>(v);
      }
    } else if (plain_) {
      flip_row<false, true, NoteTest::exact_sparse, Scaled>(v);
    } else {
      flip_row<false, false, NoteTest::exact_sparse, Scaled>(v);
    }
  }

  template <bool Scratch, bool Plain, NoteTest Test, bool Scaled>
  void flip_row(uint32_t v) {
    // Key arithmetic in 64 bits at least: the keys lie in the plan's range,
    // which fits with room to spare.
    using K = std::conditional_t<(sizeof(E) > 8), E, int64_t>;
    const Model& m = *st_.model_;
    const int8_t* x = x_mask_.data();
    E* delta = st_.delta_.data();
    const uint32_t* nb = m.quad_neighbor_.data() + m.quad_offset_[v];
    const C* q = m.quad_coeff_.data() + m.quad_offset_[v];
    const uint64_t len = m.quad_offset_[v + 1] - m.quad_offset_[v];
    const E was = E(x[v]);
    const K limit = K(sel_.note_limit());
    // Exact: the smaller key is at most the limit and, unless every
    // negative key is in the rows (the scratch flips take that form), the
    // larger one is not negative. Band: the new key lies in [band_lo,
    // band_lo + band_width].
    const K above = limit + 1;
    const K step = K(step_);
    const K band_lo = sel_.dense() ? K(sel_.key_floor()) : -step;
    const uint64_t band_width = static_cast<uint64_t>(limit + step - band_lo);
    const uint8_t* member = Scratch ? scratch_.members() : nullptr;
    uint32_t* noted = noted_.data();
    uint32_t count = 0;
    // The neighbour's delta grows by q when its literal's value equals v's
    // old value, and shrinks by q otherwise: the step is q with its sign
    // flipped by the mask of the two differing.
    auto sign_mask = [&](uint32_t b, uint32_t u) __attribute__((always_inline)) {
      if constexpr (Plain) {
        return E(x[u]) ^ was;
      } else {
        return E(x[u]) ^ was ^ -E(b >> 31);
      }
    };
    st_.energy_ += delta[v];
    for (uint64_t j = 0; j < len; ++j) {
      const uint32_t b = nb[j];
      const uint32_t u = Plain ? b : b & 0x7FFFFFFFu;
      const E flip_sign = sign_mask(b, u);
      const E old = delta[u];
      const E now = old + ((E(q[j]) ^ flip_sign) - flip_sign);
      delta[u] = now;
      // By compares and sign bits alone: a branch here would follow the data.
      bool note;
      if constexpr (Test == NoteTest::band) {
        note = static_cast<uint64_t>(K(now) - band_lo) <= band_width;
      } else {
        note = ((K(old) - above) | (K(now) - above)) < 0;
        if constexpr (Test == NoteTest::exact_sparse) note &= (K(old) & K(now)) >= 0;
      }
      if constexpr (Scratch) note |= member[u] != 0;
      // Written always, kept only when noted.
      noted[count] = static_cast<uint32_t>(j);
      count += uint32_t(note);
    }
    x_mask_[v] = int8_t(~x[v]);
    st_.bits_[v >> 6] ^= uint64_t(1) << (v & 63);
    const E old_v = delta[v];
    delta[v] = -old_v;
    ++st_.flip_count_;
    typename DeltaSelect<E>::template Batch<Scaled> batch(sel_);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t j = noted[i];
      const uint32_t b = nb[j];
      const uint32_t u = Plain ? b : b & 0x7FFFFFFFu;
      // The literal's value is unchanged: undoing the step gives the old delta.
      const E flip_sign = sign_mask(b, u);
      const E now = delta[u];
      const E old = now - ((E(q[j]) ^ flip_sign) - flip_sign);
      batch.change(u, old, now);
      if constexpr (Scratch) {
        if (member[u]) scratch_.change(u, old);
      }
    }
    if (old_v != 0) batch.change(v, old_v, -old_v);
  }

  DeltaState<C, E> st_;
  DeltaSelect<E> sel_;
  ScratchSet<E> scratch_;
  bool scratch_on_ = false;
  bool fast_ = false;
  bool ready_ = false;
  RecentFlips recent_;
  std::vector<uint32_t> kl_flips_;
  // The row positions of the entries whose change the flip must pass on
  // (one slot past the longest row).
  std::vector<uint32_t> noted_;
  // The assignment as one byte per variable, all ones for 1.
  lazy_vector<int8_t> x_mask_;
  bool plain_ = false;
  int64_t step_ = 0;
  Taus88 rng_;
  // The flips of the moves since the last full stop test: only those that
  // touch more entries than the cheap test's stride allows bring the next
  // full test forward.
  StopGate work_gate_{StopPoll::kStride};
};

}  // namespace zelk::search
