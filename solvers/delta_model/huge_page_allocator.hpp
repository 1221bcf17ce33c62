// An allocator for the large flat arrays of the search model and the search
// state: arrays of 4 MiB and more are aligned to 2 MiB and advised to use
// transparent huge pages, which cuts the cost of first touching fresh memory
// (one fault per 2 MiB instead of one per 4 KiB page).
#pragma once
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "large_pages.hpp"

namespace zelk {

inline constexpr std::size_t kHugePageBytes = detail::kHugePage;

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < detail::kLargeBlock) {
      void* p = std::malloc(bytes == 0 ? 1 : bytes);
      if (!p) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = std::aligned_alloc(kHugePageBytes, rounded);
    if (!p) throw std::bad_alloc();
    detail::advise_huge_pages(p, rounded);  // advisory: a refusal only costs speed
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// A flat vector whose large instances live on huge pages.
template <class T>
using flat_vector = std::vector<T, HugePageAllocator<T>>;

}  // namespace zelk
