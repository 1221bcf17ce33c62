// Target generation: every result a device reports is answered with one new
// target for the same slot, built like a genetic algorithm's offspring from
// the slot's phase pools, the search's best, the user's hint, the CPU
// engine's sample pools, the slot's variable frequencies or the sorted term
// list.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quarn_host_timer.hpp"
#include "quarn_sol_pools.hpp"
#include "quarn_sorted_terms.hpp"

namespace zelk::quarn {

enum class GAType : uint8_t {
  Init = 0,
  Random,
  Best,
  Mutation,
  PopCountMutation,
  CrossOver,
  XCrossOver,
  Hint,
  TermGuided,
  FreqSample,
  SAPool,
  IBAPool,
  Void = 255
};

inline const char* str(GAType t) {
  static const char* const names[] = {"Init",      "Random",     "Best", "Mutation",   "PopCountMutation",
                                      "CrossOver", "XCrossOver", "Hint", "TermGuided", "FreqSample",
                                      "SAPool",    "IBAPool"};
  const auto v = uint8_t(t);
  if (v < 12) return names[v];
  return t == GAType::Void ? "Void" : "Unknown";
}

inline constexpr GAType kGATypeChoices[] = {GAType::Random,    GAType::Best,       GAType::Mutation,
                                            GAType::PopCountMutation, GAType::CrossOver, GAType::XCrossOver,
                                            GAType::TermGuided, GAType::FreqSample};
inline constexpr uint32_t kChoiceCount = 8;

// The user's hint of a running search; each Hint target uses up one unit.
struct HintBox {
  std::mutex mutex;
  std::vector<uint64_t> bits;
  std::atomic<int32_t> countdown{0};
  void set(const uint64_t* words, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    bits.assign(words, words + count);
    countdown.store(100);
  }
};

struct TargetSources {
  TargetSources(SolPools& p, HostTimer& t, HintBox& h, int32_t strategy = 2, const SortedTermList* term_list = nullptr,
                std::optional<i128> zero = std::nullopt)
      : pools(p), timer(t), hint(h), strategy_option(strategy), terms(term_list), zero_energy(zero) {}
  SolPools& pools;
  HostTimer& timer;
  HintBox& hint;
  int32_t strategy_option = 2;
  // Terms of degree 2 and more for term-guided targets (null or empty: none).
  const SortedTermList* terms = nullptr;
  // The model's all-zero energy: the early-exit bound when nothing better is known.
  std::optional<i128> zero_energy;
};

struct Target {
  HostToDeviceAttr attr{};
  std::vector<uint64_t> bits;
};

namespace target_detail {

inline void flip_random(std::vector<uint64_t>& bits, uint32_t n, uint32_t count) {
  for (uint32_t i = 0; i < count && n > 0; ++i) {
    const uint32_t v = thread_rng_below(n);
    bits[v / 64] ^= uint64_t(1) << (v % 64);
  }
}
// Where the mask has a 1 the own bit is inverted, elsewhere it is ORed with
// the other's bit.
inline void crossover(std::vector<uint64_t>& own, const std::vector<uint64_t>& other) {
  for (std::size_t i = 0; i < own.size(); ++i) {
    const uint64_t g = taus88_next64();
    own[i] = (g ^ own[i]) | (~g & other[i]);
  }
}

}  // namespace target_detail

// The search's best energy as far as it is known (top pool, CPU tracker), or
// the all-zero energy, or kI128Max.
inline i128 early_exit_energy(TargetSources& src) {
  i128 e = src.pools.top().best_energy();
  if (src.pools.cpu_best) e = std::min(e, i128(src.pools.cpu_best->energy()));
  if (e == kI128Max && src.zero_energy) e = *src.zero_energy;
  return e;
}

namespace target_detail {

// A pool member repaired along the sorted term list: up to 5 unsatisfied
// references made true, drawn with a bias to the front or walked in order.
inline void term_guided(const SortedTermList& terms, std::vector<uint64_t>& bits, uint32_t n) {
  std::vector<int8_t> assigned(n, -1);
  uint32_t applied = 0;
  auto visit = [&](const TermRef& ref) {
    if (terms.is_unsatisfied(ref, bits.data()) && terms.try_apply(ref, bits.data(), assigned)) ++applied;
  };
  const std::size_t size = terms.refs.size();
  if (taus88_next() & 1u) {
    for (int draw = 0; draw < 100 && applied <= 4; ++draw) {
      const float x = float(taus88_next()) * 0x1p-32f;
      const auto i = std::size_t(x * x * float(size));
      visit(terms.refs[i < size ? i : 0]);
    }
  } else {
    for (std::size_t i = 0; i < size && applied <= 4; ++i) visit(terms.refs[i]);
  }
}

// A sample of the CPU engine's pool, or random bits without one of the
// right length.
inline std::vector<uint64_t> sample_or_random(SolPools& pools, const std::atomic<std::shared_ptr<PowerSAPool>>* slot) {
  std::vector<uint64_t> out;
  if (slot) {
    if (auto pool = slot->load(); pool && pool->pick(out) && out.size() == pools.words()) return out;
  }
  return pools.random_bits();
}

inline bool holds_samples(const std::atomic<std::shared_ptr<PowerSAPool>>* slot) {
  if (!slot) return false;
  auto pool = slot->load();
  return pool && pool->size() > 0;
}

}  // namespace target_detail

// The next target of global slot `slot` in phase `phase`.
inline Target generate_target(TargetSources& src, uint32_t slot, uint32_t phase) {
  using namespace target_detail;
  SolPools& pools = src.pools;
  const GpuEnvSwitches& env = pools.env();
  const uint32_t n = pools.var_count(), words = pools.words(), k = phase % SolPools::kPhasePools;
  Target out;
  if (env.cheap_target) {
    out.attr = empty_target(src.timer.phase());
    out.bits = pools.random_bits();
    out.attr.ga_type = uint8_t(GAType::Random);
    out.attr.strategy = src.strategy_option == 1 ? 1u : 0u;
    return out;
  }
  // Second half of a phase: "Best" takes the search's best.
  std::optional<std::vector<uint64_t>> search_best;
  const bool half = src.timer.half();
  if (half) {
    const i128 top_best = pools.top().best_energy();
    if (pools.cpu_best && i128(pools.cpu_best->energy()) < top_best) {
      energy_t e;
      search_best.emplace();
      pools.cpu_best->copy_best(e, *search_best);
    } else if (top_best != kI128Max) {
      const auto snap = pools.top().snapshot();
      if (!snap.empty()) search_best = snap.front().bits;
    }
  }
  SamplePools* samples = pools.samples;
  SolPools::Slot& s = pools.slot(slot);
  std::unique_lock<std::mutex> lock(s.mutexes[k]);
  const auto& pool = s.pools[k];
  out.attr = empty_target(src.timer.phase());

  GAType kind = GAType::Random;
  if (!pool.empty()) {
    if (taus88_next() % 20 == 0) {
      kind = kGATypeChoices[thread_rng_below(kChoiceCount)];
    } else {
      kind = GAType(pool[thread_rng_below64(pool.size())].ga_type);
      if (kind == GAType::Init) kind = kGATypeChoices[thread_rng_below(kChoiceCount)];
    }
  }
  // Overrides, each with chance 1 / (L + 1) when its source has something:
  // the hint, then the annealing samples, then the IBA samples.
  auto draw = [] { return taus88_next() % (kChoiceCount + 1) == 0; };
  if (src.hint.countdown.load() > 0 && draw()) {
    kind = GAType::Hint;
  } else if (samples && holds_samples(&samples->sa) && draw()) {
    kind = GAType::SAPool;
  } else if (samples && holds_samples(&samples->iba) && draw()) {
    kind = GAType::IBAPool;
  }

  uint32_t strategy;
  if (src.strategy_option == 0 || src.strategy_option == 1) {
    strategy = uint32_t(src.strategy_option);
  } else if (pool.empty() || taus88_next() % 20 == 0) {
    strategy = taus88_next() & 1u;
  } else {
    strategy = pool[thread_rng_below64(pool.size())].strategy & 1u;
  }
  pools.strategy_count[strategy].fetch_add(1);
  if (uint8_t(kind) <= 11) pools.ga_type_count[uint8_t(kind)].fetch_add(1);
  if (env.early_exit) out.attr.target_energy = early_exit_energy(src);

  switch (kind) {
    case GAType::Best:
      if (half) {
        out.bits = search_best ? *search_best : pools.random_bits();
      } else {
        out.bits = pool.empty() ? pools.random_bits() : pool.front().bits;
      }
      break;
    case GAType::Mutation:
      out.bits = pools.member_at_random(slot, k);
      flip_random(out.bits, n, s.stall_count + 10);
      break;
    case GAType::PopCountMutation: {
      const float x = float(taus88_next()) * 0x1p-32f;
      const auto i = std::size_t(x * x * float(pool.size()));
      const uint32_t c = pool.empty() ? 10 : pool[i < pool.size() ? i : 0].popcount + 10;
      out.bits = pools.member_at_random(slot, k);
      flip_random(out.bits, n, c);
      break;
    }
    case GAType::CrossOver: {
      out.bits = pools.member_at_random(slot, k);
      crossover(out.bits, pools.member_at_random(slot, k));
      break;
    }
    case GAType::XCrossOver: {
      const uint32_t other = (slot + pools.total_slots() - 1) % pools.total_slots();
      out.bits = pools.member_at_random(slot, k);
      lock.unlock();  // never two phase pool mutexes at once
      {
        std::lock_guard<std::mutex> other_lock(pools.slot(other).mutexes[k]);
        crossover(out.bits, pools.member_at_random(other, k));
      }
      break;
    }
    case GAType::Hint: {
      std::lock_guard<std::mutex> hint_lock(src.hint.mutex);
      if (src.hint.countdown.load() > 0 && src.hint.bits.size() == words) {
        out.bits = src.hint.bits;
        src.hint.countdown.fetch_sub(1);
      } else {
        out.bits = pools.random_bits();
      }
      break;
    }
    case GAType::FreqSample:
      if (s.freq_total == 0) {
        out.bits = pools.random_bits();
      } else {
        out.bits.assign(words, 0);
        for (uint32_t v = 0; v < n; ++v) {
          if (uint64_t(taus88_next()) < uint64_t(s.freq[v]) * 0xFFFFFFFFull / s.freq_total) {
            out.bits[v / 64] |= uint64_t(1) << (v % 64);
          }
        }
      }
      break;
    case GAType::TermGuided:
      out.bits = pools.member_at_random(slot, k);
      if (src.terms && !src.terms->empty()) term_guided(*src.terms, out.bits, n);
      break;
    case GAType::SAPool:
      out.bits = sample_or_random(pools, samples ? &samples->sa : nullptr);
      break;
    case GAType::IBAPool:
      out.bits = sample_or_random(pools, samples ? &samples->iba : nullptr);
      break;
    default:  // pool members carry only kinds 0..11, and Init is replaced above
      kind = GAType::Random;
      out.bits = pools.random_bits();
      break;
  }
  out.attr.ga_type = uint8_t(kind);
  out.attr.strategy = strategy;
  out.attr.half = uint8_t(half);
  return out;
}

}  // namespace zelk::quarn
