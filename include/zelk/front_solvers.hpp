// Solver classes of the header-inline front end: owning pairs of a core
// solver wrapper and the model it searches, the conversion of the core's
// result objects, and the progress-callback protocol of the bulk search.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "zelk/front_params.hpp"
#include "zelk/front_values.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace zelk {

namespace detail {

// A thread that the C library ends (pthread_exit, as CPython ends a thread
// that asks for the interpreter lock while the interpreter finalises) unwinds
// with this exception; a catch (...) that kept it would end the process, so
// it is passed on.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};  // no such exception elsewhere: never thrown
#endif

// Turns a core result into a SolverSol and releases it.
inline SolverSol convert_result(SolverResult* r, const Model& model) {
  struct Release {
    SolverResult* r;
    ~Release() { zelk::zelk_molvy_result_destroy(r); }
  } release{r};
  SolverSol out(zelk::zelk_molvy_result_to_sol(r, model.get()));
  const uint64_t k = zelk::zelk_molvy_result_topk_count(r);
  out.sols.reserve(k);
  for (uint64_t i = 0; i < k; ++i) out.sols.emplace_back(zelk::zelk_molvy_result_topk_to_sol(r, i, model.get()));
  const uint64_t n = zelk::zelk_molvy_result_info_count(r);
  for (uint64_t i = 0; i < n; ++i)
    out.info.set(zelk::zelk_molvy_result_info_key(r, i), zelk::zelk_molvy_result_info_value(r, i));
  return out;
}

// Marks an object as searching; a second search at the same time (from
// another thread or from inside a callback) is refused.
class SearchGuard {
 public:
  SearchGuard(std::atomic<bool>& busy, const char* who) : busy_(busy) {
    if (busy_.exchange(true)) throw std::runtime_error(std::string(who) + ": a search of this object is already running");
  }
  ~SearchGuard() { busy_ = false; }
  SearchGuard(const SearchGuard&) = delete;
  SearchGuard& operator=(const SearchGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// Runs call() (a core search) as it is.
struct RunDirect {
  template <class Call>
  auto operator()(Call&& call) const {
    return call();
  }
};

// Runs call() (a core search) on a thread of its own while the calling thread
// calls poll() about every 20 ms. Once poll() returns false the search is
// asked to stop with stop(), again at every later turn, since a search that
// had not begun yet clears its stop byte when it begins; poll is not called
// again. Returns what call returned, or throws what it threw; without a
// thread to spare, the search runs on the calling thread unpolled. However
// the calling thread leaves (poll may throw, or the thread be ended), the
// search is stopped and the worker joined first, since it refers to this
// frame.
template <class Poll, class Stop>
struct RunPolled {
  Poll& poll;
  Stop stop;

  template <class Call>
  auto operator()(Call&& call) const {
    using R = decltype(call());
    struct Shared {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;      // the worker has left its body, in whatever way
      bool finished = false;  // ... with a result or an exception
      R result{};
      std::exception_ptr error;
      // Waits up to 20 ms for the end; reports whether it came.
      bool wait_turn() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; });
      }
    } shared;
    std::thread worker;
    try {
      worker = std::thread([&] {
        struct Done {
          Shared& sh;
          ~Done() {
            std::lock_guard<std::mutex> lock(sh.m);
            sh.done = true;
            sh.cv.notify_all();
          }
        } done{shared};
        try {
          shared.result = call();
        } catch (ForcedUnwind&) {
          throw;
        } catch (...) {
          shared.error = std::current_exception();
        }
        shared.finished = true;
      });
    } catch (const std::system_error&) {
      return call();
    }
    struct Joiner {
      std::thread& worker;
      Shared& sh;
      const Stop& stop;
      ~Joiner() {
        if (!worker.joinable()) return;
        while (!sh.wait_turn()) stop();
        worker.join();
      }
    } joiner{worker, shared, stop};
    bool polling = true;
    while (!shared.wait_turn()) {
      if (polling && !poll()) polling = false;
      if (!polling) stop();
    }
    worker.join();
    if (shared.error) std::rethrow_exception(shared.error);
    if (!shared.finished) throw std::runtime_error("the search's thread was ended before the search returned");
    return shared.result;
  }
};
template <class Poll, class Stop>
RunPolled<Poll, Stop> run_polled(Poll& poll, Stop stop) {
  return {poll, stop};
}

