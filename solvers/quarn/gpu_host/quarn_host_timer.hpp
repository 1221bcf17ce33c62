// The GPU search's phase clock: phase numbers file results and targets into
// pools, the half flag switches where "Best" targets come from, and the stop
// flag is the common end of the host threads. Phases double (1 | 1, 2 |
// 1, 2, 4 | ... seconds) unless a fixed phase length is given.
#pragma once
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

namespace zelk::quarn {

class HostTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // phase_duration > 0: fixed phases, and stop after max_phases of them
  // (0 = no limit).
  explicit HostTimer(double phase_duration = 0.0, uint32_t max_phases = 0, Clock::time_point start = Clock::now())
      : start_(start), phase_duration_(phase_duration), max_phases_(max_phases) {
    if (phase_duration > 0.0) length_ = phase_duration;
  }

  double seconds(Clock::time_point now = Clock::now()) const {
    return std::chrono::duration<double>(now - start_).count();
  }

  // Ends the current phase when its time is up and returns the phase number.
  uint32_t phase(Clock::time_point now = Clock::now()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double t = seconds(now);
    if (!half_ && t >= 0.5 * length_ + phase_start_) half_ = true;
    if (t >= length_ + phase_start_) {
      if (phase_duration_ > 0.0) {
        phase_start_ = t;
        const uint32_t p = phase_.fetch_add(1) + 1;
        if (max_phases_ != 0 && p >= max_phases_) stop_.store(true);
      } else {
        const uint32_t i = schedule_index_++;
        const double m = std::ceil((std::sqrt(8.0 * (i + 2) + 1.0) - 1.0) / 2.0);
        const uint32_t mm = uint32_t(m);
        const uint32_t e = (i + 1) - mm * (mm - 1) / 2;
        length_ = std::ldexp(1.0, int(e < 63 ? e : 63));
        phase_start_ = t;
        phase_.fetch_add(1);
      }
      half_ = false;
    }
    return phase_.load();
  }

  bool half() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return half_;
  }
  double length() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return length_;
  }
  // Start and length of the current phase, in seconds of the clock.
  std::pair<double, double> phase_window() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {phase_start_, length_};
  }
  void request_stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }

 private:
  Clock::time_point start_;
  std::atomic<uint32_t> phase_{0};
  uint32_t schedule_index_ = 0;
  double length_ = 1.0;
  double phase_start_ = 0.0;
  bool half_ = false;
  mutable std::mutex mutex_;
  std::atomic<bool> stop_{false};
  double phase_duration_;
  uint32_t max_phases_;
};

}  // namespace zelk::quarn
