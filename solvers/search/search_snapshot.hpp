// A value written by one thread at a time (under the owner's lock) and read
// by any thread without one, as a consistent snapshot: a sequence lock over
// the raw words for native integers, a small mutex for cpp_int.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace zelk::search {

template <class E, bool Native = std::is_trivially_copyable_v<E>>
class SnapshotCell {
 public:
  explicit SnapshotCell(const E& v = E()) { store(v); }
  void store(const E& v) {
    uint64_t w[kWords] = {};
    std::memcpy(w, &v, sizeof(E));
    const uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (unsigned i = 0; i < kWords; ++i) words_[i].store(w[i], std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);
  }
  E load() const {
    for (;;) {
      const uint64_t s = seq_.load(std::memory_order_acquire);
      if (s & 1) continue;
      uint64_t w[kWords];
      for (unsigned i = 0; i < kWords; ++i) w[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s) {
        E v;
        std::memcpy(&v, w, sizeof(E));
        return v;
      }
    }
  }

 private:
  static constexpr unsigned kWords = (sizeof(E) + 7) / 8;
  std::atomic<uint64_t> seq_{0};
  std::atomic<uint64_t> words_[kWords];
};

template <class E>
class SnapshotCell<E, false> {
 public:
  explicit SnapshotCell(const E& v = E()) : value_(v) {}
  void store(const E& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = v;
  }
  E load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  E value_;
};

}  // namespace zelk::search
