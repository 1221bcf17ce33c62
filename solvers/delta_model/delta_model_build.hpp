// Construction of the DeltaModel. Included only by the per-type instantiation
// sources (zelk_delta_model_<code>), so each type pair is compiled once.
//
// The quadratic rows and the higher-degree incidence lists are both built by
// one stable counting sort in parallel chunks (per-chunk histograms, prefix
// sums, scatter): the tables are identical to a serial pass in term order,
// whatever the thread count, and no locks or atomics touch the data.
#pragma once
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "delta_model.hpp"

namespace zelk {

namespace delta_model_detail {

inline uint64_t counting_chunks(uint64_t items, uint64_t keys) {
  uint64_t chunks = std::max<uint64_t>(std::min<uint64_t>(uint64_t(4) * dm_num_threads(), items), 1);
  const uint64_t budget = counter_matrix_budget.load(std::memory_order_relaxed) / sizeof(uint64_t);
  if (keys > 0 && chunks * keys > budget) chunks = std::max<uint64_t>(budget / keys, 1);
  return chunks;
}

// Stable counting sort of the entries of `items` items into `keys` buckets.
// count_item(t, add) calls add(key) for every entry of item t; place_item(t,
// slot) calls slot(key) for the same entries in the same order and receives the
// entry's position. offsets gets keys+1 bucket starts.
template <class CountItem, class PlaceItem>
void counting_sort(uint64_t items, uint64_t keys, uint64_t* offsets, CountItem&& count_item,
                   PlaceItem&& place_item) {
  const uint64_t chunks = counting_chunks(items, keys);
  flat_vector<uint64_t> counters(chunks * keys, 0);
  dm_par_for_fixed_chunks(items, chunks, [&](uint64_t c, uint64_t begin, uint64_t end) {
    uint64_t* row = counters.data() + c * keys;
    for (uint64_t t = begin; t < end; ++t) count_item(t, [row](uint64_t key) { ++row[key]; });
  });
  // Per key: exclusive prefix over the chunks, the total into offsets[key+1].
  dm_par_for(keys, [&](uint64_t key) {
    uint64_t running = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      uint64_t& cell = counters[c * keys + key];
      const uint64_t here = cell;
      cell = running;
      running += here;
    }
    offsets[key + 1] = running;
  });
  offsets[0] = 0;
  for (uint64_t key = 0; key < keys; ++key) offsets[key + 1] += offsets[key];
  dm_par_for_fixed_chunks(items, chunks, [&](uint64_t c, uint64_t begin, uint64_t end) {
    uint64_t* row = counters.data() + c * keys;
    for (uint64_t t = begin; t < end; ++t) {
      place_item(t, [row, offsets](uint64_t key) { return offsets[key] + row[key]++; });
    }
  });
}

inline uint32_t literal_key(uint32_t literal) { return (literal << 1) | (literal >> 31); }

class PhaseProfile {
 public:
  PhaseProfile() : last_(std::chrono::steady_clock::now()) {}
  void mark(const char* phase) {
    const auto now = std::chrono::steady_clock::now();
    if (std::getenv("ZELK_DELTA_PROFILE")) {
      const double seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count() / 1e9;
      std::cerr << "    [DeltaModel] " << phase << ": " << seconds << "s\n";
    }
    last_ = std::chrono::steady_clock::now();
  }

 private:
  std::chrono::steady_clock::time_point last_;
};

}  // namespace delta_model_detail

