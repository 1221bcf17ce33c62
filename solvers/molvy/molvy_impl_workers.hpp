// The four worker kinds of a time slice: IBA dynamics with greedy and KL
// polish, moves (random kicks, PosMin walks, greedy descents, restarts),
// descent with tabu escapes, and Metropolis sampling.
#pragma once
#include <cmath>
#include <random>

#include "molvy_impl_state.hpp"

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

template <class C, class E>
void iba_thread(MolvyImpl<C, E>* s, uint64_t index) {
  SolDeltaImpl<C, E> st(s->model, s);
  if (st.aborted) return;
  MolvyOptions<E>& o = *s->options;
  std::random_device device("default");
  std::mt19937 gen(static_cast<uint32_t>((index + 1) * 0x9E3779B9ull) ^ static_cast<uint32_t>(device()));
  auto uniform = [&] { return std::generate_canonical<double, 53>(gen); };
  const uint32_t n = s->var_count;
  const int64_t steps = std::max<int64_t>(2, o.iba_steps);
  int64_t check_every = 1024;
  if (s->iba_ops_per_step > 1) {
    check_every = std::clamp<int64_t>(static_cast<int64_t>(1e7 / s->iba_ops_per_step), 1, 1024);
  }
  const auto& m = s->model;
  std::vector<double> x(n), y(n);
  std::vector<int8_t> spin(n);
  Bits target(s->word_count);
  for (;;) {
    if (s->should_stop()) break;
    std::optional<Bits> warm;
    if (o.iba_warm > 0 && o.iba_warm > uniform()) warm = o.sa_pool->pick();
    for (uint32_t i = 0; i < n; ++i) {
      const double u = uniform();
      x[i] = 0.2 * u - 0.1;
      if (warm) x[i] = x[i] * o.iba_warm_eps + (bit_of(warm->data(), i) ? o.iba_warm_eps : -o.iba_warm_eps);
      y[i] = 0.2 * uniform() - 0.1;
    }
    bool stopped = false;
    for (int64_t f = 0; f < steps; ++f) {
      if (f % check_every == 0 && s->should_stop()) {
        stopped = true;
        break;
      }
      const double a = 1.0 - static_cast<double>(f) / static_cast<double>(steps - 1);
      for (uint32_t i = 0; i < n; ++i) spin[i] = x[i] >= 0 ? 1 : -1;
      for (uint32_t i = 0; i < n; ++i) {
        double field = s->ising_h[i];
        for (uint64_t k = m.quad_offset_[i]; k < m.quad_offset_[i + 1]; ++k) {
          field -= 0.25 * s->iba_quad[k] * spin[MolvyImpl<C, E>::Model::var_of(m.quad_neighbor_[k])];
        }
        if (m.hi_degree_count_ != 0) {
          delta_model_detail::for_each_hi_occurrence(m, i, [&](uint32_t d, uint32_t t, uint32_t p, bool neg) {
            const uint32_t* lits = m.term_literals(d, t);
            for (uint32_t j = 0; j < d; ++j) {
              if (j == p) continue;
              const bool lit_neg = MolvyImpl<C, E>::Model::negated(lits[j]);
              if ((spin[MolvyImpl<C, E>::Model::var_of(lits[j])] > 0) == lit_neg) return;
            }
            const double c = s->iba_hi[d - 3][t];
            field -= (neg ? -0.5 : 0.5) * c;
          });
        }
        y[i] += o.iba_dt * (s->iba_c0 * field - a * x[i]);
      }
      for (uint32_t i = 0; i < n; ++i) {
        x[i] += o.iba_dt * y[i];
        if (x[i] > 1) {
          x[i] = 1;
          y[i] = 0;
        } else if (x[i] < -1) {
          x[i] = -1;
          y[i] = 0;
        }
      }
    }
    if (stopped || s->should_stop()) break;
    std::fill(target.begin(), target.end(), 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (x[i] >= 0) toggle_bit(target.data(), i);
    }
    st.move_to(target.data());
    st.greedy();
    kl_phase(st);
    o.iba_pool->insert(st.bits(), s->word_count);
  }
  s->add_flips(st.flip_count());
}

// The next PosMin flip: mostly an improving variable, else the least
// worsening one, avoiding tabu variables.
template <class C, class E>
uint32_t pos_min(SolDeltaImpl<C, E>& st) {
  return st.walk_choice();
}

