// Entry points of the bulk-search plug-in that answer as a build without
// devices (the fixed-width builds have the GPU family instead), and the hash
// of solution words.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "quarn_callback.hpp"
#include "quarn_export.hpp"

#ifndef ZELK_QUARN_GPU_FAMILY
ZELK_API int zelk_quarn_gpu_device_count(void) { return 0; }
ZELK_API int zelk_quarn_init(void) { return 0; }
ZELK_API const char* zelk_quarn_device_prop_name(int) { return "(no GPU)"; }
ZELK_API int zelk_quarn_device_prop_multiProcessorCount(int) { return 0; }
// The GPU family's callback and hint have no search to reach in this build.
ZELK_API void zelk_quarn_register_callback(zelk::QuarnCallback) {}
ZELK_API void zelk_quarn_hint_solution(void*, const uint64_t*) {}
#endif

// XXH3 64-bit hash (seed 0) of the given words; needs no running search.
ZELK_API uint64_t zelk_hash(size_t word_count, const uint64_t* words) {
  return XXH3_64bits(words, word_count * sizeof(uint64_t));
}
