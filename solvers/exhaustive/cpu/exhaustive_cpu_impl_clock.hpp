// The plug-in's clock: seconds on the monotonic clock since a process-wide
// zero point taken on first use.
#pragma once
#include <chrono>

namespace zelk::exhaustive {

inline double clock_seconds() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point zero = clock::now();
  return std::chrono::duration<double>(clock::now() - zero).count();
}

}  // namespace zelk::exhaustive
