// The indexed min-heap of flip deltas under the heuristic solver's name: the
// shared search layer's heap with exact keys and this solver's misuse
// messages.
#pragma once
#include "search_min_heap.hpp"

namespace zelk::molvy {

using search::kNotInHeap;

[[noreturn]] inline void molvy_fatal(const char* message) { search::search_fatal(message); }

template <class T>
using MolvyMinHeap = search::IndexedMinHeap<T, search::MolvyHeapNames>;

}  // namespace zelk::molvy