// The two forms of a solver's search, made from its search_with(params, run)
// and terminate(): search(p) runs the core's search as it is; search(p, poll)
// runs it on a thread of its own while this thread calls poll() every 20 ms,
// and once poll() returns false stops it (the stopped search's result is
// returned).
template <class Solver>
class SearchForms {
 public:
  SolverSol search(const Params& p) { return self().search_with(p, RunDirect{}); }
  template <class Poll>
  SolverSol search(const Params& p, Poll&& poll) {
    Solver& s = self();
    return s.search_with(p, run_polled(poll, [&s] { s.terminate(); }));
  }

 private:
  Solver& self() { return static_cast<Solver&>(*this); }
};

// Takes over a model and refuses one without variables.
inline Model checked_model(Model m, const char* who) {
  if (m.var_count() == 0) throw std::runtime_error(std::string(who) + ": expression has no variables");
  return m;
}

inline Model model_of(const Expr& e) { return Model::compile(e); }

// The core ends the process when a solver's plug-in does not load (or, for
// the bulk search, when the GPUs asked for are not there); such a wrapper is
// refused first, with the core's words.
inline void need_solver(const char* solver, int gpu = 0) {
  if (const char* problem = zelk::zelk_solver_check(solver, gpu)) throw std::runtime_error(problem);
}

}  // namespace detail

namespace molvy {

class Molvy : public detail::SearchForms<Molvy> {
 public:
  explicit Molvy(const Expr& e) : Molvy(detail::model_of(e)) {}
  explicit Molvy(Model m) : model_(detail::checked_model(std::move(m), "Molvy")) {
    detail::need_solver("molvy");
    wrapper_ = zelk::zelk_molvy_wrapper_create(model_.get());
  }
  ~Molvy() { zelk::zelk_molvy_wrapper_destroy(wrapper_); }
  Molvy(const Molvy&) = delete;
  Molvy& operator=(const Molvy&) = delete;

  uint32_t var_count() const { return model_.var_count(); }
  // Asks a running search to stop (any thread); see zelk_molvy_wrapper_terminate.
  void terminate() const { zelk::zelk_molvy_wrapper_terminate(wrapper_); }

  // The keys of the heuristic plug-in and how it reads their values.
  static constexpr detail::ParamRule kParams[] = {
      {"time_limit", detail::ParamKind::Seconds},    {"target_energy", detail::ParamKind::Energy},
      {"sa_threads", detail::ParamKind::Int32},      {"thread_count", detail::ParamKind::Int32},
      {"enable_default_callback", detail::ParamKind::Flag}, {"topk_sols", detail::ParamKind::Count},
      {"best_energy_sols", detail::ParamKind::Count}, {"base_time", detail::ParamKind::Seconds},
      {"iba_threads", detail::ParamKind::Int32},     {"iba_steps", detail::ParamKind::Int32},
      {"iba_dt", detail::ParamKind::Real},           {"iba_c0_scale", detail::ParamKind::Real},
      {"iba_hubo", detail::ParamKind::Int32},        {"iba_warm", detail::ParamKind::Real},
      {"iba_warm_eps", detail::ParamKind::Real},     {"metro_threads", detail::ParamKind::Int32},
      {"metro_beta_min", detail::ParamKind::Real},   {"metro_beta_max", detail::ParamKind::Real},
      {"metro_prob_init", detail::ParamKind::Real},  {"metro_prob_final", detail::ParamKind::Real},
      {"hint", detail::ParamKind::Text}};

 private:
  friend class detail::SearchForms<Molvy>;
  template <class Run>
  SolverSol search_with(const Params& p, Run run) {
    detail::SearchGuard guard(busy_, "Molvy");
    detail::check_params(p, kParams, "Molvy",
                         [](const char* k, const char*) { return std::string("Molvy: Unknown parameter: ") + k; });
    if (p.hint && p.hint_var_count != var_count()) throw std::runtime_error("Molvy::search: hint var_count mismatch");
    SolverResult* r = run([&] { return zelk::zelk_molvy_wrapper_search(wrapper_, p.pairs.pairs(), p.hint); });
    return detail::convert_result(r, model_);
  }

  Model model_;
  MolvyWrapper* wrapper_ = nullptr;
  std::atomic<bool> busy_{false};
};

}  // namespace molvy

