// The search clock: seconds since its first use in the process, on the
// monotonic clock, so time limits and times to solution do not jump with the
// wall clock. Every deadline and time stamp of a search is on this clock.
#pragma once
#include <chrono>
#include <cstdint>

namespace zelk::search {

struct TimePoint {
  int64_t nanoseconds;
  double seconds;
};

inline TimePoint search_time() {
  static const auto zero = std::chrono::steady_clock::now();
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - zero).count();
  return {ns, static_cast<double>(ns) / 1e9};
}

inline double search_seconds() { return search_time().seconds; }

}  // namespace zelk::search
