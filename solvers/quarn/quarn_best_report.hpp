// Reports a new best of the GPU side. While the CPU engine takes part the
// report goes through its tracker, so both engines together send one strictly
// decreasing series of best-updated events; without it the reporter keeps
// that order itself. The progress line and the user callback are the CPU
// engine's own notification.
#pragma once
#include <memory>
#include <mutex>
#include <optional>

#include "quarn_power_solver_flat_sol.hpp"
#include "quarn_sol_pools.hpp"

namespace zelk::quarn {

class BestReporter {
 public:
  // print: the progress line "TTS = ..." on standard output.
  BestReporter(const void* ctx, bool print, std::shared_ptr<CpuTracker> cpu_best)
      : ctx_(ctx), print_(print), cpu_best_(std::move(cpu_best)) {}

  // energy and bits of the solution, tts its time on the search clock. With
  // the tracker, a solution that is not strictly better is only offered to
  // its top-k list.
  void report(i128 energy, const uint64_t* bits, double tts) {
    const energy_t e = energy_t(energy);
    if (cpu_best_) {
      cpu_best_->set_if_better(e, bits, [this](const energy_t& best, const uint64_t* b, double t) {
        fire_best_updated(ctx_, best, b, t, print_);
      });
      return;
    }
    std::lock_guard<std::mutex> lock(notify_mutex_);
    if (last_ && !(energy < *last_)) return;
    last_ = energy;
    fire_best_updated(ctx_, e, bits, tts, print_);
  }

 private:
  const void* ctx_;
  bool print_;
  std::shared_ptr<CpuTracker> cpu_best_;
  std::mutex notify_mutex_;
  std::optional<i128> last_;
};

}  // namespace zelk::quarn
