// The bulk-search wrapper: CPU and GPU roads, progress events reaching the
// user callback, hints and the external stop.
#include <mutex>
#include <stdexcept>
#include <thread>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

struct Event {
  unsigned kind;
  long long energy;
  std::vector<uint64_t> bits;
  uint32_t x3;  // value read from the solution
  double tts;
  std::thread::id thread;
};

// Records every event; on a chosen event kind asks the wrapper to stop.
struct Recorder {
  std::mutex mutex;
  std::vector<Event> events;
  zelk::QuarnSolverWrapper* stop_on_start = nullptr;
  double reply = -1.0;

  static double callback(void* user, zelk::SolImpl* sol, unsigned event) {
    auto* self = static_cast<Recorder*>(user);
    Sol owned(sol);
    const uint32_t words = (zelk_sol_var_count(sol) + 63) / 64;
    Event e{event,
            read_energy([&](zelk::abi_bigint* out) { zelk_sol_energy(sol, out); }),
            std::vector<uint64_t>(zelk_sol_bits(sol), zelk_sol_bits(sol) + words),
            zelk_sol_get(sol, zelk_sol_model_var(sol, 3)),
            zelk_sol_tts(sol),
            std::this_thread::get_id()};
    std::lock_guard<std::mutex> lock(self->mutex);
    self->events.push_back(std::move(e));
    if (event == 0 && self->stop_on_start) zelk_quarn_wrapper_terminate(self->stop_on_start);
    return self->reply;
  }
};

struct Quarn {
  Model model = small_model();
  zelk::QuarnSolverWrapper* w;
  explicit Quarn(int gpu) : w(zelk_quarn_wrapper_create(model.get(), gpu)) {}
  ~Quarn() { zelk_quarn_wrapper_destroy(w); }
  Result search(const uint64_t* hint = nullptr, std::vector<zelk::ParamPair> pairs = {}) {
    pairs.push_back({nullptr, nullptr});
    return Result(zelk_quarn_wrapper_search(w, pairs.data(), hint));
  }
};

long long best_energy(const zelk::SolverResult* r) {
  return read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r, out); });
}

TEST(QuarnCpu, ProgressEventsReachTheUserCallback) {
  Quarn q(-1);
  Recorder rec;
  zelk_quarn_wrapper_set_callback(q.w, &Recorder::callback, &rec);
  Result r = q.search(nullptr, {{"topk_sols", "2"}});
  const Info info = info_of(r.get());
  EXPECT_EQ(value_of(info, "mode"), "CPU");

  ASSERT_GE(rec.events.size(), 3u);
  // Start on the calling thread, then best-updated events from the engine's
  // thread with strictly falling energies that match their bits.
  EXPECT_EQ(rec.events[0].kind, 0u);
  EXPECT_EQ(rec.events[0].thread, std::this_thread::get_id());
  for (std::size_t i = 1; i < rec.events.size(); ++i) {
    const Event& e = rec.events[i];
    EXPECT_EQ(e.kind, 1u);
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(model_energy(q.model.get(), e.bits.data()), e.energy);
    if (i > 1) {
      EXPECT_LT(e.energy, rec.events[i - 1].energy);
    }
  }
  EXPECT_EQ(rec.events.back().energy, best_energy(r.get()));
  EXPECT_EQ(zelk_molvy_result_topk_count(r.get()), 2u);

  // The plug-in's pairs come between "run_time" and the system pairs.
  const std::vector<std::string> keys = keys_of(info);
  ASSERT_EQ(keys.size(), 14u);
  EXPECT_EQ(keys.front(), "run_time");
  EXPECT_EQ(keys[1], "flip_count");
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"os", "cpu", "gpu", "ram"}));

  // Without a user callback the search runs the same.
  zelk_quarn_wrapper_set_callback(q.w, nullptr, nullptr);
  EXPECT_EQ(best_energy(q.search().get()), best_energy(r.get()));
}

TEST(QuarnCpu, HintsReachTheEngine) {
  Quarn q(0);
  // The hint argument of the search reaches the CPU entry.
  const uint64_t start = 0b0110;
  EXPECT_EQ(value_of(info_of(q.search(&start).get()), "hint"), "6");
  EXPECT_EQ(value_of(info_of(q.search().get()), "hint"), "none");

  // A solution handed over before a search becomes the next start.
  Sol hint(zelk_sol_create(q.model.get()));
  zelk_sol_set(hint.get(), zelk_sol_model_var(hint.get(), 2), 1);
  zelk_quarn_wrapper_hint(q.w, hint.get());
  EXPECT_EQ(value_of(info_of(q.search().get()), "hint"), "4");

  // A solution of a wider model is accepted: its first words are the hint.
  std::vector<TermSpec> terms;
  for (uint32_t v = 0; v < 70; ++v) terms.push_back({1, {v}});
  Model wide = make_model(70, 0, terms);
  Sol wide_hint(zelk_sol_create(wide.get()));
  zelk_sol_set(wide_hint.get(), zelk_sol_model_var(wide_hint.get(), 1), 1);
  zelk_sol_set(wide_hint.get(), zelk_sol_model_var(wide_hint.get(), 65), 1);
  zelk_quarn_wrapper_hint(q.w, wide_hint.get());
  EXPECT_EQ(value_of(info_of(q.search().get()), "hint"), "2");

  // A solution with fewer words than the model needs, and null, are ignored.
  Model empty = make_model(0, 3, {});
  Sol short_hint(zelk_sol_create(empty.get()));
  zelk_quarn_wrapper_hint(q.w, short_hint.get());
  zelk_quarn_wrapper_hint(q.w, nullptr);
  EXPECT_EQ(value_of(info_of(q.search().get()), "hint"), "none");
}

