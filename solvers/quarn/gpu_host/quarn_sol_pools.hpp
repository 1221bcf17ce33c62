// Solution pools of the GPU search: one top pool (the best solutions of the
// whole search) and, per global slot, ten phase pools (one per phase number
// mod 10) that feed target generation, with per-slot stall counts and
// variable frequencies. Results whose device-written fields are out of range
// are dropped and counted, never used as indexes.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_device_queues.hpp"
#include "quarn_gpu_env.hpp"
#include "quarn_power_solver_trackers.hpp"
#include "zelk/value_types.h"
#include "quarn_power_solver_util.hpp"

namespace zelk::quarn {

struct PoolElement {
  uint32_t phase = 0;
  uint64_t id = 0;
  double tts = 0.0;
  uint64_t device_value = 0;
  i128 energy = 0;
  std::vector<uint64_t> bits;
  uint32_t popcount = 0;
  uint8_t ga_type = 0;
  uint32_t strategy = 0;
  uint8_t device_flag = 0;

  static PoolElement from_result(const DeviceToHostAttr& r, const uint64_t* bits, uint32_t words) {
    PoolElement e;
    e.phase = r.phase;
    e.id = r.id;
    e.tts = r.tts;
    e.device_value = r.device_value;
    e.energy = r.energy;
    e.bits.assign(bits, bits + words);
    e.popcount = r.popcount;
    e.ga_type = r.ga_type;
    e.strategy = r.strategy;
    e.device_flag = r.device_flag;
    return e;
  }
};

// What a top insertion found; the caller reports a new best after the pool's
// mutex is released (so the user callback never runs under it).
struct TopInsert {
  bool accepted = false;
  bool new_best = false;
  bool target_reached = false;
};

// A pool's listing: its size, then one line per element in pool order.
inline std::string pool_text(const std::vector<PoolElement>& elements, uint32_t var_count) {
  std::ostringstream os;
  os << "SolPool: " << elements.size() << "\n";
  for (const auto& e : elements) {
    os << "[" << e.id << "] " << energy_text(e.energy) << " " << e.tts << "s: ";
    for (uint32_t v = 0; v < var_count; ++v) os << (((e.bits[v / 64] >> (v % 64)) & 1) ? '1' : '0');
    os << "\n";
  }
  return os.str();
}

class SolPool {
 public:
  explicit SolPool(uint32_t capacity = 10) : capacity_(capacity) {}

  void set_capacity(uint32_t c) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = c;
  }
  // Files one solution (energy kI128Max is never filed); equal energies keep
  // the earlier time first. target: kI128Min when the search has none.
  TopInsert insert(PoolElement e, i128 target) {
    TopInsert out;
    if (e.energy == kI128Max) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    if (capacity_ == 0) return out;
    if (elements_.size() >= capacity_ && !(e.energy < elements_.back().energy)) return out;
    for (const auto& x : elements_) {
      if (x.energy == e.energy && x.bits == e.bits) return out;
    }
    out.accepted = true;
    out.new_best = elements_.empty() || e.energy < elements_.front().energy;
    elements_.push_back(std::move(e));
    for (std::size_t i = elements_.size() - 1; i > 0; --i) {
      const auto& a = elements_[i - 1];
      const auto& b = elements_[i];
      if (a.energy > b.energy || (a.energy == b.energy && a.tts > b.tts)) {
        std::swap(elements_[i - 1], elements_[i]);
      } else {
        break;
      }
    }
    if (elements_.size() > capacity_) elements_.pop_back();
    out.target_reached = target >= elements_.front().energy;
    return out;
  }
  // A solution found on the host; a tts that is not >= 0 stands for `now`.
  TopInsert insert_from_host(i128 energy, const uint64_t* bits, uint32_t words, double tts, double now,
                             i128 target) {
    PoolElement e;
    e.energy = energy;
    e.bits.assign(bits, bits + words);
    e.tts = tts >= 0.0 ? tts : now;
    return insert(std::move(e), target);
  }

