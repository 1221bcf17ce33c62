// The exported zelk_exhaustive_ functions. Written once for every build: the
// arbitrary-precision build picks a native engine when the model's energies
// fit, the fixed-width builds also try to make a GPU context.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

#include "exhaustive_cpu_impl_solver.hpp"
#include "info_list.hpp"
#include "plugin_energy_io.hpp"
#include "exhaustive_cpu_impl_export.hpp"
#if defined(ZELK_EXHAUSTIVE_GPU)
#include "zelk_exhaustive_capi.hpp"
#endif

namespace zelk::exhaustive {

namespace {

// Bridges opaque handles to the C++ engine. Creation counts the terms, builds one engine for the
// model and hands out a raw pointer; each search parses its parameters, runs that engine, writes
// the best solution into the caller's references and returns the kept list as a second raw
// pointer. Solver and list are freed separately by their own destroy functions. Solvers share one
// process-wide progress callback, told apart by the context pointer given at creation.
struct ExhaustiveSolverImpl {
  // Passed back to the callback; when null, searches report no improvements.
  const void* ctx = nullptr;
  std::unique_ptr<EngineBase> engine;
  uint32_t var_count = 0;
  uint64_t term_count = 0;
  // Literals summed over all terms, so a term of degree 3 counts three times.
  uint64_t total_var_count = 0;
  int use_gpu = 0;
  bool has_gpu = false;
  // Chunk counts of the last search that finished; zero before the first one.
  uint32_t cpu_branches = 0;
  uint32_t gpu_branches = 0;
  // Read once when a search starts: a pointer attached during a search takes effect from the next
  // one, and the byte must stay valid until the search using it ends.
  std::atomic<const uint8_t*> external_stop{nullptr};
  std::atomic<bool> searching{false};  // a search of this solver runs
};

// Marks a solver as searching for one scope; a second search of the same
// solver while the first runs (from its progress callback, or another
// thread) is refused.
class SearchingMark {
 public:
  explicit SearchingMark(ExhaustiveSolverImpl& s) : s_(s) {
    // exchange sets the flag and reads its old value in one step, so of two threads arriving
    // together only one sees false. If the refusal leaves by an exception, this object's
    // destructor does not run, and the flag of the search already running stays set.
    if (s_.searching.exchange(true)) {
      plugin::refuse_option("ExhaustiveSolver: a search of this solver is already running (a progress callback "
                            "may not start another search of the same solver)");
    }
  }
  ~SearchingMark() { s_.searching.store(false); }
  // A copy would clear the flag when it dies, while the search was still running.
  SearchingMark(const SearchingMark&) = delete;
  SearchingMark& operator=(const SearchingMark&) = delete;

 private:
  ExhaustiveSolverImpl& s_;
};

// Atomic because registration may happen on one thread while a search on another loads it.
std::atomic<ExhaustiveCallback> g_callback{nullptr};

// The caller sets the word count, which is only read here. Assignments fit one word, so further
// words are zeroed: with a count of 2, bits[0] gets the assignment and bits[1] gets 0.
void write_words(const SolOutRefs* out, uint64_t bits) {
  const uint32_t words = *out->word_count;
  for (uint32_t w = 0; w < words; ++w) out->bits[w] = w == 0 ? bits : 0;
}

template <class C, class E>
std::unique_ptr<EngineBase> make_engine(uint32_t n, uint32_t slots, const void* constant, const uint64_t* counts,
                                        const uint32_t* const* literals, const void* const* coeffs, bool try_gpu,
                                        bool& has_gpu) {
  // With the build's own coefficient type the caller's arrays go in unconverted. Any other type
  // needs converted copies, which the engine then owns because its model points into them.
  auto narrowed = [&]() -> std::unique_ptr<plugin::NarrowModel<C>> {
    if constexpr (std::is_same_v<C, coeff_t>) {
      return nullptr;
    } else {
      return std::make_unique<plugin::NarrowModel<C>>(plugin::narrow_model<C>(
          slots, static_cast<const energy_t*>(constant), counts, reinterpret_cast<const coeff_t* const*>(coeffs)));
    }
  }();
  // For a narrowed engine the casts of constant and coeffs name the wrong element type, but those
  // pointers are never read: the constructor takes both from the narrowed copies instead.
  auto engine = std::make_unique<Engine<C, E>>(n, slots, static_cast<const E*>(constant), counts, literals,
                                               reinterpret_cast<const C* const*>(coeffs), std::move(narrowed));
#if defined(ZELK_EXHAUSTIVE_GPU)
  if (try_gpu) {
    // Any device failure here leaves the solver on the CPU.
    try {
      // The engine is already on the heap, so the model's address stays the same when the owning
      // pointer is returned.
      engine->set_gpu(exhaustive_cuda::make_gpu_runner(engine->model()));
    } catch (...) {
      engine->set_gpu(nullptr);
    }
  }
#endif
  (void)try_gpu;
  return engine;
}

}  // namespace

}  // namespace zelk::exhaustive

