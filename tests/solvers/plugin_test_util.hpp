// Helpers of the solver tests: small models built through the core's C
// functions, energies read from out-records, and result information.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"

namespace solver_test {

// An integer argument record for a small value.
struct Int {
  uint64_t magnitude;
  zelk::abi_bigint record;
  explicit Int(long long v)
      : magnitude(v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v)),
        record{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, &magnitude} {}
  const zelk::abi_bigint* get() const { return &record; }
};

// Reads an energy written by `write` into a fresh out-record.
template <class Write>
long long read_energy(Write write) {
  zelk::abi_bigint out{0, 0, nullptr};
  write(&out);
  long long v = out.limb_count ? static_cast<long long>(out.limbs[0]) : 0;
  if (out.sign < 0) v = -v;
  std::free(out.limbs);
  return v;
}

struct ModelDeleter {
  void operator()(zelk::ModelHandle* m) const { zelk_model_destroy(m); }
};
using Model = std::unique_ptr<zelk::ModelHandle, ModelDeleter>;
struct ResultDeleter {
  void operator()(zelk::SolverResult* r) const { zelk_molvy_result_destroy(r); }
};
using Result = std::unique_ptr<zelk::SolverResult, ResultDeleter>;
struct SolDeleter {
  void operator()(zelk::SolImpl* s) const { zelk_sol_destroy(s); }
};
using Sol = std::unique_ptr<zelk::SolImpl, SolDeleter>;

struct TermSpec {
  long long coeff;
  std::vector<uint32_t> vars;
};

// A model over fresh variables: constant plus the terms, whose variable
// numbers index the fresh variables.
inline Model make_model(uint32_t var_count, long long constant, const std::vector<TermSpec>& terms) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < var_count; ++i) ids.push_back(zelk_new_var(nullptr));
  zelk::ExprImpl* e = zelk_expr_create_int(Int(constant).get());
  for (const TermSpec& t : terms) {
    std::vector<uint32_t> literals;
    for (uint32_t v : t.vars) literals.push_back(ids[v]);
    zelk_expr_iadd_raw_term(e, Int(t.coeff).get(), literals.data(), static_cast<uint32_t>(literals.size()));
  }
  zelk::ExprImpl* simplified = zelk_expr_simplify_as_binary(e);
  Model m(zelk_model_create(simplified));
  zelk_expr_destroy(simplified);
  zelk_expr_destroy(e);
  return m;
}

// Four variables with one lowest assignment: x0 = 1, x1 = 1, x2 = 0, x3 = 1 at
// energy 5 - 3 - 4 - 6 = -8.
inline Model small_model() {
  return make_model(4, 5, {{-3, {0}}, {2, {1}}, {-6, {1, 0}}, {4, {2}}, {-6, {3}}, {3, {2, 3}}, {5, {0, 2, 3}}});
}

inline long long model_energy(const zelk::ModelHandle* m, const uint64_t* bits) {
  return read_energy([&](zelk::abi_bigint* out) { zelk_model_eval(m, bits, out); });
}

// The lowest energy over every assignment, found independently of the
// plug-ins.
inline long long brute_force_min(const zelk::ModelHandle* m) {
  const uint32_t n = zelk_model_var_count(m);
  long long best = 0;
  for (uint64_t x = 0; x < (uint64_t{1} << n); ++x) {
    const long long e = model_energy(m, &x);
    if (x == 0 || e < best) best = e;
  }
  return best;
}

using Info = std::vector<std::pair<std::string, std::string>>;
inline Info info_of(const zelk::SolverResult* r) {
  Info info;
  for (uint64_t i = 0; i < zelk_molvy_result_info_count(r); ++i) {
    info.emplace_back(zelk_molvy_result_info_key(r, i), zelk_molvy_result_info_value(r, i));
  }
  return info;
}
inline std::vector<std::string> keys_of(const Info& info) {
  std::vector<std::string> keys;
  for (const auto& kv : info) keys.push_back(kv.first);
  return keys;
}
inline std::string value_of(const Info& info, const std::string& key) {
  for (const auto& kv : info) {
    if (kv.first == key) return kv.second;
  }
  return "(missing)";
}

inline std::string standin_dir(const char* folder) { return std::string(ZELK_TEST_STANDINS) + "/" + folder + "/"; }

// Death tests start a fresh process, since loader tables are process-wide.
class FreshProcessDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace solver_test
