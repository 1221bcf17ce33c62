// The bulk-search stand-in without devices: every GPU query answers as a
// build without GPUs and the GPU solver entries are absent.
#include "zelk/c_types.h"
#include "zelk/plugin_abi.h"

ZELK_API int zelk_quarn_gpu_device_count(void) { return 0; }
ZELK_API int zelk_quarn_init(void) { return 0; }
ZELK_API const char* zelk_quarn_device_prop_name(int) { return "(no GPU)"; }
ZELK_API int zelk_quarn_device_prop_multiProcessorCount(int) { return 0; }
ZELK_API void zelk_quarn_register_callback(zelk::QuarnCallback) {}
ZELK_API void zelk_quarn_hint_solution(void*, const uint64_t*) {}
