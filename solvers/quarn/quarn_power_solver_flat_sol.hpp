// The working assignment of one CPU search thread: exact flip deltas (kept by
// DeltaState), two indexed min-heaps of the improving and the worsening
// variables, a short tabu list, reports to the trackers and the result list,
// and the stop conditions of the search.
#pragma once
#include <optional>
#include <sstream>
#include <iostream>

#include "delta_state.hpp"
#include "quarn_callback.hpp"
#include "quarn_power_solver_trackers.hpp"

namespace zelk::quarn {

inline constexpr uint32_t vindex_limit = 0xFFFFFFFFu;

// Indexed binary min-heap of variables keyed by their delta, ties broken by
// the smaller variable. The true keys live in the owner's delta array; an
// entry's stored key may lag behind a grown delta (increases are not sifted,
// which would cost a walk down the heap on every flip) but never behind a
// shrunk one, so the entry at the top, once refreshed, is the true minimum.
template <class E>
class PowerMinHeap {
 public:
  struct Entry {
    E key;
    uint32_t var;
  };
  explicit PowerMinHeap(const E* truth = nullptr, uint32_t n = 0) : truth_(truth), index_(n, vindex_limit) {}

  void reset(const E* truth, uint32_t n) {
    truth_ = truth;
    for (const Entry& e : heap_) index_[e.var] = vindex_limit;
    heap_.clear();
    index_.resize(n, vindex_limit);
  }
  bool contains(uint32_t v) const { return index_[v] != vindex_limit; }
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  uint32_t first() {
    while (!(heap_[0].key == truth_[heap_[0].var])) {
      heap_[0].key = truth_[heap_[0].var];
      sift_down(0);
    }
    return heap_[0].var;
  }
  uint32_t select_at_random(Taus88& rng) const {
    return heap_[rng_below(rng, static_cast<uint32_t>(heap_.size()))].var;
  }
  uint32_t pop_first() {
    const uint32_t v = first();
    erase(v);
    return v;
  }
  void insert(uint32_t v, const E& key) {
    heap_.push_back(Entry{key, v});
    index_[v] = static_cast<uint32_t>(heap_.size() - 1);
    sift_up(heap_.size() - 1);
  }
  void erase(uint32_t v) {
    const std::size_t i = index_[v];
    const std::size_t last = heap_.size() - 1;
    if (i != last) {
      heap_[i] = std::move(heap_[last]);
      index_[heap_[i].var] = static_cast<uint32_t>(i);
    }
    heap_.pop_back();
    index_[v] = vindex_limit;
    if (i < heap_.size()) sift_down(sift_up(i));
  }
  // The true key of a present variable changed to `key`.
  void update(uint32_t v, const E& key) {
    const std::size_t i = index_[v];
    if (key < heap_[i].key) {
      heap_[i].key = key;
      sift_up(i);
    }
  }

 private:
  static bool precedes(const Entry& a, const Entry& b) { return a.key < b.key || (a.key == b.key && a.var < b.var); }
  void place(std::size_t i, Entry&& e) {
    index_[e.var] = static_cast<uint32_t>(i);
    heap_[i] = std::move(e);
  }
  std::size_t sift_up(std::size_t i) {
    if (i == 0 || !precedes(heap_[i], heap_[(i - 1) / 2])) return i;
    Entry e = std::move(heap_[i]);
    while (i > 0 && precedes(e, heap_[(i - 1) / 2])) {
      const std::size_t parent = (i - 1) / 2;
      place(i, std::move(heap_[parent]));
      i = parent;
    }
    place(i, std::move(e));
    return i;
  }
  void sift_down(std::size_t i) {
    const std::size_t n = heap_.size();
    Entry e = std::move(heap_[i]);
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && precedes(heap_[child + 1], heap_[child])) ++child;
      if (!precedes(heap_[child], e)) break;
      place(i, std::move(heap_[child]));
      i = child;
    }
    place(i, std::move(e));
  }

  const E* truth_;
  std::vector<Entry> heap_;
  std::vector<uint32_t> index_;
};

