#include "memory_trim.hpp"

#include <malloc.h>

namespace zelk {

void trim_after_release(uint64_t terms) noexcept {
  if (terms >= kTrimTermThreshold) malloc_trim(0);
}

}  // namespace zelk