TEST(QuarnCpu, TerminateStopsOnlyTheRunningSearch) {
  Quarn q(-1);
  // A stop asked for before the search is cleared when it starts.
  zelk_quarn_wrapper_terminate(q.w);
  EXPECT_EQ(value_of(info_of(q.search().get()), "stopped"), "0");

  Recorder rec;
  rec.stop_on_start = q.w;
  zelk_quarn_wrapper_set_callback(q.w, &Recorder::callback, &rec);
  Result r = q.search();
  EXPECT_EQ(value_of(info_of(r.get()), "stopped"), "1");
  EXPECT_EQ(value_of(info_of(r.get()), "flip_count"), "0");
}

TEST(QuarnCpu, ConversionExceptionPassesThrough) {
  Quarn q(-1);
  EXPECT_THROW(q.search(nullptr, {{"time_limit", "later"}}), std::invalid_argument);
  EXPECT_EQ(best_energy(q.search().get()), -8);
}

using QuarnGpuDeathTest = FreshProcessDeathTest;

TEST_F(QuarnGpuDeathTest, GpuRequestWithoutGpu) {
  Model m = small_model();
  EXPECT_DEATH(zelk_quarn_wrapper_create(m.get(), 1), "zelk: QuarnSolver: GPU mode requested but no GPU available");
}

TEST(QuarnCpu, ProfileMarks) {
  Model m = small_model();
  setenv("ZELK_MODEL_PROFILE", "1", 1);
  ::testing::internal::CaptureStderr();
  zelk_quarn_wrapper_destroy(zelk_quarn_wrapper_create(m.get(), 0));
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("ZELK_MODEL_PROFILE");
  // The five marks in order, each "  [Wrap] <label>: <seconds>s".
  const char* labels[] = {"enter (after model copy)", "quarn_dispatch()", "gpu_count + has_gpu (CUDA init)",
                          "set tv_ptrs + ca_ptrs (no copy)", "gpu/cpu_create (DeltaModel + DeviceDeltaModel)"};
  std::size_t at = 0;
  for (const char* label : labels) {
    const std::string head = std::string("  [Wrap] ") + label + ": ";
    ASSERT_EQ(err.compare(at, head.size(), head), 0) << err;
    const std::size_t end = err.find("s\n", at + head.size());
    ASSERT_NE(end, std::string::npos) << err;
    EXPECT_NO_THROW((void)std::stod(err.substr(at + head.size(), end - at - head.size()))) << err;
    at = end + 2;
  }
  EXPECT_EQ(at, err.size()) << err;
}

// With ZELK_LIB_DIR at the alt folder the bulk-search plug-in has a GPU.
TEST(AltDirQuarn, GpuRoadWithTimerEventWithoutBits) {
  Quarn q(1);
  Recorder rec;
  rec.reply = 2.5;
  zelk_quarn_wrapper_set_callback(q.w, &Recorder::callback, &rec);
  const uint64_t start = 0b1000;
  Result r = q.search(&start);
  const Info info = info_of(r.get());
  EXPECT_EQ(value_of(info, "mode"), "GPU");
  EXPECT_EQ(value_of(info, "hint"), "8");
  // The callback's value goes back to the plug-in.
  EXPECT_EQ(value_of(info, "timer_reply"), "2.500000");
  EXPECT_EQ(best_energy(r.get()), -8);

  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].kind, 0u);
  const Event& timer = rec.events[1];
  EXPECT_EQ(timer.kind, 2u);
  // The timer event carries no bits: the solution holds the model's word
  // count of zeros, with the reported energy and seconds.
  EXPECT_EQ(timer.bits, std::vector<uint64_t>{0});
  EXPECT_EQ(timer.x3, 0u);
  EXPECT_EQ(timer.energy, model_energy(q.model.get(), &start));
  EXPECT_GE(timer.tts, 0.0);

  // The hint entry of the GPU group serves the GPU road.
  Sol hint(zelk_sol_create(q.model.get()));
  zelk_sol_set(hint.get(), zelk_sol_model_var(hint.get(), 0), 1);
  zelk_quarn_wrapper_hint(q.w, hint.get());
  EXPECT_EQ(value_of(info_of(q.search().get()), "hint"), "1");

  // Without a user callback the plug-in receives -1.0.
  zelk_quarn_wrapper_set_callback(q.w, nullptr, nullptr);
  EXPECT_EQ(value_of(info_of(q.search().get()), "timer_reply"), "-1.000000");
}

TEST(AltDirQuarn, NonPositiveGpuArgumentUsesTheCpuEntries) {
  for (int gpu : {0, -1}) {
    Quarn q(gpu);
    EXPECT_EQ(value_of(info_of(q.search().get()), "mode"), "CPU") << gpu;
  }
}

}  // namespace
