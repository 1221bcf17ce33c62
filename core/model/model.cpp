#include "model.hpp"

#include "large_pages.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fatal.hpp"
#include "memory_trim.hpp"
#include "model_check.hpp"
#include "profile_clock.hpp"
#include "var_registry.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace {

// Keeps the message of the first term that fails validation.
class FirstFailure {
 public:
  void record(std::string message) {
    int expected = 0;
    if (!flag_.compare_exchange_strong(expected, 1)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = std::move(message);
  }
  void abort_if_failed() {
    if (flag_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    fatal(message_);
  }

 private:
  std::atomic<int> flag_{0};
  std::mutex mutex_;
  std::string message_;
};

// The terms of e as chunks: row 0 is the head term, row k + 1 is chunk k of
// the term array.
struct Chunking {
  uint64_t t;       // array terms
  uint64_t chunks;  // C
  uint64_t length;  // terms per chunk
  uint32_t threads; // T

  explicit Chunking(const ExprImpl& e) : t(e.count) {
    threads = t > 0 ? std::max<uint32_t>(1, detail::threads_for(t)) : 1;
    chunks = std::min<uint64_t>(t, uint64_t{4} * threads);
    length = chunks ? (t + chunks - 1) / chunks : 0;
  }
  // Calls rows(row, first, count) on the head (row 0, when present) and on
  // every chunk of the term array (row k + 1), the chunks as items of one
  // parallel loop.
  template <class Rows>
  void run(const ExprImpl& e, Rows&& rows) const {
    if (!e.head_empty()) rows(uint64_t{0}, &e.head, uint64_t{1});
    detail::par_for_impl(chunks, t, [&](uint64_t c) {
      const uint64_t lo = std::min(t, c * length);
      const uint64_t hi = std::min(t, lo + length);
      rows(c + 1, e.terms + lo, hi - lo);
    });
  }
};

}  // namespace

namespace {

// A coefficient or the constant as the model stores it: unchanged, or in
// floating-point builds times the scale, rounded to the model's integers
// (checked to fit before compilation starts).
template <class To, class From>
To model_value(const From& v, double scale) {
#if ZELK_FLOAT_COEFFS
  return round_to_model_int<To>(v * scale, "Model: scaled value does not fit the model's integers");
#else
  return To(v);
#endif
}

}  // namespace

ModelImpl::~ModelImpl() {
  uint64_t terms = 0;
  for (uint64_t n : term_count) terms += n;
  // Released here rather than after this body, so that the trim sees them free.
  std::vector<std::vector<model_coeff_t>>().swap(coeff_array);
  std::vector<std::vector<uint32_t>>().swap(term_vars);
  trim_after_release(terms);
}

ModelImpl::ModelImpl(const ExprImpl& e, double scale_arg) {
  ProfileClock clock("  [Model] ");
  scale = ZELK_FLOAT_COEFFS ? scale_arg : 1.0;
#if ZELK_FLOAT_COEFFS
  if (const auto problem = scaled_model_problem(e, scale)) fatal(*problem);
#endif
  const uint64_t V = VarRegistry::instance().count();
  std::vector<uint8_t> var_flags(V, 0);

  // Simplified input is ordered by degree, so the last term has the highest
  // degree; a term above it is rejected during validation.
  max_degree = model_degree_slots(e);
  const Chunking chunking(e);
  const uint64_t rows = chunking.chunks + 1;
  const uint32_t D = max_degree;
  std::vector<uint32_t> counters(rows * D, 0);

  // Terms without variables belong to the constant; each row sums its own.
  std::vector<energy_t> row_constants(rows);
  FirstFailure failure;
  auto validate = [&](const TermImpl& term, uint32_t* row_counts, energy_t& row_constant) {
    const uint32_t g = term.degree();
    if (g == 0) {
      row_constant += energy_t(term.coeff);
      return;
    }
    if (auto problem = model_term_problem(term, D, V)) {
      failure.record(std::move(*problem));
      return;
    }
    ++row_counts[g - 1];
    for (uint32_t j = 0; j < g; ++j) {
      std::atomic_ref<uint8_t>(var_flags[var_of(term.vars[j])]).store(1, std::memory_order_relaxed);
    }
  };
  // Each chunk counts in a local row and stores it once, so chunks never
  // write neighbouring counters while they run.
  chunking.run(e, [&](uint64_t row, const TermImpl* terms, uint64_t n) {
    std::vector<uint32_t> row_counts(D, 0);
    energy_t row_constant{};
    for (uint64_t i = 0; i < n; ++i) validate(terms[i], row_counts.data(), row_constant);
    std::copy(row_counts.begin(), row_counts.end(), counters.begin() + row * D);
    row_constants[row] = std::move(row_constant);
  });
  failure.abort_if_failed();
#if ZELK_FLOAT_COEFFS
  // The constant the scale was checked against, summed in term order.
  constant = model_value<model_energy_t>(model_constant_of(e), scale);
#else
  energy_t merged = e.constant;
  for (const energy_t& c : row_constants) merged += c;
  constant = model_value<model_energy_t>(merged, scale);
#endif
  clock.mark("Phase 1a (parallel count + validate + var_flags)");

  // Per degree: totals, and each row's first slot as the prefix sum of the
  // rows before it, so every term lands in expression order.
  term_count.assign(D, 0);
  std::vector<uint64_t> next_slot(rows * D, 0);
  for (uint32_t d = 0; d < D; ++d) {
    uint64_t sum = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      next_slot[r * D + d] = sum;
      sum += counters[r * D + d];
    }
    term_count[d] = sum;
  }
  term_vars.resize(D);
  coeff_array.resize(D);
  for (uint32_t d = 0; d < D; ++d) {
    detail::reserve_large(term_vars[d], term_count[d] * (d + 1));
    detail::reserve_large(coeff_array[d], term_count[d]);
    term_vars[d].resize(term_count[d] * (d + 1));
    coeff_array[d].resize(term_count[d]);
  }
  clock.mark("Phase 1b (merge counts + allocate flat arrays)");

