// Giving freed memory back to the system after a large object is released.
//
// A large expression is mostly many small blocks (term literal tails); once
// freed, the allocator keeps them for reuse and the process stays at its peak
// size. Trimming costs a walk over the heap, small next to releasing that many
// blocks, so it is done only above a size threshold.
#pragma once
#include <cstdint>

namespace zelk {

// Term count from which releasing an expression or a model trims the heap.
inline constexpr uint64_t kTrimTermThreshold = uint64_t(1) << 20;

// Returns freed heap memory to the system when terms reaches the threshold.
void trim_after_release(uint64_t terms) noexcept;

}  // namespace zelk
