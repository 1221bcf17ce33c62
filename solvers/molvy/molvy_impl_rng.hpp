// Random numbers of the heuristic workers: the shared search layer's taus88
// generators (one per thread, or held by a worker) with unbiased bounded
// draws.
#pragma once
#include "search_random.hpp"

namespace zelk::molvy {

using search::Taus88;
using search::thread_rng_below;
using search::thread_rng_below64;

inline Taus88& thread_rng() { return search::thread_taus88(); }

}  // namespace zelk::molvy
