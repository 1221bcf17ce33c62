// The arbitrary-precision build through the core's heuristic wrapper, as a
// client calls it.
#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

TEST(MolvyThroughCore, SolvesWithTopListHintAndInformation) {
  Model model = small_model();
  zelk::MolvyWrapper* w = zelk_molvy_wrapper_create(model.get());
  // The pair with two null pointers ends the parameter list; no count is passed alongside it.
  const zelk::ParamPair pairs[] = {{"topk_sols", "4"}, {"time_limit", "0.3"}, {"thread_count", "2"}, {nullptr, nullptr}};
  Result r(zelk_molvy_wrapper_search(w, pairs, nullptr));
  const long long best = read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r.get(), out); });
  EXPECT_EQ(best, brute_force_min(model.get()));
  // The energy is computed again from the returned bits, so a right energy paired with wrong bits
  // still fails.
  EXPECT_EQ(model_energy(model.get(), zelk_molvy_result_bits(r.get())), best);
  ASSERT_GE(zelk_molvy_result_topk_count(r.get()), 1u);
  // Starting from the best energy makes the first entry obey the same rule as the rest: no entry
  // may be lower than the one before it, and ties are allowed.
  long long previous = best;
  for (uint64_t i = 0; i < zelk_molvy_result_topk_count(r.get()); ++i) {
    const long long e = read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_topk_energy(r.get(), i, out); });
    EXPECT_EQ(model_energy(model.get(), zelk_molvy_result_topk_bits(r.get(), i)), e);
    EXPECT_GE(e, previous);
    previous = e;
  }
  const Info info = info_of(r.get());
  // Comparing whole vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"run_time", "flip_count", "var_count", "term_count",
                                                     "total_var_count", "version", "cpu_name", "cpu_threads",
                                                     "total_ram", "hostname", "os", "cpu", "gpu", "ram"}));
  EXPECT_EQ(value_of(info, "var_count"), "4");
  EXPECT_EQ(value_of(info, "version"), zelk_const_str("version"));
  EXPECT_NE(value_of(info, "flip_count"), "0");

  // A hint given as a parameter, as the Python front end passes it.
  const zelk::ParamPair hinted[] = {{"hint", "1101"}, {"time_limit", "0.1"}, {nullptr, nullptr}};
  // The same wrapper is searched a second time, so state left by the first search must not spoil
  // this one.
  Result h(zelk_molvy_wrapper_search(w, hinted, nullptr));
  EXPECT_EQ(read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(h.get(), out); }), best);
  // Both results are still in scope when the wrapper goes.
  zelk_molvy_wrapper_destroy(w);
}

}  // namespace
