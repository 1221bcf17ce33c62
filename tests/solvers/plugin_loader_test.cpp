// Where the core finds its plug-ins and how it fails when it cannot load or
// bind them. Each suite runs with its own folders (see CMakeLists.txt).
#include <thread>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

// The folder each plug-in was loaded from, as the stand-ins report it.
struct LoadedFrom {
  std::string exhaustive, molvy, quarn;
};
LoadedFrom loaded_from(int quarn_gpu) {
  Model m = small_model();
  LoadedFrom where;
  auto* e = zelk_exhaustive_wrapper_create(m.get());
  where.exhaustive = value_of(info_of(Result(zelk_exhaustive_wrapper_search(e, nullptr)).get()), "loaded_from");
  zelk_exhaustive_wrapper_destroy(e);
  const zelk::ParamPair quick[] = {{"time_limit", "1"}, {nullptr, nullptr}};
  auto* h = zelk_molvy_wrapper_create(m.get());
  where.molvy = value_of(info_of(Result(zelk_molvy_wrapper_search(h, quick, nullptr)).get()), "loaded_from");
  zelk_molvy_wrapper_destroy(h);
  auto* q = zelk_quarn_wrapper_create(m.get(), quarn_gpu);
  where.quarn = value_of(info_of(Result(zelk_quarn_wrapper_search(q, quick, nullptr)).get()), "loaded_from");
  zelk_quarn_wrapper_destroy(q);
  return where;
}

TEST(PluginDirs, CoreDirectoryWithoutLibDir) {
  const LoadedFrom where = loaded_from(-1);
  EXPECT_EQ(where.exhaustive, standin_dir("good") + "exhaustive_cppint.so");
  EXPECT_EQ(where.molvy, standin_dir("good") + "molvy_cppint.so");
  EXPECT_EQ(where.quarn, standin_dir("good") + "quarn_cppint.so");
}

TEST(EmptyLibDir, BehavesAsUnset) {
  const LoadedFrom where = loaded_from(0);
  EXPECT_EQ(where.molvy, standin_dir("good") + "molvy_cppint.so");
  EXPECT_EQ(where.quarn, standin_dir("good") + "quarn_cppint.so");
}

// ZELK_LIB_DIR names the alt folder without a trailing "/".
TEST(AltDirLibDir, ServesBulkSearchAndHeuristicButNotExhaustive) {
  const LoadedFrom where = loaded_from(1);
  EXPECT_EQ(where.exhaustive, standin_dir("good") + "exhaustive_cppint.so");
  EXPECT_EQ(where.molvy, standin_dir("alt") + "molvy_cppint.so");
  EXPECT_EQ(where.quarn, standin_dir("alt") + "quarn_cppint.so");
}

using LoadFailureDeathTest = FreshProcessDeathTest;

TEST_F(LoadFailureDeathTest, LibDirWithoutPlugins) {
  Model m = small_model();
  const std::string dir = std::string(ZELK_TEST_STANDINS) + "/missing/";
  EXPECT_DEATH(zelk_quarn_wrapper_create(m.get(), 0),
               "zelk: QuarnSolver: failed to load " + dir + "quarn_cppint\\.so: .*No such file");
  EXPECT_DEATH(zelk_molvy_wrapper_create(m.get()),
               "zelk: Molvy: failed to load " + dir + "molvy_cppint\\.so: .*No such file");
  // The exhaustive plug-in does not consult ZELK_LIB_DIR.
  zelk_exhaustive_wrapper_destroy(zelk_exhaustive_wrapper_create(m.get()));
}

// The same failures as text, so that a front end can refuse the wrapper
// instead; nothing is bound, so each later check reports them again.
TEST(LoadFailureChecks, ReportedWithoutEndingTheProcess) {
  const std::string dir = std::string(ZELK_TEST_STANDINS) + "/missing/";
  auto reads = [](const char* text, const std::string& start) {
    const std::string t = text ? text : "(null)";
    return t.rfind(start, 0) == 0 && t.find("No such file") != std::string::npos;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(reads(zelk_solver_check("quarn", 0), "QuarnSolver: failed to load " + dir + "quarn_cppint.so: "));
    EXPECT_TRUE(reads(zelk_solver_check("molvy", 0), "Molvy: failed to load " + dir + "molvy_cppint.so: "));
  }
  EXPECT_EQ(zelk_solver_check("exhaustive", 0), nullptr);
}

TEST(NoExhaustiveChecks, ReportedWithoutEndingTheProcess) {
  const char* text = zelk_solver_check("exhaustive", 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).rfind("ExhaustiveSolver: failed to load " + standin_dir("bare") + "exhaustive_cppint.so: ", 0), 0u);
}

TEST(BrokenPluginsChecks, ReportedWithoutEndingTheProcess) {
  EXPECT_STREQ(zelk_solver_check("exhaustive", 0), "ExhaustiveSolver: symbol not found: zelk_exhaustive_search");
  EXPECT_STREQ(zelk_solver_check("quarn", -1), "QuarnSolver: symbol not found: zelk_quarn_cpu_sol_list_get");
  EXPECT_STREQ(zelk_solver_check("molvy", 0), "Molvy: symbol not found: zelk_molvy_register_callback");
}