  i128 best_energy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elements_.empty() ? kI128Max : elements_.front().energy;
  }
  // A copy of the elements in pool order.
  std::vector<PoolElement> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return elements_;
  }
  std::string str(uint32_t var_count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pool_text(elements_, var_count);
  }

  // Phase pools are used under the SolPools mutex of their slot.
  std::vector<PoolElement>& elements_unlocked() { return elements_; }

 private:
  std::vector<PoolElement> elements_;
  mutable std::mutex mutex_;
  uint32_t capacity_;
};

inline uint32_t hamming(const std::vector<uint64_t>& a, const uint64_t* b) {
  uint32_t d = 0;
  for (std::size_t w = 0; w < a.size(); ++w) d += uint32_t(__builtin_popcountll(a[w] ^ b[w]));
  return d;
}

// The accompanying CPU engine's tracker: its best and top-k list, fed by the
// device results too while the CPU engine takes part.
using CpuTracker = BestSolTracker<energy_t>;

// The CPU engine's sample pools while it runs: published and cleared by the
// search driver, read by the host threads.
struct SamplePools {
  std::atomic<std::shared_ptr<PowerSAPool>> sa;
  std::atomic<std::shared_ptr<PowerSAPool>> iba;
};

class SolPools {
 public:
  static constexpr uint32_t kPhasePools = 10;

  SolPools(SolPool& top, uint32_t total_slots, uint32_t var_count, uint32_t solpool_capacity,
           const GpuEnvSwitches& env = gpu_env())
      : top_(top), total_slots_(total_slots), var_count_(var_count), words_((var_count + 63) / 64),
        capacity_(solpool_capacity), env_(env), slots_(total_slots) {}

  struct Slot {
    std::array<std::vector<PoolElement>, kPhasePools> pools;
    std::array<std::mutex, kPhasePools> mutexes;
    uint32_t stall_count = 0;
    uint32_t slot_phase = 0;
    std::vector<uint32_t> freq;
    uint32_t freq_total = 0;
  };

  // What a filing found: the top insertion's outcome (the caller reports a
  // new best after every pool mutex is released) and whether the result
  // became its phase pool's strictly best.
  struct Filed {
    TopInsert top;
    bool phase_best = false;
  };

