// Host side of one device's search: the launch shape, the work space and the
// two queues (targets to the device, results from it), all through a
// GpuBackend so that they run over a fake device in the tests.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarn_device_records.hpp"
#include "quarn_gpu_backend.hpp"

namespace zelk::quarn {

// Threads and blocks of the kernel and the queue sizes. thread_count and
// block_count are the options (0 = derived); impossible configurations are
// refused (std::invalid_argument) instead of being launched. The plain
// annealing kernel runs at most 128 derived threads per block, and no more
// blocks than 70% of the device's free memory holds at (words * 80 + 65536)
// bytes a block (at least one), also with an explicit block count.
inline LaunchShape make_launch_shape(uint32_t var_count, uint32_t slots, int32_t thread_count, int32_t block_count,
                                     const GpuDeviceInfo& dev, bool plain_sa = false, std::size_t free_bytes = 0) {
  if (var_count == 0) throw std::invalid_argument("QUARN: a model without variables is answered on the host");
  if (slots == 0) throw std::invalid_argument("QUARN: a device needs at least one pool slot");
  LaunchShape s;
  s.var_count = var_count;
  s.word_count = (var_count + 63) / 64;
  s.slots = slots;
  const uint32_t rounded = ((var_count + 63) / 64) * 64;
  s.threads = thread_count != 0 ? uint32_t(thread_count) : std::min<uint32_t>(rounded, plain_sa ? 128 : 512);
  const uint32_t block_max = uint32_t(std::max(dev.max_threads_per_block, 0));
  if (s.threads == 0 || s.threads > block_max) {
    throw std::invalid_argument("QUARN: thread_count=" + std::to_string(s.threads) +
                                " is outside the device's 1.." + std::to_string(block_max) + " threads per block");
  }
  s.blocks = block_count != 0 ? uint32_t(block_count)
                              : uint32_t(dev.max_threads_per_sm) / s.threads * uint32_t(dev.multiprocessors);
  if (s.blocks == 0) {
    throw std::invalid_argument("QUARN: the launch configuration gives no block (threads per block " +
                                std::to_string(s.threads) + ")");
  }
  if (plain_sa) {
    const uint64_t per_block = uint64_t(s.word_count) * 80 + 65536;
    const uint64_t cap = std::max<uint64_t>(1, (uint64_t(free_bytes) * 7 / 10) / per_block);
    if (cap < s.blocks) s.blocks = uint32_t(cap);
  }
  s.queue_depth = (4 * s.blocks + slots - 1) / slots;
  s.queue_capacity = s.queue_depth * slots;
  return s;
}

// The kernels' constant block; round_iter comes from ZELK_GPU_ROUND_ITER
// (decimal, low 32 bits), 0 when unset.
inline DeviceVars make_device_vars(const LaunchShape& s, int32_t device, uint32_t first_slot,
                                   const GpuDeviceInfo& dev, int32_t verbose, float time_limit, int32_t strategy) {
  DeviceVars v{};
  v.var_count = s.var_count;
  v.word_count = s.word_count;
  v.verbose = verbose;
  v.time_limit = time_limit;
  v.slots = s.slots;
  v.device = device;
  v.first_slot = first_slot;
  v.max_threads_per_sm = dev.max_threads_per_sm;
  v.sm_count = dev.multiprocessors;
  v.queue_depth = s.queue_depth;
  v.queue_capacity = s.queue_capacity;
  v.strategy = strategy;
  if (const char* text = std::getenv("ZELK_GPU_ROUND_ITER")) v.round_iter = uint32_t(std::strtoul(text, nullptr, 10));
  return v;
}

// Allocates and clears every array of a device's work space on `stream`.
template <class C, class E>
BlockWorkSpace<C, E> create_workspace(GpuBackend& be, const DeviceDeltaModel<C, E>& model, const LaunchShape& s,
                                      bool plain_sa, GpuStream stream, const std::vector<uint32_t>& random_states) {
  if (random_states.size() != std::size_t(s.blocks) * s.threads) {
    throw std::invalid_argument("QUARN: one generator state per thread is needed");
  }
  const std::size_t B = s.blocks, W = s.word_count, n = s.var_count, N = s.queue_capacity, S = s.slots;
  DeviceScope scope(be, stream);
  BlockWorkSpace<C, E> ws;
  ws.model = model;
  ws.plain_sa = plain_sa;
  ws.bits_a = scope.filled<uint64_t>(B * W);
  ws.bits_b = scope.filled<uint64_t>(B * W);
  ws.random = scope.copy(random_states.data(), random_states.size());
  if (!plain_sa) {
    ws.deltas = scope.alloc<E>(B * n);
    ws.tabu.tenure = 7;
    ws.tabu.list = scope.filled<int32_t>(7 * B, 0xFF);
    ws.tabu.head = scope.filled<uint32_t>(B);
    ws.tabu.flags = scope.filled<uint8_t>(n * B);
    ws.counters = scope.filled<uint32_t>(B * n);
  }
  ws.flip_count = scope.filled<uint64_t>(1);
  ws.results.seq = scope.filled<uint64_t>(N);
  ws.results.attrs = scope.filled<DeviceToHostAttr>(N);
  ws.results.bits = scope.filled<uint64_t>(N * W);
  ws.results.counter = scope.filled<uint64_t>(1);
  ws.targets.attrs = scope.filled<HostToDeviceAttr>(N);
  ws.targets.bits = scope.filled<uint64_t>(N * W);
  ws.targets.published = scope.filled<uint64_t>(S);
  ws.targets.taken = scope.filled<uint64_t>(S);
  ws.targets.slot_word = scope.filled<uint32_t>(S);
  ws.targets.block_attrs = scope.filled<HostToDeviceAttr>(B);
  ws.targets.block_bits = scope.filled<uint64_t>(B * W);
  ws.control = scope.filled<uint8_t>(kControlBytes);
  scope.finish();
  return ws;
}

// Frees what create_workspace made (null arrays are skipped).
template <class C, class E>
void destroy_workspace(GpuBackend& be, BlockWorkSpace<C, E>& ws) {
  void* arrays[] = {ws.bits_a, ws.bits_b, ws.random, ws.deltas, ws.tabu.flags, ws.tabu.list, ws.tabu.head,
                    ws.counters, ws.flip_count, ws.results.seq, ws.results.attrs, ws.results.bits,
                    ws.results.counter, ws.targets.attrs, ws.targets.bits, ws.targets.published, ws.targets.taken,
                    ws.targets.slot_word, ws.targets.block_attrs, ws.targets.block_bits, ws.control};
  for (void* p : arrays) {
    if (p) be.release(p);
  }
  const DeviceDeltaModel<C, E> model = ws.model;
  ws = BlockWorkSpace<C, E>{};
  ws.model = model;
}

// Asks the kernel to stop: the stop word of the control block := 1.
template <class C, class E>
void request_kernel_stop(GpuBackend& be, const BlockWorkSpace<C, E>& ws, GpuStream stream) {
  static const uint32_t one = 1;
  ZELK_GPU_CHECK(be, be.to_device(ws.control + kControlStopOffset, &one, sizeof one, stream));
}

// Process-wide id counter of target records (atomic: several host threads
// make targets at once).
inline std::atomic<uint64_t>& target_id_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

inline HostToDeviceAttr empty_target(uint32_t phase) {
  HostToDeviceAttr a{};
  a.id = target_id_counter().fetch_add(1, std::memory_order_relaxed) + 1;
  a.phase = phase;
  a.ga_type = 255;
  a.target_energy = kI128Max;
  return a;
}

// Pinned memory of the backend, released with it.
template <class T>
class PinnedArray {
 public:
  PinnedArray(GpuBackend& be, std::size_t count) : be_(be), count_(count) {
    void* p = nullptr;
    if (count > 0) {
      ZELK_GPU_CHECK(be, be.host_alloc(&p, count * sizeof(T)));
      std::memset(p, 0, count * sizeof(T));
    }
    data_ = static_cast<T*>(p);
  }
  PinnedArray(const PinnedArray&) = delete;
  PinnedArray& operator=(const PinnedArray&) = delete;
  ~PinnedArray() {
    if (data_) be_.host_release(data_);
  }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

