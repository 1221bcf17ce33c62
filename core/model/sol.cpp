/*
 * Holds one assignment of a model's variables as packed 64-bit words, along with its energy. Reads
 * and writes map a literal to a bit position through the model and abort when the variable is
 * absent or the words are gone. A write only marks the stored energy stale; compute_energy()
 * returns a fresh value without storing it.
 */
#include "sol.hpp"

#include <string>

#include "fatal.hpp"

namespace zelk {

// Initializers read the member model because m is already moved from; the zeroed words must exist
// before compute_energy() runs.
SolImpl::SolImpl(ModelHandle m)
    : model(std::move(m)), scale(model->scale), bits(model->word_count(), 0) {
  energy = compute_energy();
  energy_valid = true;
}

SolImpl::SolImpl(ModelHandle m, std::vector<uint64_t> words, model_energy_t e, double time_to_solution)
    : model(std::move(m)),
      scale(model->scale),
      bits(std::move(words)),
      energy(std::move(e)),
      energy_valid(true),
      tts(time_to_solution) {}

namespace {

// Position of a literal's variable; aborts with "<who>: variable not in model".
uint32_t position_or_abort(const ModelImpl& m, vindex_t literal, const char* who) {
  const int32_t p = m.position_of(literal);
  if (p < 0) {
    fatal(std::string(who) + ": variable not in model (index=" + std::to_string(var_of(literal)) + ")");
  }
  return static_cast<uint32_t>(p);
}

}  // namespace

void SolImpl::require_bits(const char* who) const {
  if (bits.size() < model->word_count()) {
    fatal(std::string(who) + ": the solution holds no bit words (they were moved out)");
  }
}

model_energy_t SolImpl::compute_energy() const {
  require_bits("Sol::compute_energy");
  return model->energy(bits.data());
}

uint32_t SolImpl::get(vindex_t literal) const {
  require_bits("Sol::get");
  const uint32_t p = position_or_abort(*model, literal, "Sol::get");
  const uint32_t b = bit_at(bits.data(), p);
  return (literal & kNegBit) ? 1u - b : b;
}

void SolImpl::set(vindex_t literal, uint32_t value) {
  require_bits("Sol::set");
  const uint32_t p = position_or_abort(*model, literal, "Sol::set");
  // Setting ~x to 1 stores 0 for x, which get(~x) reads back as 1 - 0 = 1.
  const bool one = (literal & kNegBit) ? (1u - value) != 0 : value != 0;
  // Position 70 is bit 6 of word 1.
  const uint64_t mask = uint64_t{1} << (p & 63);
  if (one) {
    bits[p >> 6] |= mask;
  } else {
    bits[p >> 6] &= ~mask;
  }
  energy_valid = false;
}

}  // namespace zelk
