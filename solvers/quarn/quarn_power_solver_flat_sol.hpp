// The working assignment of one CPU search thread of the bulk search: the
// shared search state (exact flip deltas, the improving and worsening
// variables, a short tabu list), with this engine's reports to the trackers
// and the result list after each flip, and its stop conditions.
#pragma once
#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "quarn_callback.hpp"
#include "quarn_power_solver_trackers.hpp"
#include "search_flip_state.hpp"

namespace zelk::quarn {

inline constexpr uint32_t vindex_limit = search::kNotInHeap;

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
class FlatSolDelta : public search::FlipState<FlatSolDelta<C, E>, C, E> {
  using Base = search::FlipState<FlatSolDelta<C, E>, C, E>;

 public:
  using Model = BasicDeltaModel<C, E>;

  FlatSolDelta(const Model& m, const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas,
               const search::KeyPlan& plan)
      : Base(m, zero_deltas.data(), plan), s_(settings) {}
  FlatSolDelta(const Model& m, const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas)
      : FlatSolDelta(m, settings, zero_deltas, search::plan_for(m)) {}

  // Back to the all-zero assignment with new settings, reusing every buffer.
  void reset(const FlatSolSettings<E>& settings, const std::vector<E>& zero_deltas) {
    s_ = settings;
    this->reset_to_zero(zero_deltas.data());
    last_report_flips_ = 0;
    poll_.rearm();
  }

  search::SignView<E, -1> neg_heap() { return {this->sel_, this->st_.delta_.data()}; }
  search::SignView<E, 1> pos_heap() { return {this->sel_, this->st_.delta_.data()}; }
  std::vector<uint32_t> tabu_list() const { return {this->recent_.begin(), this->recent_.end()}; }
  BestSolTracker<E>& slice_best() const { return *s_.slice_best; }
  BestSolTracker<E>& best() const { return *s_.best; }

  using Base::flip;
  // Flips v; with `changed` lists the variables (not v) whose delta changed.
  void flip(uint32_t v, std::vector<uint32_t>* changed) {
    if (changed) {
      Base::flip(v, *changed);
    } else {
      Base::flip(v);
    }
  }

  // The report after a flip: the slice tracker, then the search's tracker
  // (with a best-updated event at most every 100 flips), the result list,
  // and the best improving neighbour on the search's tracker.
  void set_if_better() {
    const E& energy = this->energy();
    if (!s_.slice_best->set_if_better(energy, this->bits())) return;
    const bool notify = this->flip_count() - last_report_flips_ >= 100;
    if (notify) last_report_flips_ = this->flip_count();
    offer_best(energy, this->bits(), notify);
    if (s_.sols) s_.sols->insert(energy, this->bits(), seconds_now() - s_.start_time);
    if (this->sel_.negative_count() != 0) {
      const uint32_t w = this->sel_.first_negative();
      const E e = energy + this->delta(w);
      if (e < s_.best->energy()) {
        lookahead_.assign(this->bits(), this->bits() + this->word_count());
        search::toggle_bit(lookahead_.data(), w);
        if (auto tts = offer_best(e, lookahead_.data(), notify); tts && s_.sols) {
          s_.sols->insert(e, lookahead_.data(), *tts);
        }
      }
    }
  }
  void record_flip() { set_if_better(); }

  // exact: test in full now (otherwise on every few calls only: a flip costs
  // less than reading the clock). A full test also delivers a best that was
  // taken silently, once this state's 100 flips since its last notifying
  // report have passed: a best found inside that window and not bettered
  // still reaches the callback.
  bool should_stop(bool exact = false) {
    auto full = [this] {
      deliver_held_best();
      return stop_holds();
    };
    return exact ? poll_.now(full) : poll_(full);
  }
  bool poll_stop() { return should_stop(); }
  bool stop_test_now() { return should_stop(true); }

  void move_to_bitarray(const uint64_t* target) { this->move_to(target); }
  void move_to(const uint64_t* target) { Base::move_to(target); }
  void move_to(const BestSolTracker<E>& tracker) {
    tracker.copy_bits(restart_bits_);
    Base::move_to(restart_bits_.data());
  }

  // One KL pass; true when it lowered the energy (and reported it).
  bool kl_pass(uint64_t limit) {
    if (this->kl_pass(limit, 1) < E(0)) {
      set_if_better();
      return true;
    }
    return false;
  }
  using Base::kl_pass;

 private:
  bool stop_holds() const {
    if (s_.stop && __atomic_load_n(s_.stop, __ATOMIC_RELAXED) != 0) return true;
    if (s_.abort && s_.abort->load(std::memory_order_relaxed)) return true;
    if (s_.target && !(*s_.target < s_.best->energy())) return true;
    if (s_.time_limit == 0.0 && s_.base_time == 0.0) return false;
    const double now = seconds_now();
    if (s_.time_limit != 0.0 && now > s_.start_time + s_.time_limit) return true;
    if (s_.base_time != 0.0 && now >= *s_.slice_deadline) return true;
    return false;
  }

  void deliver_held_best() {
    if (!s_.best->holds_back() || this->flip_count() - last_report_flips_ < 100) return;
    if (s_.best->notify_held(notification())) last_report_flips_ = this->flip_count();
  }
  auto notification() const {
    return [this](const E& energy, const uint64_t* b, double tts) { fire_best_updated(s_.ctx, energy, b, tts, s_.print); };
  }

  std::optional<double> offer_best(const E& e, const uint64_t* bits, bool notify) {
    if (!notify) return s_.best->set_if_better(e, bits);
    return s_.best->set_if_better(e, bits, notification());
  }

  FlatSolSettings<E> s_;
  uint64_t last_report_flips_ = 0;
  search::StopPoll poll_;
  std::vector<uint64_t> lookahead_, restart_bits_;
};

}  // namespace zelk::quarn
