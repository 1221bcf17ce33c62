// The result of every solver search: the best solution, the plug-in's top
// solutions and key/value information about the run. A result owns copies of
// everything and may outlive the wrapper and the plug-in that made it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "numeric.hpp"

namespace zelk {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};
// A strdup copy, released with free.
using CString = std::unique_ptr<char, FreeDeleter>;
CString dup_cstring(const char* text);

struct TopkEntry {
  energy_t energy;
  double tts;
  std::vector<uint64_t> bits;
};

struct InfoPair {
  CString key;
  CString value;
};

struct SolverResult {
  energy_t energy;
  double tts = 0.0;
  double scale = 1.0;
  std::vector<uint64_t> bits;
  std::vector<TopkEntry> topk;
  std::vector<InfoPair> info;

  void add_info(const char* key, const char* value);
};

}  // namespace zelk