// Everything a worker's state needs to know about its search.
template <class E>
struct FlatSolSettings {
  std::shared_ptr<BestSolTracker<E>> best;
  std::shared_ptr<BestSolTracker<E>> slice_best;
  const void* ctx = nullptr;
  double time_limit = 0.0;
  double start_time = 0.0;
  const double* slice_deadline = nullptr;
  double base_time = 0.0;
  std::optional<E> target;
  PowerBestSols<E>* sols = nullptr;
  bool print = false;
  const uint8_t* stop = nullptr;
  const std::atomic<bool>* abort = nullptr;  // set when another thread of the search failed
};

// The best-updated notification of the CPU engine: progress line, then the
// process-wide callback.
template <class E>
void fire_best_updated(const void* ctx, const E& energy, const uint64_t* bits, double tts, bool print) {
  if (print) {
    // Formatted apart, so the stream's own flags stay as they were.
    std::ostringstream line;
    line.setf(std::ios::fixed);
    line.precision(3);
    line.fill('0');
    line << "TTS = " << tts << "s Energy = " << energy_text(energy) << '\n';
    std::cout << line.str() << std::flush;
  }
  if (!ctx) return;
  if (QuarnCallback cb = quarn_callback_slot().load(std::memory_order_acquire)) {
    plugin::with_plugin_energy(energy, [&](const void* e) { return cb(ctx, e, bits, 1, tts); });
  }
}

template <class C, class E>
class FlatSolDelta {
 public:
  using Model = BasicDeltaModel<C, E>;

  FlatSolDelta(const Model& m, const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas)
      : st_(m, zero_deltas.data()),
        neg_heap_(st_.delta_.data(), m.var_count_),
        pos_heap_(st_.delta_.data(), m.var_count_),
        kl_heap_(st_.delta_.data(), m.var_count_),
        move_heap_(st_.delta_.data(), m.var_count_),
        tabu_flag_(m.var_count_, 0),
        s_(settings),
        rng_(&thread_rng()) {
    const uint32_t n = m.var_count_;
    tabu_tenure_ = std::min<uint32_t>(7, n / 2);
    kl_flips_.reserve(n);
    rebuild_heaps();
  }

  // Back to the all-zero assignment with new settings, reusing every buffer.
  void reset(const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas) {
    s_ = settings;
    rng_ = &thread_rng();  // the state is reused by another thread each slice
    std::fill(st_.bits_.begin(), st_.bits_.end(), 0);
    std::copy(zero_deltas.begin(), zero_deltas.end(), st_.delta_.begin());
    st_.energy_ = st_.model_->energy_all_zero_;
    st_.flip_count_ = 0;
    last_report_flips_ = 0;
    for (uint32_t i = 0; i < tabu_size_; ++i) tabu_flag_[tabu_ring_[i]] = 0;
    tabu_size_ = 0;
    stop_checks_ = 0;
    rebuild_heaps();
  }

  void set_all_one() {
    st_.set_all_one();
    rebuild_heaps();
  }

  uint32_t var_count() const { return st_.var_count_; }
  const E& energy() const { return st_.energy_; }
  const E& delta(uint32_t v) const { return st_.delta_[v]; }
  const uint64_t* bits() const { return st_.bits_.data(); }
  uint32_t word_count() const { return st_.word_count_; }
  uint64_t flip_count() const { return st_.flip_count_; }
  bool bit(uint32_t v) const { return st_.bit(v); }
  bool is_tabu(uint32_t v) const { return tabu_flag_[v] != 0; }
  uint32_t tabu_tenure() const { return tabu_tenure_; }
  PowerMinHeap<E>& neg_heap() { return neg_heap_; }
  PowerMinHeap<E>& pos_heap() { return pos_heap_; }
  // The recently flipped distinct variables, oldest first.
  std::vector<uint32_t> tabu_list() const { return std::vector<uint32_t>(tabu_ring_, tabu_ring_ + tabu_size_); }
  BestSolTracker<E>& slice_best() const { return *s_.slice_best; }
  BestSolTracker<E>& best() const { return *s_.best; }
  Taus88& rng() { return *rng_; }

