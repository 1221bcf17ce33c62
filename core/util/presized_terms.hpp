// The terms of a new expression whose final term count is known before the
// first term is built. Position 0 is the head slot, position p >= 1 is slot
// p - 1 of a term array allocated once at its exact size. Stages fill
// consecutive ranges of positions, each position exactly once, from the
// worker pool's loop or from threads of their own; bodies write disjoint
// positions and take no lock.
//
// When building a term fails, the stage fills its remaining positions with
// empty terms (which cannot fail), then the first exception is rethrown on the
// calling thread; the builder's destructor destroys exactly the slots that
// were constructed and frees the array, so nothing leaks and no raw slot is
// destroyed.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "expr.hpp"
#include "own_threads.hpp"
#include "worker_pool.hpp"

namespace zelk {

class PresizedTerms;

// Writes the terms of one stage and remembers its first failure.
class StageWriter {
 public:
  explicit StageWriter(PresizedTerms& target) noexcept : target_(target) {}

  // Puts make() at position p, or an empty term once any term of the stage
  // has failed.
  template <class Make>
  void put(uint64_t p, Make&& make) noexcept;

  // Rethrows the first failure of the stage, if any.
  void finish() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void put_empty(uint64_t p) noexcept;

  PresizedTerms& target_;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::mutex error_mutex_;
};

class PresizedTerms {
 public:
  // Storage for n terms: the head slot and, for n >= 2, n - 1 raw slots.
  explicit PresizedTerms(uint64_t n) : n_(n) {
    if (n < 2) return;
    if (n - 1 > SIZE_MAX / sizeof(TermImpl)) throw std::bad_alloc();
    slots_ = static_cast<TermImpl*>(checked_malloc((n - 1) * sizeof(TermImpl)));
  }
  ~PresizedTerms() {
    for (uint64_t p = 1; p < built_; ++p) slots_[p - 1].~TermImpl();
    std::free(slots_);
  }
  PresizedTerms(const PresizedTerms&) = delete;
  PresizedTerms& operator=(const PresizedTerms&) = delete;

  uint64_t size() const noexcept { return n_; }

  // Positions [begin, begin + count) receive make(i), i = p - begin, through
  // the worker pool's parallel loop. begin must be the end of the previous
  // stage.
  template <class Make>
  void fill(uint64_t begin, uint64_t count, Make&& make) {
    StageWriter writer(*this);
    detail::par_for_impl(count, count, [&](uint64_t i) { writer.put(begin + i, [&] { return make(i); }); });
    end_stage(begin + count, writer);
  }

  // Rows [0, rows) run on `threads` threads of their own (the calling thread
  // alone when threads < 2); row(r, writer) must write its positions through
  // writer.put. Together the rows cover exactly [begin, end); begin must be
  // the end of the previous stage.
  template <class Row>
  void fill_rows(uint64_t end, uint64_t rows, uint32_t threads, Row&& row) {
    StageWriter writer(*this);
    detail::run_on_own_threads(rows, threads, [&](uint32_t, uint64_t first, uint64_t last) {
      for (uint64_t r = first; r < last; ++r) row(r, writer);
    });
    end_stage(end, writer);
  }

  // Hands the terms to a new plain expression with the given constant. Every
  // position must have been written.
  ExprImpl finish(energy_t constant) && noexcept {
    ExprImpl e;
    e.constant = std::move(constant);
    e.head = std::move(head_);
    if (n_ >= 2) {
      e.terms = slots_;
      e.capacity = e.count = n_ - 1;
      slots_ = nullptr;
      built_ = 0;
    }
    return e;
  }

 private:
  friend class StageWriter;

  void end_stage(uint64_t end, const StageWriter& writer) {
    built_ = end;
    writer.finish();
  }

  uint64_t n_;
  uint64_t built_ = 0;  // positions [0, built_) are constructed
  TermImpl head_;
  TermImpl* slots_ = nullptr;
};

template <class Make>
void StageWriter::put(uint64_t p, Make&& make) noexcept {
  if (!failed_.load(std::memory_order_relaxed)) {
    try {
      if (p == 0) {
        target_.head_ = make();
      } else {
        ::new (static_cast<void*>(target_.slots_ + (p - 1))) TermImpl(make());
      }
      return;
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  put_empty(p);
}

inline void StageWriter::put_empty(uint64_t p) noexcept {
  // The head slot already holds an empty term.
  if (p != 0) ::new (static_cast<void*>(target_.slots_ + (p - 1))) TermImpl();
}

}  // namespace zelk
