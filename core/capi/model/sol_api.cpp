// C functions over solutions.
#include <new>
#include <string>

#include "boundary.hpp"
#include "fatal.hpp"
#include "model_check.hpp"
#include "simplify_binary.hpp"
#include "sol.hpp"
#include "text.hpp"
#include "var_registry.hpp"
#include "zelk/model_api.h"

using zelk::ModelHandle;
using zelk::SolImpl;

// Creates solutions over a compiled model, reads and sets their values, and hands out their bits,
// energy and text. A solution refers to its model, holds one bit per model variable in the model's
// order, and caches an energy with a validity flag. The energy is kept in model units and
// converted with the solution's scale at the boundary. The energy readers refuse a stale value, so
// it has to be computed or set before they are called.
SolImpl* zelk_sol_create(const ModelHandle* m) { return new SolImpl(*m); }

SolImpl* zelk_sol_create_from_expr(const zelk::ExprImpl* e) {
  // Both the model and its scale are derived from this simplified copy, so the two belong
  // together.
  const zelk::ExprImpl simplified = zelk::expr_simplify_as_binary(*e);
  return new SolImpl(std::make_shared<const zelk::ModelImpl>(simplified, zelk::creation_scale(simplified)));
}

SolImpl* zelk_sol_clone(const SolImpl* s) { return new SolImpl(*s); }

void zelk_sol_destroy(SolImpl* s) { delete s; }

uint32_t zelk_sol_get(const SolImpl* s, uint32_t literal) { return s->get(literal); }

void zelk_sol_set(SolImpl* s, uint32_t literal, uint32_t value) { s->set(literal, value); }

int32_t zelk_sol_has(const SolImpl* s, uint32_t literal) { return s->model->position_of(literal) >= 0 ? 1 : 0; }

uint32_t zelk_sol_var_count(const SolImpl* s) { return s->model->var_count(); }

uint32_t zelk_sol_model_var(const SolImpl* s, uint32_t i) { return s->model->vars[i]; }

// Returns a borrowed handle that lies inside the solution, so it must not be destroyed and ends
// with s. The cast depends on the member order: placing another member first would break it.
const ModelHandle* zelk_sol_model(const SolImpl* s) {
  // The model reference is the solution's first member.
  return reinterpret_cast<const ModelHandle*>(s);
}

const uint64_t* zelk_sol_bits(const SolImpl* s) { return s->bits.data(); }

void zelk_sol_steal_bits(SolImpl* s, zelk_u64_vector* out) {
  // The words go into a buffer of the global allocation function, so the
  // receiver can release it with operator delete whatever the vector uses.
  uint64_t* previous = out->first;
  const std::size_t n = s->bits.size();
  // The allocation can throw, so it comes before out or s is changed. With no words, all three
  // pointers of out become null.
  uint64_t* words = n ? static_cast<uint64_t*>(::operator new(n * sizeof(uint64_t))) : nullptr;
  for (std::size_t i = 0; i < n; ++i) words[i] = s->bits[i];
  out->first = words;
  // The buffer has no spare room: for 3 words, last and capacity_end are both words + 3.
  out->last = words + n;
  out->capacity_end = words + n;
  // Swapping with an empty vector gives the storage back, whereas clear() would keep the capacity.
  std::vector<uint64_t>().swap(s->bits);
  // The receiver's old buffer is released with the global operator delete, so it must be null or
  // come from the matching operator new.
  if (previous) ::operator delete(previous);
}

void zelk_sol_set_from_sol(SolImpl* s, const SolImpl* other) {
  // Copies by variable id rather than by word, because two models may place the same variable at
  // different bit positions. Variables found only in s keep their values.
  for (zelk::vindex_t id : other->model->vars) s->set(id, other->get(id));
}

namespace {
// Shared by both energy readers, which differ only in the message for a stale energy.
void store_valid_energy(const SolImpl* s, zelk_int_out out, const char* stale_message) {
  if (!s->energy_valid) zelk::fatal(stale_message);
  zelk::store_model_c(out, s->energy, s->scale);
}
}  // namespace

void zelk_sol_energy(const SolImpl* s, zelk_int_out out) {
  store_valid_energy(s, out,
                     "Sol::energy(): energy is invalid (variable changed after last computation). "
                     "Call comp_energy() first.");
}

void zelk_sol_energy_int(const SolImpl* s, zelk_int_out out) {
  store_valid_energy(s, out, "Sol::energy_int(): energy is invalid. Call comp_energy() first.");
}

void zelk_sol_set_energy(SolImpl* s, zelk_int_in energy) {
  // The caller's number is converted to model units and then marked valid; it is not compared with
  // the bits.
  s->energy = zelk::model_energy_from_c(energy, s->scale);
  s->energy_valid = true;
}

int32_t zelk_sol_energy_valid(const SolImpl* s) { return s->energy_valid ? 1 : 0; }

double zelk_sol_tts(const SolImpl* s) { return s->tts; }

void zelk_sol_set_tts(SolImpl* s, double tts) { s->tts = tts; }

double zelk_sol_scale(const SolImpl* s) { return s->scale; }

const char* zelk_sol_str(const SolImpl* s) {
  s->require_bits("Sol::str");
  thread_local std::string text;
  text.clear();
  // The energy is printed in model units, without applying the scale. With energy -3, a = 1 and b
  // = 0 the text is -3:{{a,1},{b,0}}.
  zelk::append_decimal(text, s->energy);
  text += ":{";
  const zelk::ModelImpl& m = *s->model;
  const zelk::VarRegistry& registry = zelk::VarRegistry::instance();
  for (uint32_t i = 0; i < m.var_count(); ++i) {
    if (i > 0) text += ',';
    text += '{';
    text += registry.name_of(m.vars[i]);
    text += ',';
    text += std::to_string(zelk::bit_at(s->bits.data(), i));
    text += '}';
  }
  text += '}';
  return text.c_str();
}