  if (D > 0) {
    chunking.run(e, [&](uint64_t row, const TermImpl* terms, uint64_t n) {
      std::vector<uint64_t> next(next_slot.begin() + row * D, next_slot.begin() + (row + 1) * D);
      for (uint64_t i = 0; i < n; ++i) {
        const TermImpl& term = terms[i];
        const uint32_t g = term.degree();
        if (g == 0) continue;
        const uint64_t s = next[g - 1]++;
        coeff_array[g - 1][s] = model_value<model_coeff_t>(term.coeff, scale);
        uint32_t* out = term_vars[g - 1].data() + s * g;
        for (uint32_t j = 0; j < g; ++j) out[j] = term.vars[j];
      }
    });
    clock.mark("Phase 1c (parallel fill flat arrays)");

    // Dense numbering in ascending id: count flagged ids per chunk, prefix
    // sum, then number each chunk's ids from its first position.
    index_map.assign(V, -1);
    const uint64_t K = V == 0 ? 1 : std::min<uint64_t>(V, uint64_t{4} * chunking.threads);
    const uint64_t span = V == 0 ? 0 : (V + K - 1) / K;
    std::vector<uint64_t> first(K + 1, 0);
    detail::par_for_impl(K, V, [&](uint64_t k) {
      const uint64_t hi = std::min(V, (k + 1) * span);
      uint64_t c = 0;
      for (uint64_t id = k * span; id < hi; ++id) c += var_flags[id];
      first[k + 1] = c;
    });
    for (uint64_t k = 0; k < K; ++k) first[k + 1] += first[k];
    vars.resize(first[K]);
    detail::par_for_impl(K, V, [&](uint64_t k) {
      const uint64_t hi = std::min(V, (k + 1) * span);
      uint64_t p = first[k];
      for (uint64_t id = k * span; id < hi; ++id) {
        if (!var_flags[id]) continue;
        index_map[id] = static_cast<int32_t>(p);
        vars[p] = static_cast<vindex_t>(id);
        ++p;
      }
    });
    clock.mark("Phase 2 (parallel prefix-sum var_flags scan + dense index_map)");

    for (uint32_t d = 0; d < D; ++d) {
      std::vector<uint32_t>& lits = term_vars[d];
      detail::par_for_impl(lits.size(), lits.size(), [&](uint64_t i) {
        const uint32_t l = lits[i];
        lits[i] = static_cast<uint32_t>(index_map[l & ~kNegBit]) | (l & kNegBit);
      });
    }
    clock.mark("Phase 3 (parallel remap)");
  }

  literal_ptrs_.resize(D);
  coeff_ptrs_.resize(D);
  for (uint32_t d = 0; d < D; ++d) {
    literal_ptrs_[d] = term_vars[d].data();
    coeff_ptrs_[d] = coeff_array[d].data();
  }
}

model_energy_t ModelImpl::energy(const uint64_t* bits) const {
  model_energy_t v = constant;
  for (uint32_t d = 1; d <= max_degree; ++d) {
    const uint32_t* lits = term_vars[d - 1].data();
    const model_coeff_t* coeffs = coeff_array[d - 1].data();
    const uint64_t n = term_count[d - 1];
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t* term = lits + i * d;
      uint32_t j = 0;
      while (j < d && (bit_at(bits, term[j] & ~kNegBit) ^ (term[j] >> 31)) == 1) ++j;
      if (j == d) v += model_energy_t(coeffs[i]);
    }
  }
  return v;
}

FlatModel ModelImpl::flat() const noexcept {
  return FlatModel{var_count(), max_degree, &constant, term_count.data(), literal_ptrs_.data(),
                   coeff_ptrs_.data()};
}

}  // namespace zelk
