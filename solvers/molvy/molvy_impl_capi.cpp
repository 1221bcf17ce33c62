// The exported entry points of molvy_<T>.so. One source for every type code:
// the build's configuration fixes the coefficient and energy types, and the
// arbitrary-precision build searches on 64- or 128-bit integers whenever the
// model's energy bound fits them.
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core_handle.hpp"
#include "info_list.hpp"
#include "molvy_impl_search.hpp"
// The entry points are the only visible symbols of the plug-in (the core's
// C type header serves the arbitrary-precision build only).
#define MOLVY_API extern "C" __attribute__((visibility("default")))

namespace zelk::molvy {
namespace {

// Narrowed copies of the coefficient arrays, built before the solver that
// keeps pointers into them.
template <class T>
struct NarrowArrays {
  // NarrowMolvy passes the addresses of this constant and these coefficient pointers to the search
  // code, so the struct has to stay in place and alive as long as the solver does.
  plugin::NarrowModel<T> arrays;
};

// The order of the two bases matters. C++ constructs bases in the order listed here and destroys
// them in reverse, so the narrowed arrays exist before MolvyImpl receives pointers into them and
// are still there while it is torn down. Swapping the bases would hand it pointers from an object
// not yet constructed.
template <class T>
class NarrowMolvy : private NarrowArrays<T>, public MolvyImpl<T, T> {
 public:
  // Only the constant and the coefficients are converted to T; the counts and literals go on as
  // the caller's own pointers.
  NarrowMolvy(const void* ctx, uint32_t n, uint32_t slots, const BuildEnergy* constant, const uint64_t* counts,
              const uint32_t* const* literals, const BuildCoeff* const* coeffs)
      : NarrowArrays<T>{plugin::narrow_model<T>(slots, constant, counts, coeffs)},
        MolvyImpl<T, T>(ctx, n, slots, &this->arrays.constant, counts, literals, this->arrays.coeff_ptrs.data()) {}
};

// Picks the integer type the search runs on. In a fixed-width build the width test is discarded at
// compile time and the build's own types are used. The result is returned as the common base
// pointer, which the other entry points rely on when they cast the handle back.
MolvySolverBase* create_solver(const void* ctx, uint32_t n, uint32_t slots, const BuildEnergy* constant,
                               const uint64_t* counts, const uint32_t* const* literals,
                               const BuildCoeff* const* coeffs) {
  if constexpr (std::is_same_v<BuildEnergy, cpp_int>) {
    switch (plugin::energy_width_of(slots, constant, counts, coeffs)) {
      case plugin::EnergyWidth::bits64:
        return new NarrowMolvy<int64_t>(ctx, n, slots, constant, counts, literals, coeffs);
      case plugin::EnergyWidth::bits128:
        return new NarrowMolvy<__int128>(ctx, n, slots, constant, counts, literals, coeffs);
      // Leaves the switch for the general solver below, which works on the caller's arrays without
      // narrowing.
      case plugin::EnergyWidth::arbitrary:
        break;
    }
  }
  return new MolvyImpl<BuildCoeff, BuildEnergy>(ctx, n, slots, constant, counts, literals, coeffs);
}

// Owns the solutions of one search behind the opaque list handle, independent of the solver that
// produced them.
struct MolvySolList {
  std::vector<MolvyListEntry> entries;
};

// The caller provides the storage: out->bits needs room for every word of the entry, since no
// length is passed or checked.
void write_entry(const MolvyListEntry& e, SolOutRefs* out) {
  plugin::store_plugin_energy(out->energy, e.energy);
  std::copy(e.bits.begin(), e.bits.end(), out->bits);
  *out->tts = e.tts;
}

}  // namespace
}  // namespace zelk::molvy

using zelk::molvy::MolvySolverBase;
using zelk::molvy::MolvySolList;

// The constant and coefficients arrive untyped because their element types differ between builds;
// they must point to this build's BuildEnergy and BuildCoeff. The handle is a MolvySolverBase
// pointer turned into void*, so it may only be cast back to that same type.
MOLVY_API void* zelk_molvy_create(const void* ctx, uint32_t var_count, uint32_t slot_count, const void* constant,
                                 const uint64_t* term_counts, const uint32_t* const* literals,
                                 const void* const* coefficients) {
  using namespace zelk::molvy;
  return create_solver(ctx, var_count, slot_count, static_cast<const BuildEnergy*>(constant), term_counts, literals,
                       reinterpret_cast<const BuildCoeff* const*>(coefficients));
}

