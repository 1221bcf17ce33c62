// The four worker kinds of a time slice, run by the shared search layer with
// this solver's reports: IBA dynamics with greedy and KL polish, moves
// (random kicks, PosMin walks, greedy descents, restarts), descent with tabu
// escapes, and Metropolis sampling.
#pragma once
#include "molvy_impl_state.hpp"
#include "search_worker_anneal.hpp"
#include "search_worker_iba.hpp"
#include "search_worker_metropolis.hpp"
#include "search_worker_move.hpp"

namespace zelk::molvy {

// One Kernighan-Lin pass: flips every variable once in order of its current
// delta, then rolls back to the best prefix. Returns the energy gain (< 0 on
// an improvement, 0 when no prefix improved or the pass was stopped early
// without improving).
template <class C, class E>
E kl_pass(SolDeltaImpl<C, E>& st) {
  return st.kl_pass(st.var_count_, 0);
}

template <class C, class E>
void kl_phase(SolDeltaImpl<C, E>& st) {
  for (int pass = 0; pass < 32; ++pass) {
    if (st.stop_now() || st.var_count_ == 0) return;
    if (!(kl_pass(st) < 0)) return;
    st.record_move();
  }
}

// The next PosMin flip: mostly an improving variable, else the least
// worsening one, avoiding tabu variables.
template <class C, class E>
uint32_t pos_min(SolDeltaImpl<C, E>& st) {
  return st.walk_choice();
}

// The search's shared objects as the local-search workers see them.
template <class C, class E>
struct MolvyStateHost {
  MolvyImpl<C, E>* s;
  bool take_hint(Bits& out) {
    std::optional<Bits> hint = s->take_hint();
    if (!hint) return false;
    out = std::move(*hint);
    return true;
  }
  bool pick_sa(Bits& b) { return s->options->sa_pool->pick(b); }
  bool pick_iba(Bits& b) { return s->options->iba_pool->pick(b); }
  void slice_bits(Bits& b) { s->options->slice_holder->copy_bits(b); }
  E slice_energy() { return s->options->slice_holder->current_energy(); }
  void insert_iba(const uint64_t* bits, uint32_t words) { s->options->iba_pool->insert(bits, words); }
  void add_flips(uint64_t flips) { s->add_flips(flips); }
};

// ... and as the descent and Metropolis workers see them: a state better
// than the slice's best goes to the slice holder and then the best holder
// (reported); the offers at a worker's end are not reported.
template <class C, class E>
struct MolvyWalkHost {
  MolvyImpl<C, E>* s;
  bool stop(double now) const { return s->should_stop_at(now); }
  double slice_deadline() const { return s->options->slice_deadline; }
  E slice_energy() const { return s->options->slice_holder->current_energy(); }
  E publish(const E& e, const uint64_t* bits, uint64_t) {
    return s->offer_slice_then_best(e, bits, true) ? e : s->options->slice_holder->current_energy();
  }
  void final_offer(const E& e, const uint64_t* bits) {
    s->offer_slice_then_best(e, bits, false);
    s->offer_best(e, bits, false);
  }
  void insert_sa(const uint64_t* bits) { s->options->sa_pool->insert(bits, s->word_count); }
};

template <class C, class E>
void iba_thread(MolvyImpl<C, E>* s, uint64_t index) {
  SolDeltaImpl<C, E> st(s->model, s);
  if (st.aborted) return;
  const MolvyOptions<E>& o = *s->options;
  MolvyStateHost<C, E> host{s};
  search::IbaParams p;
  p.steps = o.iba_steps;
  p.dt = o.iba_dt;
  p.warm = o.iba_warm;
  p.warm_eps = o.iba_warm_eps;
  p.c0 = s->iba_c0;
  p.kl_check_offset = 0;
  search::run_iba_worker(st, host, s->model, s->ising(), p, index, &s->worker_stats());
}

template <class C, class E>
void move_thread(MolvyImpl<C, E>* s, uint64_t index, uint64_t count) {
  SolDeltaImpl<C, E> st(s->model, s);
  if (st.aborted) return;
  MolvyStateHost<C, E> host{s};
  search::run_move_worker(st, host, index, count, search::MoveRules{true, 0}, &s->worker_stats());
}

template <class C, class E>
void escape_descent_thread(MolvyImpl<C, E>* s, uint64_t index) {
  MolvyWalkHost<C, E> host{s};
  search::run_anneal_worker(s->model, s->zero_deltas().data(), s->key_plan().direct, host, index, s->thread_count,
                            &s->worker_stats());
}

template <class C, class E>
void metropolis_thread(MolvyImpl<C, E>* s, uint64_t index) {
  MolvyWalkHost<C, E> host{s};
  search::run_metropolis_worker(s->model, s->zero_deltas().data(), s->key_plan().direct, host, index,
                                s->thread_count, s->metro_beta_min, s->metro_beta_max, &s->worker_stats());
}

}  // namespace zelk::molvy
