// Results of the exhaustive wrapper: best solution, top-k entries turned
// into solutions, the order of the information pairs and the bit handover.
#include <stdexcept>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

long long best_energy(const zelk::SolverResult* r) {
  return read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r, out); });
}
long long topk_energy(const zelk::SolverResult* r, uint64_t i) {
  return read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_topk_energy(r, i, out); });
}

// As the wrapper is built from the model, the member order matters: model is initialised before w
// and released after the destructor body has destroyed w.
struct Exhaustive {
  Model model = small_model();
  zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(model.get());
  ~Exhaustive() { zelk_exhaustive_wrapper_destroy(w); }
  // The list is taken by value so that the closing null pair can be added here; callers pass only
  // real parameters, and an empty list becomes the terminator alone. The pairs hold plain
  // pointers, so their strings must outlive the call, as literals do.
  Result search(std::vector<zelk::ParamPair> pairs) {
    pairs.push_back({nullptr, nullptr});
    return Result(zelk_exhaustive_wrapper_search(w, pairs.data()));
  }
};

TEST(ExhaustiveResult, BestAndInformationInOrder) {
  Exhaustive ex;
  Result r = ex.search({});
  EXPECT_EQ(best_energy(r.get()), brute_force_min(ex.model.get()));
  EXPECT_EQ(model_energy(ex.model.get(), zelk_molvy_result_bits(r.get())), -8);
  EXPECT_EQ(zelk_molvy_result_bits(r.get())[0], 0b1011u);
  EXPECT_GE(zelk_molvy_result_tts(r.get()), 0.0);
  // No top-k parameter was given, so the result carries the best solution but no entries.
  EXPECT_EQ(zelk_molvy_result_topk_count(r.get()), 0u);

  const Info info = info_of(r.get());
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"run_time", "cpu_branches", "gpu_branches", "var_count",
                                                     "term_count", "total_var_count", "loaded_from", "os", "cpu",
                                                     "gpu", "ram"}));
  // The run time is checked by form only, since its value changes from run to run: digits, a point
  // and exactly six decimals, such as 0.001234.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(info[0].second, "[0-9]+\\.[0-9]{6}"));
  EXPECT_EQ(value_of(info, "var_count"), "4");
  EXPECT_EQ(value_of(info, "term_count"), "7");
  // The NVML stand-in reports one device.
  EXPECT_EQ(value_of(info, "gpu"), "Standin GPU x1");
  // rfind with position 0 is a prefix test, so text may follow the processor name.
  EXPECT_EQ(value_of(info, "cpu").rfind(zelk_const_str("cpu_name"), 0), 0u);
  EXPECT_EQ(value_of(info, "ram"), zelk_const_str("total_ram"));
}

TEST(ExhaustiveResult, TopkEntriesBecomeSolutions) {
  Exhaustive ex;
  Result r = ex.search({{"topk_sols", "3"}});
  ASSERT_EQ(zelk_molvy_result_topk_count(r.get()), 3u);
  // Starting from the best energy makes the loop check the order too: entry 0 must equal it, and
  // later entries may tie but never fall below their predecessor.
  long long previous = best_energy(r.get());
  EXPECT_EQ(topk_energy(r.get(), 0), previous);
  for (uint64_t i = 0; i < 3; ++i) {
    const long long e = topk_energy(r.get(), i);
    EXPECT_GE(e, previous);
    previous = e;
    // The entry's bits have to be read before the conversion below, which takes them out of the
    // result.
    EXPECT_EQ(model_energy(ex.model.get(), zelk_molvy_result_topk_bits(r.get(), i)), e);
    const double tts = zelk_molvy_result_topk_tts(r.get(), i);
    Sol s(zelk_molvy_result_topk_to_sol(r.get(), i, ex.model.get()));
    EXPECT_EQ(zelk_sol_energy_valid(s.get()), 1);
    EXPECT_EQ(read_energy([&](zelk::abi_bigint* out) { zelk_sol_energy(s.get(), out); }), e);
    EXPECT_EQ(zelk_sol_tts(s.get()), tts);
    EXPECT_EQ(model_energy(ex.model.get(), zelk_sol_bits(s.get())), e);
    // The words moved into the solution.
    EXPECT_EQ(zelk_molvy_result_topk_bits(r.get(), i), nullptr);
  }
  // The best solution has its own words, so it can still be converted after the top-k entries gave
  // theirs away. Bit 3 of 0b1011 is set, hence the 1 below.
  Sol best(zelk_molvy_result_to_sol(r.get(), ex.model.get()));
  EXPECT_EQ(zelk_sol_get(best.get(), zelk_sol_model_var(best.get(), 3)), 1u);
  EXPECT_EQ(zelk_molvy_result_bits(r.get()), nullptr);

  // Four variables have 2^4 = 16 assignments, and all of them are returned.
  EXPECT_EQ(zelk_molvy_result_topk_count(ex.search({{"all_sols", "1"}}).get()), 16u);
  // Just one of those assignments reaches the lowest energy.
  EXPECT_EQ(zelk_molvy_result_topk_count(ex.search({{"best_energy_sols", ""}}).get()), 1u);
}

