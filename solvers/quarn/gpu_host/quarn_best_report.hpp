// Reports a new best of the GPU side. While the CPU engine takes part the
// report goes through its tracker, so both engines together send one strictly
// decreasing series of best-updated events; without it the reporter keeps
// that order itself. The progress line and the user callback are the CPU
// engine's own report.
#pragma once
#include <memory>
#include <mutex>
#include <optional>

#include "quarn_callback.hpp"
#include "quarn_power_solver_flat_sol.hpp"
#include "quarn_sol_pools.hpp"
#include "search_progress.hpp"

namespace zelk::quarn {

class BestReporter {
 public:
  // print: the progress line "TTS = ..." on standard output.
  BestReporter(const void* ctx, bool print, std::shared_ptr<CpuTracker> cpu_best)
      : report_(quarn_callback_slot(), ctx, true, print), cpu_best_(std::move(cpu_best)) {}

  // energy and bits of the solution, tts its time on the search clock. With
  // the tracker, a solution that is not strictly better is only offered to
  // its top-k list.
  void report(i128 energy, const uint64_t* bits, double tts) {
    const energy_t e = energy_t(energy);
    if (cpu_best_) {
      cpu_best_->set_if_better(e, bits, report_);
      return;
    }
    std::lock_guard<std::mutex> lock(notify_mutex_);
    if (last_ && !(energy < *last_)) return;
    last_ = energy;
    report_(e, bits, tts);
  }

 private:
  search::ProgressReporter<energy_t> report_;
  std::shared_ptr<CpuTracker> cpu_best_;
  std::mutex notify_mutex_;
  std::optional<i128> last_;
};

}  // namespace zelk::quarn