using zelk::exhaustive::ExhaustiveSolList;
using zelk::exhaustive::ExhaustiveSolverImpl;

ZELK_EXHAUSTIVE_API void* zelk_exhaustive_create(const void* ctx, uint32_t var_count, uint32_t slot_count, const void* constant,
                                      const uint64_t* term_counts, const uint32_t* const* literals,
                                      const void* const* coefficients, int use_gpu) {
  using namespace zelk;
  using namespace zelk::exhaustive;
  // Owned here until release, so an exception while the engine is built frees the solver.
  auto solver = std::make_unique<ExhaustiveSolverImpl>();
  solver->ctx = ctx;
  solver->var_count = var_count;
  solver->use_gpu = use_gpu;
  for (uint32_t s = 0; s < slot_count; ++s) {
    solver->term_count += term_counts[s];
    // Slot s holds the terms of degree s + 1: counts {3, 2} give 5 terms and 3 * 1 + 2 * 2 = 7
    // literals.
    solver->total_var_count += uint64_t(s + 1) * term_counts[s];
  }
  [[maybe_unused]] const bool try_gpu = var_count >= kThreadedFrom && use_gpu != 0;
#if ZELK_ENERGY_BITS == 0
  const auto* c = reinterpret_cast<const coeff_t* const*>(coefficients);
  // The width is chosen per model from its constant and coefficients; the two native cases convert
  // the input, the arbitrary one uses it as given.
  switch (plugin::energy_width_of(slot_count, static_cast<const energy_t*>(constant), term_counts, c)) {
    case plugin::EnergyWidth::bits64:
      solver->engine = make_engine<int64_t, int64_t>(var_count, slot_count, constant, term_counts, literals,
                                                      coefficients, false, solver->has_gpu);
      break;
    case plugin::EnergyWidth::bits128:
      solver->engine = make_engine<__int128, __int128>(var_count, slot_count, constant, term_counts, literals,
                                                        coefficients, false, solver->has_gpu);
      break;
    case plugin::EnergyWidth::arbitrary:
      solver->engine = make_engine<coeff_t, energy_t>(var_count, slot_count, constant, term_counts, literals,
                                                       coefficients, false, solver->has_gpu);
      break;
  }
#else
  solver->engine = make_engine<coeff_t, energy_t>(var_count, slot_count, constant, term_counts, literals, coefficients,
                                                   try_gpu, solver->has_gpu);
#endif
  // Ownership passes to the caller, who returns it through zelk_exhaustive_destroy.
  return solver.release();
}

ZELK_EXHAUSTIVE_API void* zelk_exhaustive_search(void* handle, zelk::SolOutRefs* out, const zelk::ParamPair* params) {
  using namespace zelk;
  using namespace zelk::exhaustive;
  auto* solver = static_cast<ExhaustiveSolverImpl*>(handle);
  // Taken before anything else and held to the end of the function, so it also covers writing the
  // results and chunk counts.
  const SearchingMark mark(*solver);
  const SearchParams p = parse_params(params);
  ImprovedFn improved;
  if (solver->ctx) {
    improved = [solver](const energy_t& e, const uint64_t* bits, double seconds) {
      // Loaded at each improvement, so registering or clearing a callback takes effect even in
      // mid-search.
      const ExhaustiveCallback cb = g_callback.load();
      if (!cb) return;
      plugin::with_plugin_energy(e, [&](const void* v) { cb(solver->ctx, v, bits, seconds); });
    };
  }
    // ZELK_NUM_THREADS when set, else the hardware concurrency.
  SearchOutcome r = solver->engine->search(p, improved, delta_model_detail::dm_num_threads(),
                                           solver->external_stop.load());
  // The best solution is written whether or not a list was kept.
  plugin::store_plugin_energy(out->energy, r.best_energy);
  write_words(out, r.best_bits);
  *out->tts = r.best_time;
  solver->cpu_branches = r.cpu_chunks;
  solver->gpu_branches = r.gpu_chunks;
  // Null when nothing was kept. Otherwise the caller owns the list, which stays usable after the
  // solver is destroyed.
  return r.list.release();
}

