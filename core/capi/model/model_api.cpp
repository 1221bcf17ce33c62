// C functions over compiled models.
#include "boundary.hpp"
#include "model.hpp"
#include "model_check.hpp"
#include "zelk/model_api.h"

using zelk::ModelHandle;
using zelk::ModelImpl;

namespace {
// Compiles expressions into models, reports beforehand why an expression would be refused, and
// reads the compiled tables. A ModelHandle is a heap-allocated shared pointer to a const model, so
// cloning a handle shares the model, which lives until its last owner is gone. The readers go
// through the handle to the model, whose term tables are indexed by degree minus one.
const ModelImpl& model_of(const ModelHandle* m) { return **m; }

// Turns a problem into a C string, with null meaning that none was found. Both check functions
// share this per-thread buffer, so a later message on the same thread replaces an earlier one.
const char* problem_text(std::optional<std::string> problem) {
  thread_local std::string text;
  if (!problem) return nullptr;
  text = std::move(*problem);
  return text.c_str();
}
}  // namespace

ModelHandle* zelk_model_create(const zelk::ExprImpl* e) { return zelk_model_create_scaled(e, zelk::creation_scale(*e)); }

ModelHandle* zelk_model_create_scaled(const zelk::ExprImpl* e, double scale) {
  return new ModelHandle(std::make_shared<const ModelImpl>(*e, scale));
}

const char* zelk_model_check(const zelk::ExprImpl* e) {
  std::optional<std::string> problem = zelk::model_input_problem(*e);
#if ZELK_FLOAT_COEFFS
  std::string refused;
  // The scale is tried only when the input check found nothing, so the first problem is the one
  // reported.
  if (!problem && !zelk::automatic_model_scale(*e, &refused)) problem = std::move(refused);
#endif
  return problem_text(std::move(problem));
}

const char* zelk_model_check_scaled(const zelk::ExprImpl* e, double scale) {
  std::optional<std::string> problem = zelk::model_input_problem(*e);
#if ZELK_FLOAT_COEFFS
  if (!problem) problem = zelk::scaled_model_problem(*e, scale);
#else
  (void)scale;
#endif
  return problem_text(std::move(problem));
}

ModelHandle* zelk_model_clone(const ModelHandle* m) { return new ModelHandle(*m); }

void zelk_model_destroy(ModelHandle* m) { delete m; }

uint32_t zelk_model_var_count(const ModelHandle* m) { return model_of(m).var_count(); }

uint32_t zelk_model_var(const ModelHandle* m, uint32_t i) { return model_of(m).vars[i]; }

int32_t zelk_model_has(const ModelHandle* m, uint32_t literal) {
  // A negative position means that the model does not contain the variable.
  return model_of(m).position_of(literal) >= 0 ? 1 : 0;
}

uint32_t zelk_model_max_degree(const ModelHandle* m) { return model_of(m).max_degree; }

uint64_t zelk_model_term_count(const ModelHandle* m, uint32_t d) {
  // Degree 2 reads entry 1. Degree 0 is answered separately, since 0 - 1 would wrap to 4294967295
  // in uint32_t.
  return d == 0 ? 0 : model_of(m).term_count[d - 1];
}

const uint32_t* zelk_model_term_vars(const ModelHandle* m, uint32_t d) {
  // The pointer refers to the model's own storage, so a handle must keep the model alive while it
  // is used.
  return d == 0 ? nullptr : model_of(m).term_vars[d - 1].data();
}

const void* zelk_model_coeff_array(const ModelHandle* m, uint32_t d) {
  return d == 0 ? nullptr : model_of(m).coeff_array[d - 1].data();
}

void zelk_model_coeff_at(const ModelHandle* m, uint32_t d, uint64_t j, zelk_coeff_array_out out) {
  const zelk::ModelImpl& model = model_of(m);
  // The value goes to index 0 of out whatever j is, so room for one coefficient is enough. d must
  // be at least 1 here.
  zelk::store_model_c_at(out, 0, model.coeff_array[d - 1][j], model.scale);
}

void zelk_model_constant(const ModelHandle* m, zelk_int_out out) {
  zelk::store_model_c(out, model_of(m).constant, model_of(m).scale);
}

double zelk_model_scale(const ModelHandle* m) { return model_of(m).scale; }

int32_t zelk_model_has_negated_literals(const ModelHandle* m) {
  for (const auto& lits : model_of(m).term_vars) {
    for (uint32_t l : lits) {
      if (l & zelk::kNegBit) return 1;
    }
  }
  return 0;
}
