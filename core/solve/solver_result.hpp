// The result of every solver search: the best solution, the plug-in's top
// solutions and key/value information about the run. A result owns copies of
// everything and may outlive the wrapper and the plug-in that made it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model.hpp"
#include "numeric.hpp"

struct zelk_u64_vector;

namespace zelk {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};
// A strdup copy, released with free.
using CString = std::unique_ptr<char, FreeDeleter>;
CString dup_cstring(const char* text);

struct TopkEntry {
  model_energy_t energy;
  double tts;
  std::vector<uint64_t> bits;
};

struct InfoPair {
  CString key;
  CString value;
};

struct SolverResult {
  model_energy_t energy;
  double tts = 0.0;
  double scale = 1.0;
  std::vector<uint64_t> bits;
  std::vector<TopkEntry> topk;
  std::vector<InfoPair> info;

  void add_info(const char* key, const char* value);
};

struct SolImpl;

// A new solution for model `m` from an entry's bits (moved out, leaving the
// entry empty), energy (taken as reported) and time. Aborts when the entry's
// word count is not the model's: its bits were taken already, or the result
// belongs to another model.
SolImpl* entry_to_sol(std::vector<uint64_t>& bits, const model_energy_t& energy, double tts, const ModelHandle& m);
// Exchanges an entry's bit words with a caller's vector record: the caller
// receives the words, the entry whatever the record held.
void swap_with_record(std::vector<uint64_t>& bits, zelk_u64_vector* record);

}  // namespace zelk
