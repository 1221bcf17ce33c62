// A solution: an assignment of 0 or 1 to every variable of one model, as bit
// words over model positions, with its energy, a validity flag and a time to
// solution.
#pragma once
#include <cstdint>
#include <vector>

#include "model.hpp"

namespace zelk {

struct SolImpl {
  // First member, so a solution handle can be read as a model handle.
  ModelHandle model;
  double scale = 1.0;
  std::vector<uint64_t> bits;  // bit p of word p / 64 is position p; spare bits 0
  model_energy_t energy{};
  bool energy_valid = false;
  double tts = -1.0;

  // All variables 0, energy of the zero bits, valid.
  explicit SolImpl(ModelHandle m);
  // Given bits (word_count() words, spare bits 0) and their energy.
  SolImpl(ModelHandle m, std::vector<uint64_t> words, model_energy_t e, double time_to_solution);

  // Value of a literal; aborts when its variable is not in the model.
  uint32_t get(vindex_t literal) const;
  // Stores a value through a literal and marks the energy stale.
  void set(vindex_t literal, uint32_t value);
  model_energy_t compute_energy() const;
  // Aborts when the bit words were moved out (zelk_sol_steal_bits).
  void require_bits(const char* who) const;
};

}  // namespace zelk