 private:
  GpuBackend& be_;
  std::size_t count_;
  T* data_ = nullptr;
};

// Feeds one device's target queue: per slot a ring of D entries, published
// by the slot's sequence word after the record and its bits. The copies of an
// entry read its pinned host memory asynchronously: an event per entry marks
// when they are done, and the entry is rewritten only after that.
class TargetQueueHost {
 public:
  TargetQueueHost(GpuBackend& be, const HostToDeviceQueue& queue, const LaunchShape& s)
      : be_(be), queue_(queue), shape_(s), counts_(s.slots, 0), attrs_(be, s.queue_capacity),
        bits_(be, std::size_t(s.queue_capacity) * s.word_count), events_(s.queue_capacity, nullptr),
        pending_(s.queue_capacity, 0) {
    for (std::size_t e = 0; e < attrs_.size(); ++e) attrs_[e] = empty_target(0);
    try {
      for (GpuEvent& ev : events_) ZELK_GPU_CHECK(be, be.event_create(&ev));
    } catch (...) {
      destroy_events();
      throw;
    }
  }
  TargetQueueHost(const TargetQueueHost&) = delete;
  TargetQueueHost& operator=(const TargetQueueHost&) = delete;
  ~TargetQueueHost() { destroy_events(); }

  // Sends one record with its words on slot a; returns its sequence number.
  uint64_t enqueue(uint32_t a, const HostToDeviceAttr& record, const uint64_t* words, GpuStream stream) {
    if (a >= shape_.slots) throw std::out_of_range("QUARN: target slot " + std::to_string(a) + " out of range");
    const uint64_t q = ++counts_[a];
    const std::size_t e = std::size_t(a) * shape_.queue_depth + std::size_t((q - 1) % shape_.queue_depth);
    const std::size_t W = shape_.word_count;
    wait_entry(e);
    attrs_[e] = record;
    attrs_[e].id = q;
    if (words != bits_.data() + e * W) std::memcpy(bits_.data() + e * W, words, W * sizeof(uint64_t));
    ZELK_GPU_CHECK(be_, be_.to_device(queue_.bits + e * W, bits_.data() + e * W, W * sizeof(uint64_t), stream));
    ZELK_GPU_CHECK(be_, be_.to_device(queue_.attrs + e, &attrs_[e], sizeof(HostToDeviceAttr), stream));
    ZELK_GPU_CHECK(be_, be_.to_device(queue_.published + a, &attrs_[e].id, sizeof(uint64_t), stream));
    ZELK_GPU_CHECK(be_, be_.event_record(events_[e], stream));
    pending_[e] = 1;
    return q;
  }
  uint64_t count(uint32_t a) const { return counts_.at(a); }

