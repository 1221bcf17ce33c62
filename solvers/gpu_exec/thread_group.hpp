// A group of worker threads that never ends the process: an exception in a
// worker, or a thread that cannot be started after others were, calls the
// group's stop function (which tells the running workers to end), every
// started thread is joined, and the first failure is rethrown on the caller.
#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::gpu_exec {

// Test hook: when above 0, the thread start that brings the process's count
// of starts to this number fails as a refused thread creation does.
inline std::atomic<uint64_t>& thread_start_failure_at() {
  static std::atomic<uint64_t> at{0};
  return at;
}
inline std::atomic<uint64_t>& thread_starts() {
  static std::atomic<uint64_t> n{0};
  return n;
}

class ThreadGroup {
 public:
  explicit ThreadGroup(std::function<void()> stop = {}) : stop_(std::move(stop)) {}
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Joins what still runs; failures not yet rethrown are dropped.
  ~ThreadGroup() { join_all(); }

  // Starts fn on a new thread. When the thread cannot be made, the group is
  // stopped and joined and the failure is thrown here.
  template <class Fn>
  void start(Fn fn) {
    try {
      const uint64_t at = thread_start_failure_at().load();
      if (at != 0 && thread_starts().fetch_add(1) + 1 == at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread creation refused");
      }
      threads_.emplace_back([this, fn = std::move(fn)]() mutable {
        try {
          fn();
        } catch (...) {
          fail(std::current_exception());
        }
      });
    } catch (...) {
      fail(std::current_exception());
      join();  // rethrows the first failure
    }
  }

  // Joins every thread, then rethrows the first failure of any of them.
  void join() {
    join_all();
    std::exception_ptr f;
    {
      std::lock_guard<std::mutex> lock(m_);
      f = std::exchange(failure_, nullptr);
    }
    if (f) std::rethrow_exception(f);
  }

  std::size_t size() const { return threads_.size(); }

 private:
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!failure_) failure_ = std::move(e);
    }
    if (stop_) stop_();
  }
  void join_all() noexcept {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  std::function<void()> stop_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::exception_ptr failure_;
};

}  // namespace zelk::gpu_exec