// The stop byte of the solver's searches (null detaches it); a search that
// sees it non-zero ends with the best found so far.
ZELK_EXHAUSTIVE_API void zelk_exhaustive_set_external_stop(void* handle, const uint8_t* stop) {
  if (handle) static_cast<ExhaustiveSolverImpl*>(handle)->external_stop.store(stop);
}

// Null is accepted, as delete ignores it; no search may still be running on the handle.
ZELK_EXHAUSTIVE_API void zelk_exhaustive_destroy(void* handle) { delete static_cast<ExhaustiveSolverImpl*>(handle); }

ZELK_EXHAUSTIVE_API size_t zelk_exhaustive_sol_list_count(void* list) {
  // A null list counts as empty, so a search result can be passed in unchecked.
  return list ? static_cast<ExhaustiveSolList*>(list)->energies.size() : 0;
}

ZELK_EXHAUSTIVE_API void zelk_exhaustive_sol_list_get(void* list, uint64_t index, zelk::SolOutRefs* out) {
  using namespace zelk::exhaustive;
  const auto* l = static_cast<const ExhaustiveSolList*>(list);
  // For a null list or an index past the end, out is left untouched.
  if (!l || index >= l->energies.size()) return;
  zelk::plugin::store_plugin_energy(out->energy, l->energies[index]);
  write_words(out, l->bits[index]);
  *out->tts = l->times[index];
}

ZELK_EXHAUSTIVE_API void zelk_exhaustive_sol_list_destroy(void* list) { delete static_cast<ExhaustiveSolList*>(list); }

// Replaces the callback for every solver; null turns reports off.
ZELK_EXHAUSTIVE_API void zelk_exhaustive_register_callback(zelk::ExhaustiveCallback callback) {
  zelk::exhaustive::g_callback.store(callback);
}

ZELK_EXHAUSTIVE_API zelk::KeyValue* zelk_exhaustive_get_info(void* handle) {
  // The handle must be a live solver, since it is dereferenced unchecked.
  const auto* s = static_cast<const ExhaustiveSolverImpl*>(handle);
  return zelk::plugin::make_info_list({{"cpu_branches", std::to_string(s->cpu_branches)},
                                       {"gpu_branches", std::to_string(s->gpu_branches)},
                                       {"var_count", std::to_string(s->var_count)},
                                       {"term_count", std::to_string(s->term_count)},
                                       {"total_var_count", std::to_string(s->total_var_count)}});
}

ZELK_EXHAUSTIVE_API void zelk_exhaustive_free_info(zelk::KeyValue* info) { zelk::plugin::free_info_list(info); }

// The entries have exactly the types the core calls them through.
static_assert(std::is_same_v<decltype(&zelk_exhaustive_create), zelk::ExhaustiveCreateFn>);
// A changed signature thus stops the build instead of causing a mismatched call at run time.
static_assert(std::is_same_v<decltype(&zelk_exhaustive_destroy), zelk::ExhaustiveDestroyFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_search), zelk::ExhaustiveSearchFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_sol_list_count), zelk::ExhaustiveListCountFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_sol_list_get), zelk::ExhaustiveListGetFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_sol_list_destroy), zelk::ExhaustiveListDestroyFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_register_callback), zelk::ExhaustiveRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_get_info), zelk::GetInfoFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_set_external_stop), zelk::ExhaustiveSetExternalStopFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_free_info), zelk::FreeInfoFn>);
