/*
 * Hands text and bit words between results and their users: info strings are duplicated, and an
 * entry's words move either into a new solution or into a caller's vector record. After
 * entry_to_sol the entry is empty, so a second call for a model with any words ends in fatal.
 */
#include "solver_result.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "fatal.hpp"
#include "sol.hpp"
#include "zelk/model_api.h"

namespace zelk {

CString dup_cstring(const char* text) {
  CString copy(strdup(text ? text : ""));
  if (!copy) throw std::bad_alloc();
  return copy;
}

void SolverResult::add_info(const char* key, const char* value) {
  // Both copies exist before the push, so a failed allocation adds no half-filled pair.
  InfoPair pair{dup_cstring(key), dup_cstring(value)};
  info.push_back(std::move(pair));
}

SolImpl* entry_to_sol(std::vector<uint64_t>& bits, const model_energy_t& energy, double tts, const ModelHandle& m) {
  if (bits.size() != m->word_count()) {
    fatal("SolverResult: the entry holds " + std::to_string(bits.size()) + " bit words but the model needs " +
          std::to_string(m->word_count()) + " (its bits were taken already, or it belongs to another model)");
  }
  std::vector<uint64_t> words;
  words.swap(bits);
  return new SolImpl(m, std::move(words), energy, tts);
}

void swap_with_record(std::vector<uint64_t>& bits, zelk_u64_vector* record) {
  // The record's buffer comes from the global allocation function; the words
  // are exchanged through buffers of that kind, since a vector's own storage
  // cannot be handed over.
  std::vector<uint64_t> received(record->first, record->last);
  const std::size_t n = bits.size();
  // This allocation and the copy above precede the delete below, so bad_alloc leaves entry and
  // record untouched.
  uint64_t* words = n ? static_cast<uint64_t*>(::operator new(n * sizeof(uint64_t))) : nullptr;
  std::copy(bits.begin(), bits.end(), words);
  ::operator delete(record->first);
  record->first = words;
  record->last = words + n;
  record->capacity_end = words + n;
  bits.swap(received);
}

}  // namespace zelk
