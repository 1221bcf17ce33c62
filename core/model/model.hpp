// A compiled model: the read-only form of an expression in binary normal form
// with dense variable positions and flat per-degree term arrays. Models are
// shared by reference counting; solutions and solver wrappers hold references.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "expr.hpp"

namespace zelk {

// What a solver plug-in is created from. Every pointer points into the model
// and stays valid while a reference to the model is held.
struct FlatModel {
  uint32_t var_count;             // n; solutions have (n + 63) / 64 bit words
  uint32_t degree_slots;          // max_degree
  const model_energy_t* constant;
  const uint64_t* term_counts;    // degree_slots entries, degree d at d - 1
  const uint32_t* const* literals;  // per degree: d positions per term, bit 31 = negated
  const model_coeff_t* const* coeffs;     // per degree: one coefficient per term
};

struct ModelImpl {
  std::vector<vindex_t> vars;     // position -> variable id, ascending ids
  std::vector<int32_t> index_map; // variable id -> position, -1 when unused
  model_energy_t constant{};
  uint32_t max_degree = 0;
  std::vector<uint64_t> term_count;              // entry d - 1: terms of degree d
  std::vector<std::vector<uint32_t>> term_vars;  // entry d - 1: d literals per term
  std::vector<std::vector<model_coeff_t>> coeff_array; // entry d - 1: one per term
  double scale = 1.0;

  // Compiles e, which must be in binary normal form; aborts with a
  // "Model: ..." message otherwise. The scale multiplies the coefficients of
  // floating-point builds before they are rounded; other builds ignore it.
  explicit ModelImpl(const ExprImpl& e, double scale_arg = 1.0);
  // The flat pointer tables point into this object, so it never moves.
  ModelImpl(const ModelImpl&) = delete;
  ModelImpl& operator=(const ModelImpl&) = delete;
  // Gives the memory of a large model back to the system.
  ~ModelImpl();

  uint32_t var_count() const noexcept { return static_cast<uint32_t>(vars.size()); }
  // Position of a literal's variable, or -1 when the model does not use it.
  int32_t position_of(vindex_t literal) const noexcept {
    const vindex_t v = var_of(literal);
    return v < index_map.size() ? index_map[v] : -1;
  }
  uint32_t word_count() const noexcept { return (var_count() + 63u) / 64u; }
  // The model's energy for bits over positions.
  model_energy_t energy(const uint64_t* bits) const;
  FlatModel flat() const noexcept;

 private:
  // Pointer tables behind FlatModel::literals and FlatModel::coeffs.
  std::vector<const uint32_t*> literal_ptrs_;
  std::vector<const model_coeff_t*> coeff_ptrs_;
};

// The C handle of a model: exactly one shared pointer. A solution and a solver
// wrapper begin with the same shared pointer, so their handles can be read as
// model handles.
using ModelHandle = std::shared_ptr<const ModelImpl>;

// Reads bit p of a bit-word vector.
inline uint32_t bit_at(const uint64_t* bits, uint32_t p) noexcept {
  return static_cast<uint32_t>((bits[p >> 6] >> (p & 63)) & 1u);
}

}  // namespace zelk
