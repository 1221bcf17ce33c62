// C functions over solver results.
#include "boundary.hpp"
#include "solver_result.hpp"
#include "zelk/solver_api.h"

using zelk::SolverResult;

// Reads a solver result, consisting of one main solution, a list of further entries and key/value
// info, and turns its bits into caller-owned vectors or solutions. The returned pointers refer to
// the result's own storage and end with it. Indices are used unchecked, so each must stay below
// the matching count.
void zelk_molvy_result_energy(const SolverResult* r, zelk_int_out out) { zelk::store_model_c(out, r->energy, r->scale); }

double zelk_molvy_result_tts(const SolverResult* r) { return r->tts; }

const uint64_t* zelk_molvy_result_bits(const SolverResult* r) { return r->bits.data(); }

uint64_t zelk_molvy_result_topk_count(const SolverResult* r) { return r->topk.size(); }

void zelk_molvy_result_topk_energy(const SolverResult* r, uint64_t i, zelk_int_out out) {
  // The entry's energy is converted with the scale of the whole result, as the main energy is.
  zelk::store_model_c(out, r->topk[i].energy, r->scale);
}

double zelk_molvy_result_topk_tts(const SolverResult* r, uint64_t i) { return r->topk[i].tts; }

const uint64_t* zelk_molvy_result_topk_bits(const SolverResult* r, uint64_t i) { return r->topk[i].bits.data(); }

uint64_t zelk_molvy_result_info_count(const SolverResult* r) { return r->info.size(); }

const char* zelk_molvy_result_info_key(const SolverResult* r, uint64_t i) { return r->info[i].key.get(); }

const char* zelk_molvy_result_info_value(const SolverResult* r, uint64_t i) { return r->info[i].value.get(); }

void zelk_molvy_result_destroy(SolverResult* r) { delete r; }

// Hands the bits over to out, so anything that needs them from the result has to read them first.
void zelk_molvy_result_steal_bits(SolverResult* r, zelk_u64_vector* out) { zelk::swap_with_record(r->bits, out); }

void zelk_molvy_result_steal_topk_bits(SolverResult* r, uint64_t i, zelk_u64_vector* out) {
  zelk::swap_with_record(r->topk[i].bits, out);
}

zelk::SolImpl* zelk_molvy_result_to_sol(SolverResult* r, const zelk::ModelHandle* m) {
  // The energy is passed on in model units and without r->scale, so m should be the model that was
  // searched; its variable order also gives the bits their meaning.
  return zelk::entry_to_sol(r->bits, r->energy, r->tts, *m);
}

zelk::SolImpl* zelk_molvy_result_topk_to_sol(SolverResult* r, uint64_t i, const zelk::ModelHandle* m) {
  zelk::TopkEntry& e = r->topk[i];
  return zelk::entry_to_sol(e.bits, e.energy, e.tts, *m);
}
