// Large blocks (term arrays, work lists, model arrays) are backed by
// transparent huge pages where the kernel allows it: a fresh 4 KiB page costs
// a fault and a zeroing each, and large model builds touch hundreds of
// thousands of them. The advice is given before the block is first written.
#pragma once
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "worker_pool.hpp"

namespace zelk::detail {

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Blocks below this keep ordinary pages: the advice would cover little of them.
inline constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// Asks for huge pages on the block that malloc (or operator new) returned at
// p, of at least `bytes` bytes. The advice covers every page of the block, up
// to the end of its usable size: a large block is a mapping of its own, and
// advising it whole leaves it one mapping, which realloc can then move and
// grow without copying (a mapping split by the advice cannot be remapped).
// Only advice: the result does not depend on whether the kernel follows it.
inline void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
  if (p == nullptr || bytes < kLargeBlock) return;
  constexpr std::uintptr_t kPage = 4096;
  const std::size_t usable = std::max(bytes, ::malloc_usable_size(const_cast<void*>(p)));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + usable + kPage - 1) & ~(kPage - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Asks the kernel to fault pages in, writable, without writing them (Linux
// 5.14); older kernels refuse it and the pages are faulted as they are written.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults the pages of a large block in on the pool's threads, a huge page's
// worth at a time, so that the zeroing of fresh pages that one thread would
// otherwise meet while it fills the block is shared by all of them. Only for
// blocks about to be filled whole: it makes their pages resident.
inline void populate_in_parallel(const void* p, std::size_t bytes) {
  if (p == nullptr || bytes < kLargeBlock || in_loop_body() || num_threads() < 2) return;
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) & ~(kPage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes + kPage - 1) & ~(kPage - 1);
  const std::uint64_t pieces = (end - begin + kHugePage - 1) / kHugePage;
  // Counted in cache lines, so that blocks from 4 MiB up use the pool.
  par_for_impl(pieces, bytes / 64, [&](std::uint64_t k) {
    const std::uintptr_t from = begin + k * kHugePage;
    ::madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(kHugePage, end - from), MADV_POPULATE_WRITE);
  });
}

// Reserves room for n elements of a vector that one thread fills next,
// advises huge pages for it and faults its pages in on the pool's threads,
// before any element is written.
template <class Vector>
void reserve_large(Vector& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
  populate_in_parallel(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

}  // namespace zelk::detail