namespace exhaustive_solver {

class ExhaustiveSolver : public detail::SearchForms<ExhaustiveSolver> {
 public:
  explicit ExhaustiveSolver(const Expr& e) : ExhaustiveSolver(detail::model_of(e)) {}
  explicit ExhaustiveSolver(Model m) : model_(detail::checked_model(std::move(m), "ExhaustiveSolver")) {
    detail::need_solver("exhaustive");
    wrapper_ = zelk::zelk_exhaustive_wrapper_create(model_.get());
  }
  ~ExhaustiveSolver() { zelk::zelk_exhaustive_wrapper_destroy(wrapper_); }
  ExhaustiveSolver(const ExhaustiveSolver&) = delete;
  ExhaustiveSolver& operator=(const ExhaustiveSolver&) = delete;

  uint32_t var_count() const { return model_.var_count(); }
  // Asks a running search to stop (any thread); see zelk_exhaustive_wrapper_terminate.
  void terminate() const { zelk::zelk_exhaustive_wrapper_terminate(wrapper_); }

  static constexpr detail::ParamRule kParams[] = {
      {"target_energy", detail::ParamKind::Energy}, {"verbose", detail::ParamKind::Flag},
      {"enable_default_callback", detail::ParamKind::Flag}, {"topk_sols", detail::ParamKind::Count},
      {"best_energy_sols", detail::ParamKind::Text}, {"all_sols", detail::ParamKind::Flag}};

 private:
  friend class detail::SearchForms<ExhaustiveSolver>;
  template <class Run>
  SolverSol search_with(const Params& p, Run run) {
    detail::SearchGuard guard(busy_, "ExhaustiveSolver");
    detail::check_params(p, kParams, "ExhaustiveSolver", [](const char* k, const char*) {
      return std::string("ExhaustiveSolver: unknown parameter '") + k + "'";
    });
    if (p.hint) throw std::runtime_error("ExhaustiveSolver does not support hint");
    SolverResult* r = run([&] { return zelk::zelk_exhaustive_wrapper_search(wrapper_, p.pairs.pairs()); });
    return detail::convert_result(r, model_);
  }

  Model model_;
  ExhaustiveSolverWrapper* wrapper_ = nullptr;
  std::atomic<bool> busy_{false};
};

}  // namespace exhaustive_solver

namespace quarn_solver {

enum class CallbackEvent : int32_t { Start = 0, BestUpdated = 1, Timer = 2 };

// The callback protocol shared by the bulk search and the Gurobi bridge: the
// solution of the event held while `callback` runs, the event, the timer value
// a callback may set, and an exception a callback raised, kept until the
// search returns. Events are delivered one at a time under `mutex_`; the
// accessors may also be called from other threads while a search runs, so
// what they read is kept atomically or under the holder's own lock.
class CallbackState {
 public:
  CallbackEvent event() const { return event_.load(); }
  void timer(double seconds) const {
    timer_value_.store(seconds > 0 ? seconds : 0.0);  // NaN is not > 0
    timer_set_.store(true);
  }
  Sol best_sol() const { return held_.copy(); }

 protected:
  // The solution of the event in progress. Only the thread that delivers an
  // event sets, clears and reads it in place; copy() serves every thread. Its
  // lock is held for these steps only, never while anything is waited for.
  class HeldSol {
   public:
    void reset() {
      std::optional<Sol> old;  // released outside the lock
      std::lock_guard<std::mutex> lock(m_);
      old.swap(sol_);
    }
    void emplace(Sol s) {
      std::optional<Sol> old;
      std::lock_guard<std::mutex> lock(m_);
      old.swap(sol_);
      sol_.emplace(std::move(s));
    }
    explicit operator bool() const {
      std::lock_guard<std::mutex> lock(m_);
      return sol_.has_value();
    }
    const Sol* operator->() const { return &*sol_; }
    Sol copy() const {
      std::lock_guard<std::mutex> lock(m_);
      return sol_ ? Sol(*sol_) : Sol();
    }

   private:
    mutable std::mutex m_;
    std::optional<Sol> sol_;
  };