  // Files a result of global slot `slot` into the top pool and its phase pool.
  Filed insert_solpool(uint32_t slot, const DeviceToHostAttr& r, const uint64_t* bits, i128 target) {
    Filed out;
    if (slot >= total_slots_ || r.ga_type > 11 || r.energy == kI128Max) {
      dropped_.fetch_add(1);
      return out;
    }
    const uint32_t p = r.phase, k = p % kPhasePools;
    Slot& s = slots_[slot];
    if (env_.no_insert) {
      std::lock_guard<std::mutex> lock(s.mutexes[k]);
      if (s.pools[k].size() > 2) return out;
    }
    if (r.iba_sample) {
      if (samples) {
        if (auto iba = samples->iba.load()) iba->insert(bits, words_);
      }
    }
    if (!env_.no_topsol) {
      out.top = top_.insert(PoolElement::from_result(r, bits, words_), target);
      // Every solution the top pool takes is offered to the tracker's top-k
      // list (which ignores one it holds), with its device time.
      if (out.top.accepted && cpu_best) cpu_best->try_insert_topk(energy_t(r.energy), bits, r.tts);
    }
    std::lock_guard<std::mutex> lock(s.mutexes[k]);
    auto& pool = s.pools[k];
    if (s.slot_phase < p) {
      pool.clear();
      s.slot_phase = p;
      std::fill(s.freq.begin(), s.freq.end(), 0u);
      s.freq_total = 0;
    }
    if (pool.size() >= capacity_ && r.energy > pool.back().energy) return out;
    const uint32_t pc = r.popcount;
    const uint32_t threshold = std::min(pc, var_count_ > pc ? var_count_ - pc : 0u) / 10;
    bool replaced = false;
    for (auto& e : pool) {
      const uint32_t dp = e.popcount > pc ? e.popcount - pc : pc - e.popcount;
      if (e.energy == r.energy && dp <= threshold && hamming(e.bits, bits) <= threshold) {
        e = PoolElement::from_result(r, bits, words_);
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      const bool had = !pool.empty();
      pool.push_back(PoolElement::from_result(r, bits, words_));
      std::size_t i = pool.size() - 1;
      while (i > 0 && pool[i - 1].energy >= pool[i].energy) {
        std::swap(pool[i - 1], pool[i]);
        --i;
      }
      if (had && i == pool.size() - 1) ++s.stall_count;
      out.phase_best = i == 0 && pool.size() > 1 && pool[0].energy < pool[1].energy;
      if (pool.size() > capacity_) pool.pop_back();
    }
    if (env_.freq_stride == 1 || taus88_next() % env_.freq_stride == 0) {
      if (!env_.no_freq) {
        if (s.freq.empty()) s.freq.assign(var_count_, 0);
        for (uint32_t v = 0; v < var_count_; ++v) {
          if ((bits[v / 64] >> (v % 64)) & 1) ++s.freq[v];
        }
        ++s.freq_total;
      }
    }
    return out;
  }

  // A member of phase pool [slot][k] chosen with a bias to the front (the
  // caller holds that pool's mutex), or random bits when it is empty.
  std::vector<uint64_t> member_at_random(uint32_t slot, uint32_t k) {
    const auto& pool = slots_[slot].pools[k];
    if (pool.empty()) return random_bits();
    const float x = float(taus88_next()) * 0x1p-32f;
    const auto i = std::size_t(x * x * float(pool.size()));
    return pool[i < pool.size() ? i : 0].bits;
  }
  std::vector<uint64_t> random_bits() const {
    std::vector<uint64_t> b(words_);
    for (auto& w : b) w = taus88_next64();
    if (var_count_ % 64 != 0) b.back() &= (uint64_t(1) << (var_count_ % 64)) - 1;
    return b;
  }

  Slot& slot(uint32_t s) { return slots_.at(s); }
  SolPool& top() { return top_; }
  uint32_t total_slots() const { return total_slots_; }
  uint32_t var_count() const { return var_count_; }
  uint32_t words() const { return words_; }
  uint64_t dropped() const { return dropped_.load(); }
  const GpuEnvSwitches& env() const { return env_; }

  // The first element of phase pool [slot][k] (energy, kind, device flag),
  // read under that pool's mutex; empty when the pool is.
  struct Front {
    i128 energy;
    uint8_t ga_type;
    uint8_t device_flag;
    double tts;
  };
  std::optional<Front> front(uint32_t slot, uint32_t k) {
    Slot& s = slots_.at(slot);
    std::lock_guard<std::mutex> lock(s.mutexes[k]);
    if (s.pools[k].empty()) return std::nullopt;
    const PoolElement& e = s.pools[k].front();
    return Front{e.energy, e.ga_type, e.device_flag, e.tts};
  }
  // Phase pool [slot][k]'s listing, under its mutex.
  std::string phase_pool_text(uint32_t slot, uint32_t k) {
    Slot& s = slots_.at(slot);
    std::lock_guard<std::mutex> lock(s.mutexes[k]);
    return s.pools[k].empty() ? std::string() : pool_text(s.pools[k], var_count_);
  }

  std::array<std::atomic<uint64_t>, 2> strategy_count{};
  std::array<std::atomic<uint64_t>, 12> ga_type_count{};

  // Set by the search driver before the host threads start: the CPU
  // engine's tracker and sample pools while it takes part (else null).
  std::shared_ptr<CpuTracker> cpu_best;
  SamplePools* samples = nullptr;

 private:
  SolPool& top_;
  uint32_t total_slots_, var_count_, words_, capacity_;
  GpuEnvSwitches env_;
  std::vector<Slot> slots_;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace zelk::quarn