template <class C, class E>
void move_thread(MolvyImpl<C, E>* s, uint64_t index, uint64_t count) {
  SolDeltaImpl<C, E> st(s->model, s);
  if (st.aborted) return;
  MolvyOptions<E>& o = *s->options;
  const uint32_t n = s->var_count;
  const uint64_t walk = move_walk_length(n, index, count);
  const uint64_t r_mod = walk / 2 + 1;
  uint64_t r = 1;
  E sbest = o.slice_holder->current_energy();
  if (index % 2 == 1) st.set_all_ones();
  if (std::optional<Bits> hint = s->take_hint()) st.move_to(hint->data());
  auto kick_and_descend = [&] {
    st.kick(r);
    st.greedy();
    st.walk(walk);
    st.greedy();
  };
  while (!st.stop_now()) {
    kick_and_descend();
    std::optional<Bits> restart;
    switch (search::below(st.rng(), 3)) {
      case 0:
        restart = o.sa_pool->pick();
        break;
      case 1:
        restart = o.iba_pool->pick();
        break;
      default:
        break;
    }
    if (!restart) restart = o.slice_holder->snapshot().second;
    st.move_to(restart->data());
    kick_and_descend();
    const E now = o.slice_holder->current_energy();
    if (now == sbest) {
      r = (r + 1) % r_mod;
      if (r == 0) r = 1;
    } else {
      r = 1;
    }
    sbest = now;
  }
  s->add_flips(st.flip_count());
}

// Variable choice of the descent and Metropolis workers: odd-numbered ones
// draw at random, even-numbered ones sweep from their cursor.
inline uint32_t next_scan_variable(uint64_t index, uint32_t n, uint64_t& cursor) {
  if (index % 2 == 1) return thread_rng_below(n);
  const uint32_t v = static_cast<uint32_t>(cursor);
  cursor = n ? (cursor + 1) % n : 0;
  return v;
}

template <class C, class E>
void escape_descent_thread(MolvyImpl<C, E>* s, uint64_t index) {
  MolvyOptions<E>& o = *s->options;
  const uint32_t n = s->var_count;
  const uint32_t words = s->word_count;
  Bits bits(words, 0);
  E e = s->model.energy_all_zero_;
  E lbest = e;
  E sbest = o.slice_holder->current_energy();
  uint32_t ring[7];
  std::fill(std::begin(ring), std::end(ring), kNotInHeap);
  uint32_t ring_at = 0;
  uint32_t cand = kNotInHeap;
  E cand_delta = 0;
  uint64_t idle = 0;
  uint32_t window = 1;
  bool at_new_best = true;
  Bits snap_bits;
  E snap_energy = e;
  bool snap_valid = false;
  double last_publish = -1e18, last_snapshot = -1e18;
  const double interval = words / 5e7;
  const double start = molvy_elapsed();
  const double length = std::max(o.slice_deadline - start, 1e-9);
  uint64_t cursor = uint64_t(n) * index / (s->thread_count ? s->thread_count : 1);
  for (uint64_t k = 0;; ++k) {
    if (k % 1024 == 0) {
      if (s->should_stop()) break;
      window = descent_window(n, (molvy_elapsed() - start) / length);
      sbest = o.slice_holder->current_energy();
    }
    const uint32_t v = next_scan_variable(index, n, cursor);
    const E d = s->scratch_flip_delta(bits.data(), v);
    if (d < 0) {
      toggle_bit(bits.data(), v);
      e += d;
      if (e < lbest) {
        lbest = e;
        at_new_best = true;
        const double now = molvy_elapsed();
        if (e < sbest && now - last_publish >= interval) {
          if (s->offer_slice_then_best(e, bits.data(), true)) {
            sbest = e;
          } else {
            sbest = o.slice_holder->current_energy();
          }
          last_publish = now;
        }
      }
      cand = kNotInHeap;
      idle = 0;
      continue;
    }
    if ((cand == kNotInHeap || d < cand_delta) && std::find(std::begin(ring), std::end(ring), v) == std::end(ring)) {
      cand = v;
      cand_delta = d;
    }
    if (++idle < window) continue;
    if (cand == kNotInHeap) {
      idle = 0;
      continue;
    }
    if (at_new_best && cand_delta > 0) {
      const double now = molvy_elapsed();
      if (now - last_snapshot >= interval) {
        snap_bits = bits;
        snap_energy = e;
        snap_valid = true;
        last_snapshot = now;
      }
      at_new_best = false;
    }
    toggle_bit(bits.data(), cand);
    e += cand_delta;
    ring[ring_at] = cand;
    ring_at = (ring_at + 1) % 7;
    cand = kNotInHeap;
    idle = 0;
  }
  if (!at_new_best && snap_valid) {
    s->offer_slice_then_best(snap_energy, snap_bits.data(), false);
    s->offer_best(snap_energy, snap_bits.data(), false);
    o.sa_pool->insert(snap_bits.data(), words);
  } else {
    o.sa_pool->insert(bits.data(), words);
  }
  s->offer_slice_then_best(e, bits.data(), false);
  s->offer_best(e, bits.data(), false);
}

