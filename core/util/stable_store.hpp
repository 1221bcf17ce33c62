// An append-only store whose entries never move, so that they can be read
// without a lock while another thread appends. Entry i lives in bucket
// bit_width(i + 1) - 1, buckets doubling in size (1, 2, 4, ...); a bucket is
// allocated when the first entry reaches it and published before the count
// that makes its entries visible.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "fatal.hpp"

namespace zelk {

template <class T>
class StableStore {
 public:
  // At most `limit` entries (limit <= 2^63); one more ends the process with
  // "zelk: " and overflow_message.
  StableStore(uint64_t limit, const char* overflow_message) noexcept
      : limit_(limit), overflow_message_(overflow_message) {}
  ~StableStore() {
    const uint64_t n = size_.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < n; ++i) slot(i)->~T();
    for (auto& bucket : buckets_) ::operator delete(bucket.load(std::memory_order_relaxed));
  }
  StableStore(const StableStore&) = delete;
  StableStore& operator=(const StableStore&) = delete;

  // Appends an entry under the store's mutex and returns its index.
  uint64_t append(T&& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t i = size_.load(std::memory_order_relaxed);
    if (i >= limit_) fatal(overflow_message_);
    const auto [b, offset] = locate(i);
    T* bucket = buckets_[b].load(std::memory_order_relaxed);
    if (bucket == nullptr) {
      bucket = static_cast<T*>(::operator new(sizeof(T) << b));
      buckets_[b].store(bucket, std::memory_order_release);
    }
    ::new (static_cast<void*>(bucket + offset)) T(std::move(value));
    size_.store(i + 1, std::memory_order_release);
    return i;
  }

  // Number of complete entries.
  uint64_t size() const noexcept { return size_.load(std::memory_order_acquire); }

  // Entry i, for i below a count returned by size() (or an index handed out
  // by append). Takes no lock.
  const T& operator[](uint64_t i) const noexcept {
    const auto [b, offset] = locate(i);
    return buckets_[b].load(std::memory_order_acquire)[offset];
  }

 private:
  static std::pair<unsigned, uint64_t> locate(uint64_t i) noexcept {
    const unsigned b = static_cast<unsigned>(std::bit_width(i + 1)) - 1;
    return {b, i + 1 - (uint64_t{1} << b)};
  }
  T* slot(uint64_t i) const noexcept {
    const auto [b, offset] = locate(i);
    return buckets_[b].load(std::memory_order_relaxed) + offset;
  }

  const uint64_t limit_;
  const char* const overflow_message_;
  std::array<std::atomic<T*>, 64> buckets_{};
  std::atomic<uint64_t> size_{0};
  std::mutex mutex_;
};

}  // namespace zelk
