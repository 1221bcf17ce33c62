// Records and entry-point types shared between the core library and the solver
// plug-ins (exhaustive_<T>.so, molvy_<T>.so, quarn_<T>.so). Both sides are
// built against this header, so a plug-in can check its exported functions
// against the types the core calls them through.
//
// Energies cross in the build's boundary form: an abi_bigint record in the
// arbitrary-precision build, a plain integer of the energy width otherwise.
// The model's constant and coefficients cross as pointers to the core's own
// objects (cpp_int in the arbitrary-precision build), read in place.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "zelk/abi_bigint.h"
#include "zelk/build_config.hpp"

namespace zelk {

struct SolImpl;

template <int EnergyBits>
struct plugin_energy_of;
template <>
struct plugin_energy_of<0> {
  using type = abi_bigint;
};
template <>
struct plugin_energy_of<32> {
  using type = int32_t;
};
template <>
struct plugin_energy_of<64> {
  using type = int64_t;
};
template <>
struct plugin_energy_of<128> {
  using type = __int128;
};
// How one energy crosses into and out of a plug-in in this build.
using plugin_energy_t = plugin_energy_of<ZELK_ENERGY_BITS>::type;

// One entry of an information list: separate strdup copies of key and value.
// A list is a malloc array of entries ended by {NULL, NULL}; its receiver
// frees every key, every value and the array.
struct KeyValue {
  char* key;
  char* value;
};

// One solver parameter. A parameter list is an array of these ended by an
// entry whose key is NULL.
struct ParamPair {
  const char* key;
  const char* value;
};
static_assert(sizeof(ParamPair) == 16, "ParamPair is a 16-byte entry");
using ParamPairs = const ParamPair*;

// Solution out-record of the bulk-search plug-in. The caller owns it and the
// bit array behind `bits` ((n + 63) / 64 words); the plug-in writes energy,
// tts, the words and (search entries only) the information list in `info`.
struct alignas(16) QuarnSolOut {
  plugin_energy_t energy;
  uint64_t* bits;
  double tts;
  KeyValue* info;
};

// Solution out-record of the exhaustive and heuristic plug-ins: pointers to
// five separately allocated items owned by the caller.
struct SolOutRefs {
  uint32_t* var_count;
  uint32_t* word_count;
  plugin_energy_t* energy;
  uint64_t* bits;
  double* tts;
};
static_assert(sizeof(SolOutRefs) == 40, "SolOutRefs holds five pointers");

extern "C" {

// Progress callbacks, one process-wide slot per plug-in. `energy` points to
// one plugin_energy_t; `bits` to (n + 63) / 64 words or NULL (timer event).
// Bulk search events: 0 start, 1 best updated, 2 timer.
typedef double (*QuarnCallback)(const void* ctx, const void* energy, const uint64_t* bits,
                                unsigned long event, double seconds);
// Called on every improvement with event 1; the returned value is unused.
typedef double (*MolvyCallback)(const void* ctx, const void* energy, const uint64_t* bits,
                                unsigned long event, double seconds);
// Called on each strict improvement, only for solvers with a context.
typedef void (*ExhaustiveCallback)(const void* ctx, const void* energy, const uint64_t* bits,
                                   double seconds);
// The bulk-search wrapper's user callback: receives a new solution, which it
// owns and destroys, and the event; its result goes back to the plug-in.
typedef double (*SolCallback)(void* user_data, SolImpl* sol, unsigned event);

// Exhaustive plug-in entry points. A search of a solver that is already
// searching (started from its own progress callback, or another thread) is
// refused with a "zelk: " error.
typedef void* (*ExhaustiveCreateFn)(const void* ctx, uint32_t var_count, uint32_t degree_slots,
                                    const void* constant, const uint64_t* term_counts,
                                    const uint32_t* const* literals, const void* const* coeffs,
                                    int gpu_permission);
typedef void (*ExhaustiveDestroyFn)(void* solver);
typedef void* (*ExhaustiveSearchFn)(void* solver, SolOutRefs* out, const ParamPair* params);
typedef size_t (*ExhaustiveListCountFn)(void* list);
typedef void (*ExhaustiveListGetFn)(void* list, uint64_t index, SolOutRefs* out);
typedef void (*ExhaustiveListDestroyFn)(void* list);
typedef void (*ExhaustiveRegisterCallbackFn)(ExhaustiveCallback callback);
typedef KeyValue* (*GetInfoFn)(void* solver);
typedef void (*FreeInfoFn)(KeyValue* info);

// Heuristic plug-in entry points.
typedef void* (*MolvyCreateFn)(const void* ctx, uint32_t var_count, uint32_t degree_slots,
                               const void* constant, const uint64_t* term_counts,
                               const uint32_t* const* literals, const void* const* coeffs);
typedef void (*MolvyDestroyFn)(void* solver);
// A search of a solver that is already searching (started from its own
// progress callback, or another thread) is refused with a "zelk: " error.
typedef void* (*MolvySearchFn)(void* solver, SolOutRefs* out, const ParamPair* params,
                               const uint64_t* hint);
typedef size_t (*MolvyListCountFn)(void* list);
typedef void (*MolvyListGetFn)(void* list, size_t index, SolOutRefs* out);
typedef void (*MolvyListDestroyFn)(void* list);
typedef void (*MolvyRegisterCallbackFn)(MolvyCallback callback);

// Optional entries zelk_molvy_set_external_stop and
// zelk_exhaustive_set_external_stop: the solver's searches poll the byte
// behind `stop` with atomic loads and, once it is non-zero, end as at their
// time limit and return the best found so far. Null detaches the byte.
typedef void (*MolvySetExternalStopFn)(void* solver, const uint8_t* stop);
typedef void (*ExhaustiveSetExternalStopFn)(void* solver, const uint8_t* stop);

// Bulk-search plug-in entry points. Both search entries take the same five
// arguments; the hint is NULL when there is none. Either family's search of
// a solver that is already searching (started from its own progress
// callback, or another thread) is refused with a "zelk: " error.
typedef int (*QuarnDeviceCountFn)(void);
typedef int (*QuarnInitFn)(void);
typedef void* (*QuarnCpuCreateFn)(const void* ctx, uint32_t var_count, uint32_t degree_slots,
                                  const void* constant, const uint64_t* term_counts,
                                  const uint32_t* const* literals, const void* const* coeffs);
typedef void* (*QuarnGpuCreateFn)(const void* ctx, uint32_t var_count, uint32_t degree_slots,
                                  const void* constant, const uint64_t* term_counts,
                                  const uint32_t* const* literals, const void* const* coeffs,
                                  uint32_t device_count);
typedef void (*QuarnDestroyFn)(void* solver);
typedef void* (*QuarnSearchFn)(void* solver, QuarnSolOut* out, uint32_t var_count,
                               const ParamPair* params, const uint64_t* hint);
typedef void (*QuarnRegisterCallbackFn)(QuarnCallback callback);
typedef size_t (*QuarnListCountFn)(void* list);
typedef void (*QuarnListGetFn)(void* list, size_t index, QuarnSolOut* out, uint32_t var_count);
typedef void (*QuarnListDestroyFn)(void* list);
typedef void (*QuarnHintFn)(void* solver, const uint64_t* bits);
// The plug-in polls the byte behind `stop` with atomic loads.
typedef void (*QuarnSetExternalStopFn)(void* solver, const uint8_t* stop);

}  // extern "C"

}  // namespace zelk
