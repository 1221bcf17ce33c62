// Shared pieces of the test stand-ins for the solver plug-ins: a view of the
// flat model arrays the core hands over, exact energies, a single-flip
// descent, information lists and parameter reading.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "zelk/plugin_abi.h"

namespace standin {

using boost::multiprecision::cpp_int;

// The model as the plug-in receives it; the arrays stay the core's.
struct Model {
  const void* ctx;
  uint32_t n;
  const cpp_int* constant;
  std::vector<uint64_t> counts;
  std::vector<const uint32_t*> literals;
  std::vector<const cpp_int*> coeffs;

  Model(const void* ctx, uint32_t n, uint32_t slots, const void* constant, const uint64_t* counts,
        const uint32_t* const* literals, const void* const* coeffs);
  uint32_t words() const { return (n + 63) / 64; }
  uint64_t term_count() const;
  cpp_int energy(const std::vector<uint64_t>& bits) const;
};

struct Sol {
  cpp_int energy;
  std::vector<uint64_t> bits;
  double tts;
};

double seconds_since(const std::chrono::steady_clock::time_point& start);

// Greedy single-flip descent from `start`: takes the best improving flip until
// none is left or `stop` says so. Calls `improved` for every new best and
// returns the bests in order of discovery (the last is the result).
std::vector<Sol> descend(const Model& m, std::vector<uint64_t> start, const std::function<bool()>& stop,
                         const std::function<void(const Sol&)>& improved, uint64_t& flips);

// Whether the byte a core handed over through the external-stop entry asks
// the search to end (null: no byte).
inline bool stop_asked(const uint8_t* stop) { return stop && __atomic_load_n(stop, __ATOMIC_ACQUIRE) != 0; }
// Stand-ins end at their first local optimum; the stand-in parameter
// "standin_hold" (seconds) makes a search go on waiting that long, or until
// its stop byte is set, as a real search runs to its time limit. Returns
// whether the stop byte ended the wait.
bool hold(double seconds, const uint8_t* stop);

// Writes an energy into a record the way plug-ins do: old limbs freed, new
// ones allocated with malloc.
void store_energy(zelk::abi_bigint* out, const cpp_int& v);
// Calls `send` with a temporary record of v, freed afterwards.
template <class Send>
auto with_energy_record(const cpp_int& v, Send send) {
  zelk::abi_bigint record{0, 0, nullptr};
  store_energy(&record, v);
  struct Release {
    zelk::abi_bigint& r;
    ~Release() { std::free(r.limbs); }
  } release{record};
  return send(&record);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs read_params(const zelk::ParamPair* params);
std::string joined(const Pairs& pairs);
zelk::KeyValue* make_info(const Pairs& pairs);
void free_info(zelk::KeyValue* info);

// Path of the library this code was linked into.
std::string self_path();
// The core's zelk_const_str, found among the process's global symbols.
std::string const_str(const char* key);

}  // namespace standin
