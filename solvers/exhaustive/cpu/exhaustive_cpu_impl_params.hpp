// The parameters of one exhaustive search, read from key/value pairs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

#include "zelk/plugin_abi.h"

namespace zelk::exhaustive {

enum class Mode { best, best_energy, topk };

struct SearchParams {
  std::optional<boost::multiprecision::cpp_int> target;
  bool verbose = false;
  bool default_callback = false;
  Mode mode = Mode::best;
  uint64_t k = 0;  // top-k mode: solutions kept, 0 = all
};

// Reads the pairs in order (a repeated key takes its last value; a null list
// is empty). An unknown key ends the process with a "zelk: " message. A
// "target_energy" that is not a whole signed decimal number is refused with
// std::invalid_argument ("zelk: ..."). A "topk_sols" without a number raises
// std::invalid_argument, one beyond int std::out_of_range (both "stoi").
SearchParams parse_params(const ParamPair* params);

}  // namespace zelk::exhaustive
