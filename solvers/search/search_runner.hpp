// The worker threads of one time slice, started and joined together. An
// exception on a worker is caught, the others are told to stop (the halt
// flag their stop tests read), and once all have been joined the first
// exception is thrown again on the calling thread. A thread that cannot be
// started is handled the same way: the started ones stop and are joined
// before the failure leaves.
#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::search {

class WorkerRunner {
 public:
  using StartThread = std::function<std::thread(std::function<void()>)>;

  // halt: raised on the first failure. start_thread: how a thread is made
  // (the default makes a std::thread).
  explicit WorkerRunner(std::atomic<bool>& halt, StartThread start_thread = {})
      : halt_(halt), start_thread_(std::move(start_thread)) {}
  WorkerRunner(const WorkerRunner&) = delete;
  WorkerRunner& operator=(const WorkerRunner&) = delete;
  ~WorkerRunner() {
    if (!threads_.empty()) {
      halt_.store(true);
      join_all();
    }
  }

  void reserve(std::size_t count) { threads_.reserve(count); }

  template <class Body>
  void start(Body&& body) {
    std::function<void()> guarded = [this, b = std::forward<Body>(body)]() mutable {
      try {
        b();
      } catch (...) {
        fail(std::current_exception());
      }
    };
    try {
      threads_.push_back(start_thread_ ? start_thread_(std::move(guarded)) : std::thread(std::move(guarded)));
    } catch (...) {
      halt_.store(true);
      join_all();
      throw;
    }
  }

  // Joins every worker; rethrows the first exception a worker raised.
  void join() {
    join_all();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::move(e);
    }
    halt_.store(true);
  }
  void join_all() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  std::atomic<bool>& halt_;
  StartThread start_thread_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace zelk::search