template <class C, class E>
void metropolis_thread(MolvyImpl<C, E>* s, uint64_t index) {
  MolvyOptions<E>& o = *s->options;
  const auto& m = s->model;
  const uint32_t n = s->var_count;
  const uint32_t words = s->word_count;
  using Model = typename MolvyImpl<C, E>::Model;
  Bits x(words, 0);
  std::vector<E> field(n, E(0));
  for (uint32_t v = 0; v < n; ++v) {
    for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
      if (Model::negated(m.quad_neighbor_[k])) field[v] += E(m.quad_coeff_[k]);
    }
  }
  E energy = m.energy_all_zero_;
  Bits best_bits(words, 0);
  E best_energy = energy;
  E slice_seen = o.slice_holder->current_energy();
  const double beta_lo = std::max(s->metro_beta_min, 1e-30);
  const double log_ratio = std::log(std::max(s->metro_beta_max, beta_lo) / beta_lo);
  double beta = beta_lo;
  constexpr int kSmallDeltas = 64;
  double small_accept[kSmallDeltas + 1] = {};
  const double copy_interval = words / 5e7;
  double last_copy = -1e18, last_publish = -1e18;
  const double t0 = molvy_elapsed();
  const double duration = std::max(o.slice_deadline - t0, 1e-9);
  uint64_t cursor = uint64_t(index) * n / std::max<uint64_t>(s->thread_count, 1);
  for (uint64_t it = 0;; ++it) {
    if (s->should_stop()) break;
    if (it % 1024 == 0) {
      beta = beta_lo * std::exp(std::min((molvy_elapsed() - t0) / duration, 1.0) * log_ratio);
      for (int k = 1; k <= kSmallDeltas; ++k) small_accept[k] = beta * k >= 30 ? 0.0 : std::exp(-beta * k);
    }
    const uint32_t v = next_scan_variable(index, n, cursor);
    const int sgn = bit_of(x.data(), v) ? -1 : 1;
    E d = E(m.linear_[v]) + field[v];
    if (sgn < 0) d = -d;
    if (m.hi_degree_count_ != 0) d += s->hi_flip_delta_(x.data(), v, sgn);
    if (d > 0) {
      // Small integral uphill steps read e^(-beta d) from the table.
      const double dd = to_double(d);
      double p;
      if (dd <= kSmallDeltas) {
        p = small_accept[static_cast<int>(dd)];
      } else {
        const double b = beta * dd;
        if (b >= 30) continue;
        p = std::exp(-b);
      }
      if (!(thread_rng_below(1u << 24) * (1.0 / 16777216.0) < p)) continue;
    }
    for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
      const uint32_t p = m.quad_neighbor_[k];
      const bool up = (sgn > 0) != Model::negated(p);
      if (up) {
        field[Model::var_of(p)] += E(m.quad_coeff_[k]);
      } else {
        field[Model::var_of(p)] -= E(m.quad_coeff_[k]);
      }
    }
    toggle_bit(x.data(), v);
    energy += d;
    if (energy < best_energy) {
      const double now = molvy_elapsed();
      if (now - last_copy >= copy_interval) {
        best_bits = x;
        best_energy = energy;
        last_copy = now;
      }
      if (energy < slice_seen && now - last_publish >= copy_interval) {
        slice_seen = s->offer_slice_then_best(energy, x.data(), true) ? energy : o.slice_holder->current_energy();
        last_publish = now;
      }
    }
  }
  s->offer_slice_then_best(best_energy, best_bits.data(), false);
  s->offer_best(best_energy, best_bits.data(), false);
  o.sa_pool->insert(best_bits.data(), words);
}

}  // namespace zelk::molvy