MOLVY_API void* zelk_molvy_search(void* solver, zelk::SolOutRefs* out, const zelk::ParamPair* params,
                                 const uint64_t* hint) {
  auto* s = static_cast<MolvySolverBase*>(solver);
  // Parsing comes first, so a malformed parameter throws before the search has touched the solver
  // or the output.
  const zelk::molvy::MolvySettings settings = zelk::molvy::parse_molvy_params(params);
  std::vector<zelk::molvy::MolvyListEntry> entries = s->search(out, settings, hint);
  // A null handle stands for an empty list: the count function reports 0 for it and destroying it
  // does nothing. The best solution has been written to out in either case.
  if (entries.empty()) return nullptr;
  return new MolvySolList{std::move(entries)};
}

// Passes on the address, not the current value. A search loads its stop pointer once during
// set-up, so the byte must stay valid until that search returns.
MOLVY_API void zelk_molvy_set_external_stop(void* solver, const uint8_t* stop) {
  static_cast<MolvySolverBase*>(solver)->set_external_stop(stop);
}

MOLVY_API void zelk_molvy_destroy(void* solver) { delete static_cast<MolvySolverBase*>(solver); }

MOLVY_API size_t zelk_molvy_sol_list_count(void* list) {
  return list ? static_cast<MolvySolList*>(list)->entries.size() : 0;
}

// Copies the entry without removing it, so an index can be read repeatedly. An index at or past
// the count throws std::out_of_range, and the list handle must not be null here.
MOLVY_API void zelk_molvy_sol_list_get(void* list, size_t index, zelk::SolOutRefs* out) {
  zelk::molvy::write_entry(static_cast<MolvySolList*>(list)->entries.at(index), out);
}

MOLVY_API void zelk_molvy_sol_list_destroy(void* list) { delete static_cast<MolvySolList*>(list); }

// The slot belongs to no particular solver: searches of different solvers hand the same slot to
// their reporters.
MOLVY_API void zelk_molvy_register_callback(zelk::MolvyCallback callback) {
  zelk::molvy::molvy_callback_slot().store(callback);
}

// The flip count is written at the end of a search, while the sizes are fixed at construction.
// With 3 terms in slot 0 and 2 in slot 1, term_count is 5 and total_var_count is 3 * 1 + 2 * 2 =
// 7. The caller releases the list with zelk_molvy_free_info.
MOLVY_API zelk::KeyValue* zelk_molvy_get_info(void* solver) {
  const auto* s = static_cast<const MolvySolverBase*>(solver);
  zelk::plugin::InfoPairs info = {{"flip_count", std::to_string(s->flip_count)},
                                  {"var_count", std::to_string(s->var_count)},
                                  {"term_count", std::to_string(s->term_count)},
                                  {"total_var_count", std::to_string(s->total_var_count)}};
  for (const char* key : {"version", "cpu_name", "cpu_threads", "total_ram", "hostname"}) {
    info.emplace_back(key, zelk::plugin::core_const_str(key));
  }
  return zelk::plugin::make_info_list(info);
}

MOLVY_API void zelk_molvy_free_info(zelk::KeyValue* info) { zelk::plugin::free_info_list(info); }

// Symbols with C linkage carry no parameter types, so a signature that drifted from the ABI header
// would still link. These checks turn such a mismatch into a compile error.
static_assert(std::is_same_v<decltype(&zelk_molvy_create), zelk::MolvyCreateFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_search), zelk::MolvySearchFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_destroy), zelk::MolvyDestroyFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_sol_list_count), zelk::MolvyListCountFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_sol_list_get), zelk::MolvyListGetFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_sol_list_destroy), zelk::MolvyListDestroyFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_register_callback), zelk::MolvyRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_get_info), zelk::GetInfoFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_free_info), zelk::FreeInfoFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_set_external_stop), zelk::MolvySetExternalStopFn>);
