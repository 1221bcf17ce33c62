// A hint assignment waiting for the first move worker that asks for it: set
// by the caller (at any time, also while a search runs), taken at most once.
#pragma once
#include <atomic>
#include <mutex>
#include <utility>

#include "search_values.hpp"

namespace zelk::search {

class PendingHint {
 public:
  void set(Bits bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    bits_ = std::move(bits);
    pending_.store(true);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bits_.clear();
    pending_.store(false);
  }
  bool pending() const { return pending_.load(); }
  // The hint into `out`, which leaves none waiting; false when none waits.
  bool take(Bits& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.load()) return false;
    out = std::move(bits_);
    bits_.clear();
    pending_.store(false);
    return true;
  }

 private:
  std::mutex mutex_;
  Bits bits_;
  std::atomic<bool> pending_{false};
};

}  // namespace zelk::search