  // Flips v; with `changed` lists the variables (not v) whose delta changed.
  void flip(uint32_t v, std::vector<uint32_t>* changed = nullptr) {
    if (changed) changed->clear();
    st_.flip(v, [&](uint32_t u, int old_sign) __attribute__((always_inline)) {
      if (changed && u != v) changed->push_back(u);
      const E& d = st_.delta_[u];
      const int new_sign = delta_model_detail::sign_of(d);
      if (old_sign == new_sign) {
        heap_of(new_sign).update(u, d);
        return;
      }
      if (old_sign != 0) heap_of(old_sign).erase(u);
      if (new_sign != 0) heap_of(new_sign).insert(u, d);
    });
    tabu_push(v);
  }

  void set_if_better() {
    if (!s_.slice_best->set_if_better(st_.energy_, bits())) return;
    const bool notify = st_.flip_count_ - last_report_flips_ >= 100;
    if (notify) last_report_flips_ = st_.flip_count_;
    offer_best(st_.energy_, bits(), notify);
    if (s_.sols) s_.sols->insert(st_.energy_, bits(), seconds_now() - s_.start_time);
    // Look-ahead: the best improving neighbour, without moving there.
    if (!neg_heap_.empty()) {
      const uint32_t w = neg_heap_.first();
      const E e = st_.energy_ + st_.delta_[w];
      if (e < s_.best->energy()) {
        lookahead_.assign(bits(), bits() + word_count());
        lookahead_[w >> 6] ^= uint64_t(1) << (w & 63);
        if (auto tts = offer_best(e, lookahead_.data(), notify); tts && s_.sols) {
          s_.sols->insert(e, lookahead_.data(), *tts);
        }
      }
    }
  }

  // exact: read the clock now (otherwise only on every 16th call, since a
  // flip costs less than reading the clock).
  bool should_stop(bool exact = false) {
    if (s_.stop && __atomic_load_n(s_.stop, __ATOMIC_RELAXED) != 0) return true;
    if (s_.abort && s_.abort->load(std::memory_order_relaxed)) return true;
    if (s_.target && !(*s_.target < s_.best->energy())) return true;
    if (s_.time_limit == 0.0 && s_.base_time == 0.0) return false;
    if (!exact && (++stop_checks_ & 15) != 0) return false;
    const double now = seconds_now();
    if (s_.time_limit != 0.0 && now > s_.start_time + s_.time_limit) return true;
    if (s_.base_time != 0.0 && now >= *s_.slice_deadline) return true;
    return false;
  }

  unsigned greedy() {
    const uint32_t mode = rng_below(*rng_, 3);
    unsigned count = 0;
    while (!neg_heap_.empty() && !should_stop()) {
      uint32_t v;
      if (mode == 0 || (mode == 2 && rng_below(*rng_, 2) == 0)) {
        v = neg_heap_.first();
      } else {
        v = neg_heap_.select_at_random(*rng_);
      }
      flip(v);
      set_if_better();
      ++count;
    }
    return count;
  }

  void move_to_bitarray(const uint64_t* target) {
    const uint32_t n = var_count();
    move_heap_.reset(st_.delta_.data(), n);
    for (uint32_t v = 0; v < n; ++v) {
      if (should_stop()) break;
      if (delta_model_detail::bit_at(target, v) != bit(v)) move_heap_.insert(v, st_.delta_[v]);
    }
    while (!move_heap_.empty() && !should_stop()) {
      const uint32_t v = move_heap_.pop_first();
      flip(v, &changed_);
      set_if_better();
      for (const uint32_t u : changed_) {
        if (move_heap_.contains(u)) move_heap_.update(u, st_.delta_[u]);
      }
    }
  }

