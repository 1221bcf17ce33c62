// The working assignment of an IBA or move worker as its search sees it: the
// shared search state (exact flip deltas, the improving and worsening
// variables, a short tabu list) with the recording step that follows each
// flip and the stop test of the search, written once for both engines.
//
// The recording step offers the state to the slice's best; when that
// improves, to the search's best (notifying a new best, see RecordRules),
// to the result list, and offers the state's best improving neighbour to
// the search's best as well. The engines differ in two rules:
//  - how often a worker notifies: every new best (heuristic solver), or at
//    most once per 100 flips of the worker, a best taken within that window
//    being delivered once it has passed (bulk search);
//  - what enters the result list: every new best of the search with its
//    time to solution, then the state with the best's time (heuristic
//    solver), or the state with its own time before the neighbour, and the
//    neighbour when it became the best (bulk search).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "search_best_holder.hpp"
#include "search_clock.hpp"
#include "search_flip_state.hpp"
#include "search_progress.hpp"
#include "search_solution_list.hpp"

namespace zelk::search {

enum class ListFeed : uint8_t { best_time, own_time };

struct RecordRules {
  // Flips of a worker between two notifying offers; 0: every offer notifies.
  uint64_t notify_gap = 0;
  // A best taken without a notification is delivered at the worker's next
  // full stop test once its window has passed.
  bool deliver_held = false;
  ListFeed list = ListFeed::best_time;
  // What the search ends with when a walk choice finds no variable.
  const char* walk_failure = "walk choice: no variable";
};

// What a worker's state knows of its search.
template <class E>
struct RecordSettings {
  std::shared_ptr<BestHolder<E>> best;        // of the search; its target ends the search
  std::shared_ptr<BestHolder<E>> slice_best;  // of the current slice
  SolutionList<E>* sols = nullptr;            // the result list, if any
  const ProgressReporter<E>* reporter = nullptr;  // none: no notifications
  RecordRules rules;
  double time_limit = 0.0;  // 0: none
  double start_time = 0.0;
  const double* slice_deadline = nullptr;
  double base_time = 0.0;  // 0: the slice deadline is not tested
  const uint8_t* stop = nullptr;             // the caller's stop byte
  const std::atomic<bool>* abort = nullptr;  // set when another worker of the search failed
};

// Offers (e, bits) to the search's best, with a notification when asked and
// a reporter is given; a new best enters the result list when the rules feed
// it every best. The time to solution when it became the best.
template <class E>
std::optional<double> offer_best(const RecordSettings<E>& s, const E& e, const uint64_t* bits, bool notify) {
  const std::optional<double> tts =
      notify && s.reporter ? s.best->set_if_better(e, bits, *s.reporter) : s.best->set_if_better(e, bits);
  if (tts && s.sols && s.rules.list == ListFeed::best_time) s.sols->insert(e, bits, *tts);
  return tts;
}

// The search-wide stop conditions: the caller's stop byte, a failed worker,
// the target reached, the time limit passed.
template <class E>
bool search_stopped(const RecordSettings<E>& s, double now) {
  if (s.stop && __atomic_load_n(s.stop, __ATOMIC_RELAXED) != 0) return true;
  if (s.abort && s.abort->load(std::memory_order_relaxed)) return true;
  if (s.best->target_reached()) return true;
  return s.time_limit != 0.0 && now > s.start_time + s.time_limit;
}

// The engines' own state types derive from it and add only names.
template <class C, class E>
class WorkerState : public FlipState<WorkerState<C, E>, C, E> {
  using Base = FlipState<WorkerState<C, E>, C, E>;

 public:
  using Model = BasicDeltaModel<C, E>;
  using Coeff = C;
  using Energy = E;

  // At the all-zero assignment. The set-up of a large model asks the
  // search's stop test between chunks: a stop that holds during it leaves
  // the state not ready (see FlipState::ready), to be reset before use.
  WorkerState(const Model& m, const RecordSettings<E>& settings, const E* zero_deltas, const KeyPlan& plan)
      : Base(m, plan, typename Base::Unprepared{}), s_(settings) {
    this->reset_to_zero(zero_deltas);
  }

  // Back to the all-zero assignment with new settings, reusing every buffer
  // (false, and not ready, when a stop ended the set-up early).
  bool reset(const RecordSettings<E>& settings, const E* zero_deltas) {
    s_ = settings;
    last_report_flips_ = 0;
    poll_.rearm();
    return this->reset_to_zero(zero_deltas);
  }

  const RecordSettings<E>& settings() const { return s_; }

  // The recording step after a flip.
  void record_flip() {
    const E& energy = this->energy();
    if (!s_.slice_best->set_if_better(energy, this->bits())) return;
    // What follows copies or hashes the whole assignment about eight times
    // (the bests, their top-k lists, the result list, the neighbour): on a
    // model of millions of variables that outweighs the flip, so it counts
    // towards the work that brings the next full stop test forward.
    this->count_words(uint64_t(8) * this->word_count());
    const bool notify = notify_now();
    offer_best(s_, energy, this->bits(), notify);
    if (s_.sols && s_.rules.list == ListFeed::own_time) {
      s_.sols->insert(energy, this->bits(), search_seconds() - s_.start_time);
    }
    if (this->sel_.negative_count() != 0) {
      const uint32_t w = this->sel_.first_negative();
      const E e = energy + this->delta(w);
      if (e < s_.best->energy()) {
        neighbour_.assign(this->bits(), this->bits() + this->word_count());
        toggle_bit(neighbour_.data(), w);
        const std::optional<double> tts = offer_best(s_, e, neighbour_.data(), notify);
        if (tts && s_.sols && s_.rules.list == ListFeed::own_time) s_.sols->insert(e, neighbour_.data(), *tts);
      }
    }
    if (s_.sols && s_.rules.list == ListFeed::best_time) s_.sols->insert(energy, this->bits(), s_.best->best_tts());
  }

  // The stop test in full on every few calls only (a flip costs less than
  // reading the clock); stop_test_now tests in full at once. Once it held it
  // keeps answering true.
  bool poll_stop() {
    return poll_([this] { return stop_holds(); });
  }
  bool stop_test_now() {
    return poll_.now([this] { return stop_holds(); });
  }

  [[noreturn]] void walk_failed() { search_fatal(s_.rules.walk_failure); }

 private:
  bool notify_now() {
    if (s_.rules.notify_gap == 0) return true;
    if (this->flip_count() - last_report_flips_ < s_.rules.notify_gap) return false;
    last_report_flips_ = this->flip_count();
    return true;
  }

  // A best taken silently (by any worker) reaches the reporter once this
  // worker's window since its last notifying offer has passed: a best found
  // inside a window and not bettered is not kept from the callback.
  void deliver_held() {
    if (!s_.rules.deliver_held || !s_.reporter || !s_.best->holds_back()) return;
    if (this->flip_count() - last_report_flips_ < s_.rules.notify_gap) return;
    if (s_.best->notify_held(*s_.reporter)) last_report_flips_ = this->flip_count();
  }

  // The clock is read only when a time limit or a slice deadline applies.
  bool stop_holds() {
    deliver_held();
    const double now = s_.time_limit != 0.0 || s_.base_time != 0.0 ? search_seconds() : 0.0;
    if (search_stopped(s_, now)) return true;
    return s_.base_time != 0.0 && now >= *s_.slice_deadline;
  }

  RecordSettings<E> s_;
  uint64_t last_report_flips_ = 0;
  StopPoll poll_;
  Bits neighbour_;
};

}  // namespace zelk::search
