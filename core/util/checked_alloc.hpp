// malloc and realloc that raise std::bad_alloc, for blocks freed with free().
#pragma once
#include <cstdlib>
#include <new>

namespace zelk {

inline void* checked_malloc(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
inline void* checked_realloc(void* old, std::size_t bytes) {
  void* p = std::realloc(old, bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace zelk
