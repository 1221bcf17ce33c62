// C functions over the solver wrappers.
#include <atomic>
#include <optional>
#include <string>

#include "sol.hpp"
#include "solver_wrappers.hpp"
#include "zelk/build_config.hpp"
#include "zelk/solver_api.h"

using zelk::ExhaustiveSolverWrapper;
using zelk::ModelHandle;
using zelk::MolvyWrapper;
using zelk::ParamPair;
using zelk::QuarnSolverWrapper;
using zelk::SolverResult;

// Reports why a named solver cannot be used, and drives three solver wrappers through one life
// cycle: create from a model, search, ask to stop, destroy. Each search returns a SolverResult,
// which is read and released through the result functions. The quarn wrapper also takes a GPU
// argument, a callback and hints from a solution.
const char* zelk_solver_check(const char* solver, int gpu) {
  thread_local std::string text;
  // A std::string must not be built from a null pointer, so null is replaced before the
  // comparisons.
  const std::string name = solver ? solver : "";
  std::optional<std::string> problem;
  if (name == "molvy") {
    problem = zelk::molvy_plugin_problem(ZELK_PLUGIN_TYPE_CODE);
  } else if (name == "exhaustive") {
    problem = zelk::exhaustive_plugin_problem();
  } else if (name == "quarn") {
    // Only this solver's check depends on gpu; the other branches ignore it.
    problem = zelk::quarn_wrapper_problem(gpu);
  } else {
    problem = "zelk_solver_check: unknown solver '" + name + "'";
  }
  // Null means that no problem was found. Otherwise the message stays in the per-thread buffer
  // until a later problem on the same thread replaces it.
  if (!problem) return nullptr;
  text = std::move(*problem);
  return text.c_str();
}

MolvyWrapper* zelk_molvy_wrapper_create(const ModelHandle* m) { return new MolvyWrapper(*m); }

SolverResult* zelk_molvy_wrapper_search(MolvyWrapper* w, const ParamPair* pairs, const uint64_t* hint) {
  return w->search(pairs, hint);
}

void zelk_molvy_wrapper_terminate(MolvyWrapper* w) { w->request_stop(); }

void zelk_molvy_wrapper_destroy(MolvyWrapper* w) { delete w; }

ExhaustiveSolverWrapper* zelk_exhaustive_wrapper_create(const ModelHandle* m) { return new ExhaustiveSolverWrapper(*m); }

SolverResult* zelk_exhaustive_wrapper_search(ExhaustiveSolverWrapper* w, const ParamPair* pairs) {
  return w->search(pairs);
}

void zelk_exhaustive_wrapper_terminate(ExhaustiveSolverWrapper* w) { w->request_stop(); }

void zelk_exhaustive_wrapper_destroy(ExhaustiveSolverWrapper* w) { delete w; }

QuarnSolverWrapper* zelk_quarn_wrapper_create(const ModelHandle* m, int gpu) { return new QuarnSolverWrapper(*m, gpu); }

SolverResult* zelk_quarn_wrapper_search(QuarnSolverWrapper* w, const ParamPair* pairs, const uint64_t* hint) {
  return w->search(pairs, hint);
}

// Stores both values on the wrapper for later use, so whatever user_data points to has to stay
// alive as long as the callback may run.
void zelk_quarn_wrapper_set_callback(QuarnSolverWrapper* w, zelk::SolCallback callback, void* user_data) {
  w->callback = callback;
  w->user_data = user_data;
}

void zelk_quarn_wrapper_hint(QuarnSolverWrapper* w, const zelk::SolImpl* sol) {
  // A null solution is ignored. The word count is passed along here, whereas the hint given to a
  // search is a bare pointer without a length.
  if (sol) w->hint(sol->bits.data(), sol->bits.size());
}

void zelk_quarn_wrapper_terminate(QuarnSolverWrapper* w) { w->request_stop(); }

void zelk_quarn_wrapper_destroy(QuarnSolverWrapper* w) { delete w; }
