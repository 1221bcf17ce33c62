// A flat vector whose growth leaves elements of trivial types unwritten: for
// the large per-variable arrays of a search state, which are written whole
// by the state's set-up before anything reads them. Their memory is then
// first touched (and faulted in) by that set-up, which runs in chunks with
// stop tests between them, instead of all at once by the allocation.
// Elements of class types are still default-constructed.
#pragma once
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "huge_page_allocator.hpp"

namespace zelk {

template <class T>
struct LazyInitAllocator : HugePageAllocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = LazyInitAllocator<U>;
  };

  LazyInitAllocator() noexcept = default;
  template <class U>
  LazyInitAllocator(const LazyInitAllocator<U>&) noexcept {}

  // Growth without a value: default-initialisation (nothing written for
  // trivial types).
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LazyInitAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using lazy_vector = std::vector<T, LazyInitAllocator<T>>;

}  // namespace zelk