template <class Coeff, class Energy>
BasicDeltaModel<Coeff, Energy>::BasicDeltaModel(uint32_t n, uint32_t slots, const Energy* constant,
                                                 const uint64_t* term_counts, const uint32_t* const* term_vars,
                                                 const Coeff* const* term_coeffs)
    : var_count_(n),
      slot_count_(slots),
      constant_(*constant),
      term_counts_(term_counts),
      term_vars_(term_vars),
      term_coeffs_(term_coeffs) {
  using namespace delta_model_detail;
  // Term indices of the degrees 3 and more are stored in 32 bits.
  for (uint32_t d = 3; d <= slots; ++d) {
    const uint64_t g = term_counts[d - 1];
    if (g > 0xFFFFFFFFull) {
      throw std::runtime_error("DeltaModel: degree " + std::to_string(d) + " term count " + std::to_string(g) +
                               " exceeds uint32_t (current term-ID storage limit)");
    }
  }
  // Energies of the two trivial assignments.
  energy_all_zero_ = constant_;
  energy_all_one_ = constant_;
  for (uint32_t s = 0; s < slots; ++s) {
    const uint32_t d = s + 1;
    for (uint64_t t = 0; t < term_counts[s]; ++t) {
      const uint32_t* lits = term_vars[s] + t * d;
      bool all_neg = true, all_plain = true;
      for (uint32_t j = 0; j < d; ++j) {
        if (lits[j] & kNegBit) {
          all_plain = false;
        } else {
          all_neg = false;
        }
      }
      if (all_neg) energy_all_zero_ += term_coeffs[s][t];
      if (all_plain) energy_all_one_ += term_coeffs[s][t];
    }
  }
  PhaseProfile profile;

  // Linear coefficients, a negated literal contributing -c.
  linear_.assign(n, Coeff(0));
  if (slots >= 1) {
    for (uint64_t t = 0; t < term_counts[0]; ++t) {
      const uint32_t l = term_vars[0][t];
      if (l & kNegBit) {
        linear_[l & ~kNegBit] -= term_coeffs[0][t];
      } else {
        linear_[l] += term_coeffs[0][t];
      }
    }
  }
  profile.mark("build_term1");

  // Quadratic rows: two entries per term, the row literal's sign folded into
  // the value.
  quad_offset_.assign(uint64_t(n) + 1, 0);
  if (slots >= 2 && term_counts[1] > 0) {
    const uint64_t m = term_counts[1];
    const uint32_t* lits = term_vars[1];
    const Coeff* coeffs = term_coeffs[1];
    quad_neighbor_.resize(2 * m);
    quad_coeff_.resize(2 * m);
    counting_sort(
        m, n, quad_offset_.data(),
        [&](uint64_t t, auto add) {
          add(lits[2 * t] & ~kNegBit);
          add(lits[2 * t + 1] & ~kNegBit);
        },
        [&](uint64_t t, auto slot) {
          const uint32_t a = lits[2 * t], b = lits[2 * t + 1];
          const uint64_t sa = slot(a & ~kNegBit);
          quad_neighbor_[sa] = b;
          quad_coeff_[sa] = (a & kNegBit) ? Coeff(-coeffs[t]) : coeffs[t];
          const uint64_t sb = slot(b & ~kNegBit);
          quad_neighbor_[sb] = a;
          quad_coeff_[sb] = (b & kNegBit) ? Coeff(-coeffs[t]) : coeffs[t];
        });
  }
  profile.mark("build_term2");

  // Incidence lists of the degrees 3 and more, one block per degree.
  hi_degree_count_ = slots > 2 ? slots - 2 : 0;
  if (hi_degree_count_ > 0) {
    uint64_t literal_total = 0, term_total = 0;
    for (uint32_t d = 3; d <= slots; ++d) {
      const uint64_t g = term_counts[d - 1];
      literal_total += d * g;
      term_total += g;
    }
    const uint64_t block = 2 * uint64_t(n) + 1;
    hi_offset_.assign(hi_degree_count_ * block, 0);
    hi_position_.resize(literal_total);
    hi_term_.resize(literal_total);
    hi_negated_count_.resize(term_total);
    hi_offset_by_degree_.resize(hi_degree_count_);
    hi_position_by_degree_.resize(hi_degree_count_);
    hi_term_by_degree_.resize(hi_degree_count_);
    hi_negated_count_by_degree_.resize(hi_degree_count_);
    uint64_t literal_base = 0, term_base = 0;
    for (uint32_t k = 0; k < hi_degree_count_; ++k) {
      const uint32_t d = k + 3;
      const uint64_t g = term_counts[d - 1];
      hi_offset_by_degree_[k] = hi_offset_.data() + k * block;
      hi_position_by_degree_[k] = hi_position_.data() + literal_base;
      hi_term_by_degree_[k] = hi_term_.data() + literal_base;
      hi_negated_count_by_degree_[k] = hi_negated_count_.data() + term_base;
      if (g > 0) {
        const uint32_t* lits = term_vars[d - 1];
        uint64_t* offsets = hi_offset_.data() + k * block;
        uint16_t* positions = hi_position_.data() + literal_base;
        uint32_t* terms = hi_term_.data() + literal_base;
        uint16_t* negs = hi_negated_count_.data() + term_base;
        counting_sort(
            g, 2 * uint64_t(n), offsets,
            [&](uint64_t t, auto add) {
              uint16_t neg = 0;
              for (uint32_t j = 0; j < d; ++j) {
                const uint32_t l = lits[t * d + j];
                neg += (l >> 31);
                add(literal_key(l));
              }
              negs[t] = neg;
            },
            [&](uint64_t t, auto slot) {
              for (uint32_t j = 0; j < d; ++j) {
                const uint32_t l = lits[t * d + j];
                const uint64_t at = slot(literal_key(l));
                positions[at] = static_cast<uint16_t>(j | ((l & kNegBit) ? kPosNegBit : 0));
                terms[at] = static_cast<uint32_t>(t);
              }
            });
      }
      literal_base += d * g;
      term_base += g;
    }
  }
  profile.mark("build_hi");

  // The sign bit of negated occurrences is written by the scatter above; the
  // flag says whether any exists.
  for (uint32_t k = 0; k < hi_degree_count_ && !has_negated_hi_; ++k) {
    const uint64_t* off = hi_offset_by_degree_[k];
    for (uint32_t v = 0; v < n; ++v) {
      if (off[2 * uint64_t(v) + 2] > off[2 * uint64_t(v) + 1]) {
        has_negated_hi_ = true;
        break;
      }
    }
  }
  profile.mark("encode_hi_pos_eff_sign");

  // Flip deltas of the all-one assignment.
  coeff_sum_.assign(n, Energy(0));
  dm_par_for(n, [&](uint64_t v) {
    Energy sum = Energy(0);
    sum -= linear_[v];
    for (uint64_t k = quad_offset_[v]; k < quad_offset_[v + 1]; ++k) {
      if (!(quad_neighbor_[k] & kNegBit)) sum -= quad_coeff_[k];
    }
    for (uint32_t k = 0; k < hi_degree_count_; ++k) {
      const uint32_t d = k + 3;
      const uint64_t* off = hi_offset_by_degree_[k];
      const uint16_t* pos = hi_position_by_degree_[k];
      const uint32_t* terms = hi_term_by_degree_[k];
      for (uint64_t e = off[2 * v]; e < off[2 * v + 2]; ++e) {
        const uint32_t t = terms[e];
        const uint32_t p = pos[e] & 0x7FFFu;
        const uint32_t* lits = term_literals(d, t);
        bool other_negated = false;
        for (uint32_t j = 0; j < d && !other_negated; ++j) other_negated = j != p && (lits[j] & kNegBit);
        if (other_negated) continue;
        if (pos[e] & kPosNegBit) {
          sum += term_coeff(d, t);
        } else {
          sum -= term_coeff(d, t);
        }
      }
    }
    coeff_sum_[v] = sum;
  });
  profile.mark("build_coeff_sum");
}

}  // namespace zelk