TEST(ExhaustiveResult, BitsStealSwapsWithTheRecord) {
  Exhaustive ex;
  Result r = ex.search({{"topk_sols", "1"}});
  // Three null pointers form an empty record, so the swap leaves the result with no words.
  zelk_u64_vector record{nullptr, nullptr, nullptr};
  zelk_molvy_result_steal_bits(r.get(), &record);
  // The pointer difference counts 64-bit words, and four variables fit in one.
  ASSERT_EQ(record.last - record.first, 1);
  EXPECT_EQ(record.first[0], 0b1011u);
  EXPECT_EQ(zelk_molvy_result_bits(r.get()), nullptr);
  // A record that holds words leaves them with the result.
  zelk_molvy_result_steal_topk_bits(r.get(), 0, &record);
  EXPECT_EQ(record.first[0], 0b1011u);
  EXPECT_EQ(zelk_molvy_result_topk_bits(r.get(), 0)[0], 0b1011u);
  ::operator delete(record.first);
  zelk_molvy_result_destroy(nullptr);
}

using ResultConversionDeathTest = FreshProcessDeathTest;

TEST_F(ResultConversionDeathTest, EntryMustFitTheModel) {
  Exhaustive ex;
  Result r = ex.search({{"topk_sols", "1"}});
  std::vector<TermSpec> terms;
  for (uint32_t v = 0; v < 70; ++v) terms.push_back({1, {v}});
  Model wide = make_model(70, 0, terms);
  // Seventy variables need (70 + 63) / 64 = 2 words, while the four-variable result holds one. The
  // death runs in a child process, so the parent's result keeps its words for the next step.
  EXPECT_DEATH(zelk_molvy_result_to_sol(r.get(), wide.get()),
               "zelk: SolverResult: the entry holds 1 bit words but the model needs 2");
  // This conversion succeeds in the parent and empties entry 0, which is why the next attempt
  // reports 0 words.
  zelk_sol_destroy(zelk_molvy_result_topk_to_sol(r.get(), 0, ex.model.get()));
  EXPECT_DEATH(zelk_molvy_result_topk_to_sol(r.get(), 0, ex.model.get()),
               "zelk: SolverResult: the entry holds 0 bit words but the model needs 1");
}

using ExhaustiveParamsDeathTest = FreshProcessDeathTest;

TEST_F(ExhaustiveParamsDeathTest, PluginErrorsReachTheCaller) {
  Exhaustive ex;
  // A value that does not parse throws through the wrapper, which frees what
  // it made (checked by the leak sanitizer).
  EXPECT_THROW(ex.search({{"topk_sols", "many"}}), std::invalid_argument);
  // Unlike a bad value, an unknown key ends the process with a message instead of throwing.
  EXPECT_DEATH(ex.search({{"bogus", "1"}}), "zelk: ExhaustiveSolver: unknown parameter 'bogus'");
}

}  // namespace