 private:
  // Waits until the copies last made from entry e have read it.
  void wait_entry(std::size_t e) {
    if (!pending_[e]) return;
    for (;;) {
      const int r = be_.event_query(events_[e]);
      if (r == 0) break;
      if (r != kGpuNotReady) ZELK_GPU_CHECK(be_, r);
      std::this_thread::yield();
    }
    pending_[e] = 0;
  }
  void destroy_events() noexcept {
    for (GpuEvent& ev : events_) {
      if (ev) be_.event_destroy(ev);
      ev = nullptr;
    }
  }

  GpuBackend& be_;
  HostToDeviceQueue queue_;
  LaunchShape shape_;
  std::vector<uint64_t> counts_;
  PinnedArray<HostToDeviceAttr> attrs_;
  PinnedArray<uint64_t> bits_;
  std::vector<GpuEvent> events_;
  std::vector<uint8_t> pending_;  // entry e has copies not known to be done
};

// Drains one device's result ring in sequence order 1, 2, 3, ...
class ResultQueueHost {
 public:
  ResultQueueHost(GpuBackend& be, const DeviceToHostQueue& queue, const LaunchShape& s)
      : be_(be), queue_(queue), shape_(s), attr_(be, 1), bits_(be, s.word_count), seq_word_(be, 1) {
    attr_[0].energy = kI128Max;
  }

  // Waits for the next result while the kernel runs (the event not yet
  // complete). Once the kernel has ended, every result it wrote is still
  // taken; false when there is none left, or when `give_up` says so while
  // waiting. `sleep_us` backs off the polls.
  bool next(GpuEvent kernel_done, GpuStream stream,
            const std::function<void(uint32_t)>& sleep_us = default_sleep,
            const std::function<bool()>& give_up = nullptr) {
    const uint64_t r = taken_ + 1;
    const std::size_t e = std::size_t((r - 1) % shape_.queue_capacity);
    uint32_t delay = 1000;
    for (;;) {
      const bool finished = be_.event_query(kernel_done) == 0;
      ZELK_GPU_CHECK(be_, be_.to_host(seq_word_.data(), queue_.seq + e, sizeof(uint64_t), stream));
      ZELK_GPU_CHECK(be_, be_.stream_sync(stream));
      if (seq_word_[0] >= r) break;
      if (finished) return false;  // read after the end: nothing more will come
      if (give_up && give_up()) return false;
      sleep_us(delay);
      delay = std::min<uint32_t>(2 * delay, 10000);
    }
    ZELK_GPU_CHECK(be_, be_.to_host(attr_.data(), queue_.attrs + e, sizeof(DeviceToHostAttr), stream));
    ZELK_GPU_CHECK(be_, be_.to_host(bits_.data(), queue_.bits + e * shape_.word_count,
                                    shape_.word_count * sizeof(uint64_t), stream));
    ZELK_GPU_CHECK(be_, be_.stream_sync(stream));
    taken_ = r;
    return true;
  }
  const DeviceToHostAttr& record() const { return attr_[0]; }
  const uint64_t* bits() const { return bits_.data(); }
  uint64_t taken() const { return taken_; }

  static void default_sleep(uint32_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

 private:
  GpuBackend& be_;
  DeviceToHostQueue queue_;
  LaunchShape shape_;
  uint64_t taken_ = 0;
  PinnedArray<DeviceToHostAttr> attr_;
  PinnedArray<uint64_t> bits_;
  PinnedArray<uint64_t> seq_word_;
};

// A result's device-written fields checked before the host uses them as
// indexes: its slot within the device and its target kind.
inline bool result_is_valid(const DeviceToHostAttr& r, uint32_t slots) {
  return r.slot < slots && r.ga_type <= 11 && r.energy != kI128Max;
}

}  // namespace zelk::quarn
