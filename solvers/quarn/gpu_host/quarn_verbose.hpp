// What a GPU search writes with the option "verbose": a status line whenever
// a result becomes its phase pool's best, and the statistics of the targets
// made (with the pools' contents from verbose 2 on) at the end.
#pragma once
#include <cstdint>
#include <iomanip>
#include <mutex>
#include <ostream>

#include "quarn_host_timer.hpp"
#include "quarn_targets.hpp"

namespace zelk::quarn {

inline const char* ansi_red() { return "\033[31m"; }
inline const char* ansi_green() { return "\033[32m"; }
inline const char* ansi_reset() { return "\033[0m"; }

// One line: the time of slot's phase-pool best, the top pool's best, every
// slot's phase-pool best (the filing slot coloured), the phase ("[p]" when
// the device flagged the result) and the phase window. Lines of several host
// threads never interleave; each pool is read under its own mutex.
inline void verbose_print(std::ostream& os, SolPools& pools, const HostTimer& timer, bool improved, uint32_t slot,
                          uint32_t phase) {
  static std::mutex verbose_mutex;
  std::lock_guard<std::mutex> lock(verbose_mutex);
  const uint32_t k = phase % SolPools::kPhasePools;
  auto letter = [](uint8_t kind) { return str(GAType(kind))[0]; };
  os << std::fixed << std::setprecision(3);
  const auto own = pools.front(slot, k);
  os << (own ? own->tts : 0.0) << "s ";
  const auto top = pools.top().snapshot();
  if (!top.empty()) {
    if (improved) os << ansi_red();
    os << energy_text(top.front().energy);
    if (improved) os << ansi_reset();
    os << letter(top.front().ga_type);
  }
  os << " |";
  uint8_t flag = 0;
  for (uint32_t i = 0; i < pools.total_slots(); ++i) {
    const auto f = pools.front(i, k);
    if (!f) {
      os << " - ";
      continue;
    }
    os << " ";
    if (i == slot) {
      os << (improved ? ansi_red() : ansi_green()) << energy_text(f->energy) << ansi_reset();
      flag = f->device_flag;
    } else {
      os << energy_text(f->energy);
    }
    os << letter(f->ga_type);
  }
  if (flag != 0) {
    os << " [" << phase << "]";
  } else {
    os << " (" << phase << ")";
  }
  const auto [start, length] = timer.phase_window();
  os << start << " " << length << "\n";
}

// The end-of-search statistics: strategy and target-kind counts; from
// verbose 2 on also the top pool and every non-empty phase pool.
inline void verbose_statistics(std::ostream& os, SolPools& pools, int32_t verbose) {
  const uint64_t a = pools.strategy_count[0].load(), b = pools.strategy_count[1].load(), t = a + b;
  if (t > 0) {
    os << "Strategy: pos_min=" << a << " cyclic_min=" << b << " total=" << t << " (pos_min "
       << 100.0 * double(a) / double(t) << "%, cyclic_min " << 100.0 * double(b) / double(t) << "%)\n";
  }
  static const char* const names[12] = {"Init",      "Random",     "Best", "Mutation",   "PopCountMut", "CrossOver",
                                        "XCrossOver", "Hint",      "TermGuided", "FreqSample", "SAPool", "IBAPool"};
  uint64_t s = 0;
  for (const auto& c : pools.ga_type_count) s += c.load();
  if (s > 0) {
    os << "GAType:";
    for (uint32_t j = 0; j < 12; ++j) {
      const uint64_t c = pools.ga_type_count[j].load();
      if (c != 0) os << " " << names[j] << "=" << c << "(" << 100.0 * double(c) / double(s) << "%)";
    }
    os << " total=" << s << "\n";
  }
  if (uint32_t(verbose) >= 2) {
    os << "=====TOP SOLUTIONS =====\n" << pools.top().str(pools.var_count());
    for (uint32_t slot = 0; slot < pools.total_slots(); ++slot) {
      os << "=== SolPool " << slot << " ===\n";
      for (uint32_t j = 0; j < SolPools::kPhasePools; ++j) {
        const std::string text = pools.phase_pool_text(slot, j);
        if (!text.empty()) os << " -- Phase Modulo " << j << " --\n" << text;
      }
    }
  }
  os << std::flush;
}

}  // namespace zelk::quarn
