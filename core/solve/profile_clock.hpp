// Phase timing printed on standard error when ZELK_MODEL_PROFILE is set: one
// line per phase, the prefix, the label, ": ", the seconds and "s".
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zelk {

class ProfileClock {
 public:
  // prefix is printed before each label, e.g. "  [Model] ".
  explicit ProfileClock(const char* prefix) : prefix_(prefix), last_(std::chrono::steady_clock::now()) {}

  // Ends the current phase under label and starts the next one.
  void mark(const char* label) {
    const auto now = std::chrono::steady_clock::now();
    if (std::getenv("ZELK_MODEL_PROFILE")) {
      std::fprintf(stderr, "%s%s: %gs\n", prefix_, label, std::chrono::duration<double>(now - last_).count());
    }
    last_ = now;
  }

 private:
  const char* prefix_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace zelk
