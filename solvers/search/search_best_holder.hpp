// The best solution seen by the workers of a search (or of one time slice):
// energy, bits and time to solution, a small top-k list, and notifications
// of new bests that reach their receiver one at a time in strictly
// decreasing energy order, even when workers race.
//
// A best taken without a notification (a worker limits how often it
// notifies) is marked as held back; notify_held delivers the best of that
// moment later, so no best that stands is kept from the receiver.
//
// The best energy is also kept in a snapshot cell, so that the common case of
// an offer that does not improve needs no lock.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "search_clock.hpp"
#include "search_snapshot.hpp"
#include "search_values.hpp"

namespace zelk::search {

template <class E>
class BestHolder {
 public:
  struct Entry {
    E energy;
    Bits bits;
    double tts;
  };

  // n variables, the initial best (with all-zero bits), the time at which
  // times to solution are zero, and the capacity of the top-k list (0: none).
  BestHolder(uint32_t n, const E& initial, double start_time, uint32_t topk_capacity)
      : best_(initial),
        bits_(word_count_of(n), 0),
        var_count_(n),
        word_count_(word_count_of(n)),
        start_time_(start_time),
        topk_capacity_(topk_capacity),
        cell_(initial),
        topk_worst_(initial) {}

  E energy() const { return cell_.load(); }
  // From now on, the holder marks when its best is at or below `target`
  // (none: never); it may be so already.
  void watch_target(const std::optional<E>& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    reached_.store(target_ && !(*target_ < best_));
  }
  bool target_reached() const { return reached_.load(std::memory_order_relaxed); }

  // A best was taken without a notification and none has been sent since.
  bool holds_back() const { return held_back_.load(std::memory_order_relaxed); }
  uint32_t var_count() const { return var_count_; }
  uint32_t word_count() const { return word_count_; }
  double start_time() const { return start_time_; }

  // The bits of the initial best, before any offer.
  void seed_bits(const uint64_t* bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (word_count_ > 0) std::memcpy(bits_.data(), bits, word_count_ * sizeof(uint64_t));
  }

  // Takes (e, bits) when e is strictly below the best and returns its time
  // to solution; otherwise offers it to the top-k list and returns nothing.
  std::optional<double> set_if_better(const E& e, const uint64_t* bits) { return set_if_better(e, bits, nullptr); }

  // With a notification, called as notify(energy, bits, tts) outside the
  // main lock for every new best below the last one notified.
  template <class Notify>
  inline __attribute__((always_inline)) std::optional<double> set_if_better(const E& e, const uint64_t* bits,
                                                                           Notify&& notify) {
    if (!(e < cell_.load())) {
      if (topk_capacity_.load(std::memory_order_relaxed) != 0 && may_enter_topk(e)) offer_topk(e, bits);
      return std::nullopt;
    }
    return improve(e, bits, std::forward<Notify>(notify));
  }
  // The caller holds the lock (top-k capacity 0 keeps nothing).
  void insert_topk_locked(const E& e, const uint64_t* bits, double tts) {
    const uint32_t capacity = topk_capacity_.load(std::memory_order_relaxed);
    if (capacity == 0) return;
    for (const Entry& x : topk_) {
      if (x.energy == e && std::equal(x.bits.begin(), x.bits.end(), bits)) return;
    }
    if (topk_.size() >= capacity && !(e < topk_.back().energy)) return;
    topk_.push_back(Entry{e, Bits(bits, bits + word_count_), tts});
    for (std::size_t i = topk_.size() - 1; i > 0 && topk_[i].energy < topk_[i - 1].energy; --i) {
      std::swap(topk_[i], topk_[i - 1]);
    }
    if (topk_.size() > capacity) topk_.pop_back();
    topk_full_.store(topk_.size() >= capacity, std::memory_order_relaxed);
    if (!topk_.empty()) topk_worst_.store(topk_.back().energy);
  }

  // Sends the current best to notify(energy, bits, tts) when a best was held
  // back and it lies below the last one notified; true when it did.
  template <class Notify>
  bool notify_held(Notify&& notify) {
    if (!held_back_.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> notify_lock(notify_mutex_);
    // Cleared before the copy: a best held back after it sets the mark again.
    if (!held_back_.exchange(false)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const E energy = best_;
    const Bits copy = bits_;
    const double tts = best_tts_;
    lock.unlock();
    if (last_notified_ && !(energy < *last_notified_)) return false;
    last_notified_ = energy;
    notify(energy, copy.data(), tts);
    return true;
  }

  void try_insert_topk(const E& e, const uint64_t* bits, double tts) {
    if (topk_capacity_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    insert_topk_locked(e, bits, tts);
  }

  void set_topk_capacity(uint32_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    topk_capacity_.store(capacity);
    if (topk_.size() > capacity) topk_.resize(capacity);
    topk_full_.store(capacity != 0 && topk_.size() >= capacity);
  }

  // Best energy, bits and time to solution, copied under the lock.
  void copy_best(E& e, Bits& bits, double* tts = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    e = best_;
    bits = bits_;
    if (tts) *tts = best_tts_;
  }
  void copy_bits(Bits& bits) const {
    std::lock_guard<std::mutex> lock(mutex_);
    bits = bits_;
  }
  std::pair<E, Bits> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {best_, bits_};
  }
  double best_tts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return best_tts_;
  }
  std::vector<Entry> topk() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return topk_;
  }

 private:
  void offer_topk(const E& e, const uint64_t* bits) {
    const double tts = search_seconds() - start_time_;
    std::lock_guard<std::mutex> lock(mutex_);
    insert_topk_locked(e, bits, tts);
  }
  template <class Notify>
  std::optional<double> improve(const E& e, const uint64_t* bits, Notify&& notify) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!(e < best_)) return std::nullopt;
    const double tts = search_seconds() - start_time_;
    best_ = e;
    best_tts_ = tts;
    if (word_count_ > 0) std::memcpy(bits_.data(), bits, word_count_ * sizeof(uint64_t));
    cell_.store(best_);
    if (target_ && !(*target_ < best_)) reached_.store(true);
    insert_topk_locked(best_, bits_.data(), tts);
    if constexpr (std::is_same_v<std::decay_t<Notify>, std::nullptr_t>) {
      held_back_.store(true);
    } else {
      const E energy = best_;
      const Bits copy = bits_;
      lock.unlock();
      std::lock_guard<std::mutex> notify_lock(notify_mutex_);
      if (!last_notified_ || energy < *last_notified_) {
        last_notified_ = energy;
        notify(energy, copy.data(), tts);
      }
    }
    return tts;
  }

  // Unlocked filter: a full list only takes energies below its last entry.
  bool may_enter_topk(const E& e) const {
    return !topk_full_.load(std::memory_order_relaxed) || e < topk_worst_.load();
  }

  E best_;
  Bits bits_;
  uint32_t var_count_, word_count_;
  double start_time_;
  double best_tts_ = 0.0;
  mutable std::mutex mutex_;
  std::vector<Entry> topk_;
  std::atomic<uint32_t> topk_capacity_;
  std::mutex notify_mutex_;
  std::optional<E> last_notified_;
  std::atomic<bool> held_back_{false};
  std::optional<E> target_;
  std::atomic<bool> reached_{false};
  SnapshotCell<E> cell_;
  std::atomic<bool> topk_full_{false};
  SnapshotCell<E> topk_worst_;
};

}  // namespace zelk::search