  // Runs `fn` and keeps what it throws; reports whether it threw.
  template <class F>
  bool guarded(F&& fn) const {
    try {
      fn();
      return false;
    } catch (detail::ForcedUnwind&) {
      throw;
    } catch (...) {
      if (!error_) error_ = std::current_exception();
      return true;
    }
  }
  void rethrow_pending() {
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  mutable HeldSol held_;
  mutable std::atomic<CallbackEvent> event_{CallbackEvent::Start};
  mutable std::atomic<double> timer_value_{-1.0};
  mutable std::atomic<bool> timer_set_{false};
  mutable std::exception_ptr error_;
  mutable std::mutex mutex_;
  std::atomic<bool> busy_{false};
};

// With search(p, poll) the progress callbacks arrive on the search's own
// threads only.
class QuarnSolver : public CallbackState, public detail::SearchForms<QuarnSolver> {
 public:
  QuarnSolver(const Expr& e, int gpu) : QuarnSolver(detail::model_of(e), gpu) {}
  QuarnSolver(Model m, int gpu) : model_(detail::checked_model(std::move(m), "QuarnSolver")) {
    detail::need_solver("quarn", gpu);
    wrapper_ = zelk::zelk_quarn_wrapper_create(model_.get(), gpu);
    zelk::zelk_quarn_wrapper_set_callback(wrapper_, &QuarnSolver::callback_trampoline_, this);
  }
  virtual ~QuarnSolver() { zelk::zelk_quarn_wrapper_destroy(wrapper_); }
  QuarnSolver(const QuarnSolver&) = delete;
  QuarnSolver& operator=(const QuarnSolver&) = delete;

  uint32_t var_count() const { return model_.var_count(); }
  void hint(const Sol& s) const { zelk::zelk_quarn_wrapper_hint(wrapper_, s.need_bits()); }
  void terminate() const { zelk::zelk_quarn_wrapper_terminate(wrapper_); }
  virtual void callback() const {}


  static double callback_trampoline_(void* self_ptr, SolImpl* sol, unsigned event) {
    auto* self = static_cast<const QuarnSolver*>(self_ptr);
    std::lock_guard<std::mutex> lock(self->mutex_);
    Sol held(sol);
    held.no_bits = event == static_cast<unsigned>(CallbackEvent::Timer);
    self->held_.emplace(std::move(held));
    self->event_.store(static_cast<CallbackEvent>(event));
    self->timer_set_.store(false);
    // An exception must not reach the engine: it is kept, the search stopped,
    // and `search` raises it once the core has returned.
    if (self->guarded([&] { self->callback(); })) self->terminate();
    self->held_.reset();
    return self->timer_set_.load() ? self->timer_value_.load() : -1.0;
  }

  static constexpr detail::ParamRule kParams[] = {
      {"target_energy", detail::ParamKind::Energy}, {"block_count", detail::ParamKind::Count},
      {"thread_count", detail::ParamKind::Count},   {"solpool_per_device", detail::ParamKind::Count},
      {"top_sols_capacity", detail::ParamKind::Count}, {"solpool_capacity", detail::ParamKind::Count},
      {"verbose", detail::ParamKind::Int32},        {"time_limit", detail::ParamKind::Seconds},
      {"topk_sols", detail::ParamKind::Count},      {"best_energy_sols", detail::ParamKind::Count},
      {"strategy", detail::ParamKind::Int32},       {"cpu_enable", detail::ParamKind::Flag},
      {"cpu_thread_count", detail::ParamKind::Count}, {"base_time", detail::ParamKind::Seconds},
      {"enable_default_callback", detail::ParamKind::Flag}, {"phase_duration", detail::ParamKind::Seconds},
      {"max_phases", detail::ParamKind::Count},     {"gpu_sa", detail::ParamKind::Int32},
      {"iba_threads", detail::ParamKind::Int32},    {"sa_threads", detail::ParamKind::Int32},
      {"iba_dt", detail::ParamKind::Real},          {"iba_steps", detail::ParamKind::Count},
      {"iba_c0_scale", detail::ParamKind::Real},    {"iba_warm", detail::ParamKind::Real},
      {"iba_warm_eps", detail::ParamKind::Real},    {"iba_hubo", detail::ParamKind::Int32},
      {"gpu_engine", detail::ParamKind::Int32},     {"gpu", detail::ParamKind::Text}};

 private:
  friend class detail::SearchForms<QuarnSolver>;
  template <class Run>
  SolverSol search_with(const Params& p, Run run) {
    detail::SearchGuard guard(busy_, "QuarnSolver");
    detail::check_params(p, kParams, "QuarnSolver",
                         [](const char* k, const char* v) { return std::string("Unknown parameter: ") + k + "=" + v; });
    if (p.hint && p.hint_var_count != var_count()) throw std::runtime_error("QuarnSolver::search: hint var_count mismatch");
    error_ = nullptr;
    SolverResult* r = run([&] { return zelk::zelk_quarn_wrapper_search(wrapper_, p.pairs.pairs(), p.hint); });
    SolverSol out = detail::convert_result(r, model_);
    rethrow_pending();
    return out;
  }

  Model model_;
  QuarnSolverWrapper* wrapper_ = nullptr;
};

}  // namespace quarn_solver
}  // namespace zelk