  void move_to(const BestSolTracker<E>& tracker) {
    E e;
    tracker.copy_best(e, restart_bits_);
    move_to_bitarray(restart_bits_.data());
  }

  // Tentative flips from the least delta up, keeping the best prefix.
  bool kl_pass(uint64_t limit) {
    const uint32_t n = var_count();
    kl_heap_.reset(st_.delta_.data(), n);
    for (uint32_t v = 0; v < n; ++v) kl_heap_.insert(v, st_.delta_[v]);
    kl_flips_.clear();
    if (kl_heap_.empty()) return false;
    E cum = E(0), best = E(0);
    std::size_t best_len = 0;
    uint64_t counter = 1;
    for (;;) {
      const uint32_t v = kl_heap_.pop_first();
      cum += st_.delta_[v];
      flip(v, &changed_);
      kl_flips_.push_back(v);
      if (cum < best) {
        best = cum;
        best_len = kl_flips_.size();
      } else if (kl_flips_.size() - best_len >= limit) {
        break;
      }
      for (const uint32_t u : changed_) {
        if (kl_heap_.contains(u)) kl_heap_.update(u, st_.delta_[u]);
      }
      if (kl_heap_.empty()) break;
      ++counter;
      if (counter % 1024 == 0 && should_stop()) break;
    }
    for (std::size_t i = kl_flips_.size(); i > best_len; --i) flip(kl_flips_[i - 1]);
    if (best < E(0)) {
      set_if_better();
      return true;
    }
    return false;
  }

  // Moves straight to the all-zero flip deltas or any other delta vector.
  DeltaState<C, E>& raw_state() { return st_; }

 private:
  PowerMinHeap<E>& heap_of(int sign) { return sign < 0 ? neg_heap_ : pos_heap_; }

  void rebuild_heaps() {
    const uint32_t n = var_count();
    neg_heap_.reset(st_.delta_.data(), n);
    pos_heap_.reset(st_.delta_.data(), n);
    for (uint32_t v = 0; v < n; ++v) {
      const int s = delta_model_detail::sign_of(st_.delta_[v]);
      if (s != 0) heap_of(s).insert(v, st_.delta_[v]);
    }
  }

  // The tabu list: at most 7 entries, oldest first, with a flag per variable.
  void tabu_push(uint32_t v) {
    if (tabu_tenure_ == 0) return;
    if (tabu_flag_[v]) {
      uint32_t i = 0;
      while (tabu_ring_[i] != v) ++i;
      for (; i + 1 < tabu_size_; ++i) tabu_ring_[i] = tabu_ring_[i + 1];
      --tabu_size_;
    } else if (tabu_size_ >= tabu_tenure_) {
      tabu_flag_[tabu_ring_[0]] = 0;
      for (uint32_t i = 0; i + 1 < tabu_size_; ++i) tabu_ring_[i] = tabu_ring_[i + 1];
      --tabu_size_;
    }
    tabu_flag_[v] = 1;
    tabu_ring_[tabu_size_++] = v;
  }

  std::optional<double> offer_best(const E& e, const uint64_t* bits, bool notify) {
    if (!notify) return s_.best->set_if_better(e, bits);
    return s_.best->set_if_better(e, bits, [this](const E& energy, const uint64_t* b, double tts) {
      fire_best_updated(s_.ctx, energy, b, tts, s_.print);
    });
  }

  DeltaState<C, E> st_;
  PowerMinHeap<E> neg_heap_, pos_heap_, kl_heap_, move_heap_;
  std::vector<uint32_t> kl_flips_, changed_;
  std::vector<uint64_t> lookahead_, restart_bits_;
  uint32_t tabu_tenure_ = 0;
  std::vector<uint8_t> tabu_flag_;
  uint32_t tabu_ring_[7] = {};
  uint32_t tabu_size_ = 0;
  uint64_t last_report_flips_ = 0;
  uint64_t stop_checks_ = 0;
  FlatSolSettings<E> s_;
  Taus88* rng_;  // generator of the thread that owns the state now
};

}  // namespace zelk::quarn
