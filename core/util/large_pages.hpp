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

// Reserves room for n elements of a vector and advises huge pages for it,
// before any element is written.
template <class Vector>
void reserve_large(Vector& v, std::size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

}  // namespace zelk::detail