TEST(SolverChecks, LoadablePluginsAndTheDeviceRule) {
  for (const char* solver : {"exhaustive", "molvy", "quarn"}) EXPECT_EQ(zelk_solver_check(solver, 0), nullptr) << solver;
  EXPECT_EQ(zelk_solver_check("quarn", -1), nullptr);
  // This folder's bulk search has no GPU entries.
  EXPECT_STREQ(zelk_solver_check("quarn", 1), "QuarnSolver: GPU mode requested but no GPU available");
  EXPECT_STREQ(zelk_solver_check("annealer", 0), "zelk_solver_check: unknown solver 'annealer'");
  EXPECT_STREQ(zelk_solver_check(nullptr, 0), "zelk_solver_check: unknown solver ''");
}

TEST(AltDirChecks, OneDeviceServesAGpuRequest) { EXPECT_EQ(zelk_solver_check("quarn", 1), nullptr); }

using NoExhaustiveDeathTest = FreshProcessDeathTest;

TEST_F(NoExhaustiveDeathTest, CoreDirectoryWithoutPlugin) {
  Model m = small_model();
  EXPECT_DEATH(zelk_exhaustive_wrapper_create(m.get()),
               "zelk: ExhaustiveSolver: failed to load " + standin_dir("bare") + "exhaustive_cppint\\.so: ");
}

using BrokenPluginsDeathTest = FreshProcessDeathTest;

TEST_F(BrokenPluginsDeathTest, MissingRequiredEntry) {
  Model m = small_model();
  EXPECT_DEATH(zelk_exhaustive_wrapper_create(m.get()),
               "zelk: ExhaustiveSolver: symbol not found: zelk_exhaustive_search\n");
  EXPECT_DEATH(zelk_quarn_wrapper_create(m.get(), 0), "zelk: QuarnSolver: symbol not found: zelk_quarn_cpu_sol_list_get\n");
  EXPECT_DEATH(zelk_molvy_wrapper_create(m.get()), "zelk: Molvy: symbol not found: zelk_molvy_register_callback\n");
}

// The loader's tables and the registration flags are shared by all threads.
TEST(PluginLoading, ConcurrentFirstUse) {
  Model m = small_model();
  std::vector<std::thread> threads;
  std::vector<long long> energies(12, 1);
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      const zelk::ParamPair quick[] = {{"time_limit", "1"}, {nullptr, nullptr}};
      Result r;
      if (t % 3 == 0) {
        auto* w = zelk_quarn_wrapper_create(m.get(), 0);
        r.reset(zelk_quarn_wrapper_search(w, quick, nullptr));
        zelk_quarn_wrapper_destroy(w);
      } else if (t % 3 == 1) {
        auto* w = zelk_molvy_wrapper_create(m.get());
        r.reset(zelk_molvy_wrapper_search(w, quick, nullptr));
        zelk_molvy_wrapper_destroy(w);
      } else {
        auto* w = zelk_exhaustive_wrapper_create(m.get());
        r.reset(zelk_exhaustive_wrapper_search(w, nullptr));
        zelk_exhaustive_wrapper_destroy(w);
      }
      energies[t] = read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r.get(), out); });
    });
  }
  for (auto& t : threads) t.join();
  // Exhaustive finds the optimum; every result is a real energy of the model.
  for (int t = 2; t < 12; t += 3) EXPECT_EQ(energies[t], -8);
  for (long long e : energies) EXPECT_LE(e, 5);
}

}  // namespace

namespace {

using namespace solver_test;

// Plug-ins without their optional entries still serve every wrapper call.
TEST(SparsePlugins, OptionalEntriesMayBeMissing) {
  Model m = small_model();
  const std::vector<std::string> system_only{"run_time", "os", "cpu", "gpu", "ram"};

  auto* e = zelk_exhaustive_wrapper_create(m.get());
  Result er(zelk_exhaustive_wrapper_search(e, nullptr));
  EXPECT_EQ(keys_of(info_of(er.get())), system_only);
  zelk_exhaustive_wrapper_destroy(e);

  // Without a free entry the core releases the information list itself
  // (checked by the leak sanitizer).
  auto* h = zelk_molvy_wrapper_create(m.get());
  const zelk::ParamPair quick[] = {{"time_limit", "1"}, {nullptr, nullptr}};
  Result hr(zelk_molvy_wrapper_search(h, quick, nullptr));
  EXPECT_EQ(keys_of(info_of(hr.get())).size(), system_only.size() + 11);
  zelk_molvy_wrapper_destroy(h);

  // Hints and stop requests go nowhere; searches work as before.
  auto* q = zelk_quarn_wrapper_create(m.get(), -1);
  Sol hint(zelk_sol_create(m.get()));
  zelk_quarn_wrapper_hint(q, hint.get());
  zelk_quarn_wrapper_terminate(q);
  Result qr(zelk_quarn_wrapper_search(q, nullptr, nullptr));
  EXPECT_EQ(value_of(info_of(qr.get()), "hint"), "none");
  EXPECT_EQ(read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(qr.get(), out); }), -8);
  zelk_quarn_wrapper_destroy(q);
}

}  // namespace
