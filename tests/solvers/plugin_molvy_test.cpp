// The heuristic wrapper: parameters as the plug-in receives them, hints and
// the information pairs.
#include <stdexcept>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

// The wrapper is created from model.get(), so model must stay declared above w. On destruction the
// body destroys the wrapper first, and only then is the model member released.
struct Molvy {
  Model model = small_model();
  zelk::MolvyWrapper* w = zelk_molvy_wrapper_create(model.get());
  ~Molvy() { zelk_molvy_wrapper_destroy(w); }
};

TEST(MolvyWrapper, DefaultTimeLimitIsAppendedWhenAbsent) {
  Molvy m;
  const zelk::ParamPair with_limit[] = {{"topk_sols", "2"}, {"time_limit", "0.5"}, {nullptr, nullptr}};
  const zelk::ParamPair without[] = {{"topk_sols", "2"}, {"base_time", "0.1"}, {nullptr, nullptr}};
  // The null key alone ends a list, so the value beside it never shows up in the parameters.
  const zelk::ParamPair empty[] = {{nullptr, "ignored"}};
  // Only the exact key time_limit holds back the default: base_time is passed on and
  // time_limit=10.0 still follows it. Given pairs keep their order, with the default last.
  const std::pair<const zelk::ParamPair*, const char*> cases[] = {
      {with_limit, "topk_sols=2;time_limit=0.5"},
      {without, "topk_sols=2;base_time=0.1;time_limit=10.0"},
      {empty, "time_limit=10.0"},
      {nullptr, "time_limit=10.0"},
  };
  for (const auto& [pairs, seen] : cases) {
    Result r(zelk_molvy_wrapper_search(m.w, pairs, nullptr));
    EXPECT_EQ(value_of(info_of(r.get()), "params"), seen);
  }
}

TEST(MolvyWrapper, ResultFromHintWithPluginAndSystemPairs) {
  Molvy m;
  // Bits 0, 1 and 3 are set, which gives the energy of -8 checked below.
  const uint64_t hint = 0b1011;  // already the optimum: no flip needed
  const zelk::ParamPair pairs[] = {{"topk_sols", "5"}, {nullptr, nullptr}};
  Result r(zelk_molvy_wrapper_search(m.w, pairs, &hint));
  EXPECT_EQ(read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r.get(), out); }), -8);
  // topk_sols is an upper limit: five are asked for, but this run yields one entry.
  EXPECT_EQ(zelk_molvy_result_topk_count(r.get()), 1u);
  const Info info = info_of(r.get());
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"run_time", "flip_count", "var_count", "term_count", "total_var_count",
                                      "version", "cpu_name", "cpu_threads", "total_ram", "hostname", "params",
                                      "loaded_from", "os", "cpu", "gpu", "ram"}));
  EXPECT_EQ(value_of(info, "flip_count"), "0");
  EXPECT_EQ(value_of(info, "version"), "2026.07.02");
  EXPECT_EQ(value_of(info, "hostname"), zelk_const_str("hostname"));

  // From all zeros the descent reaches a local optimum of the model.
  Result fresh(zelk_molvy_wrapper_search(m.w, pairs, nullptr));
  const uint64_t* bits = zelk_molvy_result_bits(fresh.get());
  // The energy is recomputed from the bits instead of compared with -8, because a descent may end
  // in a local optimum that is not the best one.
  EXPECT_EQ(model_energy(m.model.get(), bits),
            read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(fresh.get(), out); }));
  EXPECT_NE(value_of(info_of(fresh.get()), "flip_count"), "0");
}

TEST(MolvyWrapper, ConversionExceptionPassesThrough) {
  Molvy m;
  const zelk::ParamPair bad[] = {{"time_limit", "soon"}, {nullptr, nullptr}};
  // The exception leaves the search before a result is returned, so there is nothing to free here.
  EXPECT_THROW(zelk_molvy_wrapper_search(m.w, bad, nullptr), std::invalid_argument);
  // The wrapper still works afterwards.
  Result r(zelk_molvy_wrapper_search(m.w, nullptr, nullptr));
  EXPECT_EQ(value_of(info_of(r.get()), "params"), "time_limit=10.0");
}

}  // namespace
