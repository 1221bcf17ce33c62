// Bridge to the Gurobi optimizer for models of degree 2 or less. The library
// "libgurobi130.so" is opened at run time; the few of its functions used here
// are declared below from their documented calling conventions. Progress
// reports of the optimizer become the callback events of the bulk search.
#pragma once
#include <dlfcn.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zelk/front_solvers.hpp"

namespace zelk::gurobi {

// Both types stay incomplete, as the code here only passes their pointers back to the library.
// They live in zelk::gurobi and so do not collide with global types of the same names.
struct GRBenv;
struct GRBmodel;
using GRBcallback = int (*)(GRBmodel* model, void* cbdata, int where, void* usrdata);

namespace detail {

constexpr const char* kLibrary = "libgurobi130.so";

// The library's functions, in the order they are resolved.
#define ZELK_GUROBI_FUNCTIONS(X)                                                                       \
  X(GRBemptyenvinternal, int(GRBenv**, int, int, int))                                             \
  X(GRBstartenv, int(GRBenv*))                                                                     \
  X(GRBfreeenv, void(GRBenv*))                                                                     \
  X(GRBgetenv, GRBenv*(GRBmodel*))                                                                 \
  X(GRBgeterrormsg, const char*(GRBenv*))                                                          \
  X(GRBversion, void(int*, int*, int*))                                                            \
  X(GRBnewmodel, int(GRBenv*, GRBmodel**, const char*, int, double*, double*, double*, char*, char**)) \
  X(GRBfreemodel, int(GRBmodel*))                                                                  \
  X(GRBupdatemodel, int(GRBmodel*))                                                                \
  X(GRBwrite, int(GRBmodel*, const char*))                                                         \
  X(GRBaddvars, int(GRBmodel*, int, int, int*, int*, double*, double*, double*, double*, char*, char**)) \
  X(GRBaddqpterms, int(GRBmodel*, int, int*, int*, double*))                                       \
  X(GRBgetintattr, int(GRBmodel*, const char*, int*))                                              \
  X(GRBsetintattr, int(GRBmodel*, const char*, int))                                               \
  X(GRBgetdblattr, int(GRBmodel*, const char*, double*))                                           \
  X(GRBsetdblattr, int(GRBmodel*, const char*, double))                                            \
  X(GRBgetdblattrelement, int(GRBmodel*, const char*, int, double*))                               \
  X(GRBgetdblattrarray, int(GRBmodel*, const char*, int, int, double*))                            \
  X(GRBsetdblattrarray, int(GRBmodel*, const char*, int, int, double*))                            \
  X(GRBsetparam, int(GRBenv*, const char*, const char*))                                           \
  X(GRBsetintparam, int(GRBenv*, const char*, int))                                                \
  X(GRBsetdblparam, int(GRBenv*, const char*, double))                                             \
  X(GRBresetparams, int(GRBenv*))                                                                  \
  X(GRBoptimize, int(GRBmodel*))                                                                   \
  X(GRBsetcallbackfunc, int(GRBmodel*, GRBcallback, void*))                                        \
  X(GRBcbget, int(void*, int, int, void*))                                                         \
  X(GRBcbsolution, int(void*, const double*, double*))                                             \
  X(GRBterminate, void(GRBmodel*))

// One null pointer per entry of the list above. The list gives plain function types, and
// add_pointer_t turns each into the pointer type of its member. The same list drives the loading
// below, so a new function needs one new entry and nothing else.
struct GurobiFns {
#define ZELK_GUROBI_MEMBER(name, ...) std::add_pointer_t<__VA_ARGS__> name = nullptr;
  ZELK_GUROBI_FUNCTIONS(ZELK_GUROBI_MEMBER)
#undef ZELK_GUROBI_MEMBER
};

// Either returns a table in which every pointer is set or throws at the first symbol that is
// missing, so callers use the pointers without checking them. The library handle is not closed
// after a successful load, because the pointers stay valid only while the library is loaded.
inline GurobiFns load_fns() {
  void* lib = dlopen(kLibrary, RTLD_LAZY);
  if (!lib)
    throw std::runtime_error(std::string("GurobiSolver: cannot load ") + kLibrary +
                             ". Follow Gurobi's official setup: set GUROBI_HOME and LD_LIBRARY_PATH=$GUROBI_HOME/lib.");
  GurobiFns f;
// The symbol text and the member name both come from the list entry, and the cast restores the
// signature that dlsym cannot know.
#define ZELK_GUROBI_RESOLVE(name, ...)                                                             \
  f.name = reinterpret_cast<std::add_pointer_t<__VA_ARGS__>>(dlsym(lib, #name));                                              \
  if (!f.name) throw std::runtime_error(std::string("GurobiSolver: missing symbol " #name " in ") + kLibrary);
  ZELK_GUROBI_FUNCTIONS(ZELK_GUROBI_RESOLVE)
#undef ZELK_GUROBI_RESOLVE
  return f;
}

// Filled once under the guard of a function-local static; a failed load is
// tried again on the next call.
inline const GurobiFns& fns() {
  static const GurobiFns f = load_fns();
  return f;
}

// A model value as the nearest double for the optimizer, which takes
// nothing beyond the doubles.
template <class T>
inline double to_double(const T& v) {
  const double d = scalar_double(v);
  // Infinity and NaN are refused here, before they can reach the objective. The message shows at
  // most 40 characters of the value, so a coefficient of 400 digits appears as its first 40
  // followed by dots.
  if (!std::isfinite(d))
    throw std::overflow_error("GurobiSolver: a coefficient or the constant of the model, " + scalar_text(v).substr(0, 40) +
                              (scalar_text(v).size() > 40 ? "...," : ",") + " is beyond the range of a double");
  return d;
}

inline std::string format_f(double v) {
  char buf[64];
  // Six decimals whatever the value: 0.25 becomes "0.250000", and 0.0000001 becomes "0.000000".
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

inline std::string status_text(int status) {
  static const char* const names[] = {"LOADED",          "OPTIMAL",    "INFEASIBLE",     "INF_OR_UNBD",
                                      "UNBOUNDED",       "CUTOFF",     "ITERATION_LIMIT", "NODE_LIMIT",
                                      "TIME_LIMIT",      "SOLUTION_LIMIT", "INTERRUPTED", "NUMERIC",
                                      "SUBOPTIMAL",      "INPROGRESS", "USER_OBJ_LIMIT"};
  // Status codes start at 1 and the table at 0, hence the shift: 2 reads names[1], "OPTIMAL", and
  // 9 reads names[8], "TIME_LIMIT". A code outside 1 to 15 keeps its number, so 16 gives
  // "STATUS_16".
  if (status >= 1 && status <= 15) return names[status - 1];
  return "STATUS_" + std::to_string(status);
}

inline std::string os_text() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return std::string(u.sysname) + " " + u.release;
}

}  // namespace detail

using quarn_solver::CallbackEvent;

// search(p) runs the optimizer on the calling thread; search(p, poll) runs it
// on a thread of its own while the calling thread polls (SearchForms), and
// stops it with terminate() once poll() returns false. The callback
// accessors (event, best_sol, bound, timer, hint) may be called from any
// thread while a search runs.
class GurobiSolver : public quarn_solver::CallbackState, public zelk::detail::SearchForms<GurobiSolver> {
 public:
  // Turns the expression into a model and leaves all the work to the constructor below.
  explicit GurobiSolver(const Expr& e) : GurobiSolver(zelk::detail::model_of(e)) {}
  explicit GurobiSolver(Model m) : model_(zelk::detail::checked_model(std::move(m), "GurobiSolver")) {
    // Loading comes first and outside the try block: if it fails, no environment exists yet and
    // there is nothing to release.
    const auto& f = detail::fns();
    try {
      if (f.GRBemptyenvinternal(&env_, 13, 0, 2) != 0)
        throw std::runtime_error(std::string("GurobiSolver: emptyenv failed: ") + f.GRBgeterrormsg(env_));
      // Set between creating and starting the environment, so that the start itself prints
      // nothing.
      f.GRBsetintparam(env_, "OutputFlag", 0);
      if (f.GRBstartenv(env_) != 0)
        throw std::runtime_error(std::string("GurobiSolver: startenv failed: ") + f.GRBgeterrormsg(env_));
      grb_check_(f.GRBnewmodel(env_, &grb_, "zelk", 0, nullptr, nullptr, nullptr, nullptr, nullptr), "newmodel");
      build_gurobi_model_();
    } catch (...) {
      // The destructor does not run for an object whose constructor threw, so whatever handles
      // exist by now are freed here before the exception goes on.
      release_();
      throw;
    }
  }
  virtual ~GurobiSolver() { release_(); }
  GurobiSolver(const GurobiSolver&) = delete;
  GurobiSolver& operator=(const GurobiSolver&) = delete;

  uint32_t var_count() const { return model_.var_count(); }
  // Reads an atomic, so it needs no lock and can be used while a callback holds the mutex. The
  // value is negative infinity from the start of a search until the optimizer reports a bound, and
  // the last reported one stays after the search.
  double bound() const { return bound_.load(); }
  // Override point for the events; the base version does nothing. It runs with mutex_ held, before
  // the optimizer starts for the Start event and from inside the optimizer for the others.
  virtual void callback() const {}
  // Asks a running optimization to stop (any thread, also from a callback).
  void terminate() const { detail::fns().GRBterminate(grb_); }

  // The optimizer chooses the file format from the suffix of the path, such as .lp or .mps.
  void write(const std::string& path) const { grb_check_(detail::fns().GRBwrite(grb_, path.c_str()), "write"); }

  // Offered to the optimizer at its next node report.
  void hint(const Sol& s) const {
    SolImpl* h = s.need_bits();
    std::vector<double> values(n_);
    // i is the optimizer's column, v the variable number behind it. The solution is asked by
    // variable number, while the values are stored in column order.
    for (uint32_t i = 0; i < n_; ++i) {
      const uint32_t v = zelk::zelk_model_var(model_.get(), i);
      // The core ends the process on a variable the solution lacks.
      if (!zelk::zelk_sol_has(h, v))
        throw std::runtime_error("Sol::get: variable not in model (index=" + std::to_string(v) + ")");
      values[i] = zelk::zelk_sol_get(h, v) ? 1.0 : 0.0;
    }
    // The values are complete before the lock is taken, so the lock covers only the move, and a
    // hint that fails above leaves an earlier waiting one untouched. A newer hint replaces one not
    // yet picked up.
    std::lock_guard<std::mutex> lock(hint_mutex_);
    pending_hint_ = std::move(values);
  }

 private:
  friend class zelk::detail::SearchForms<GurobiSolver>;
  // One search; `run` runs the optimizer (RunDirect or RunPolled).
  template <class Run>
  SolverSol search_with(const Params& p, Run run) {
    zelk::detail::SearchGuard guard(busy_, "GurobiSolver");
    const auto& f = detail::fns();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.reset();
      timer_set_ = false;
      event_ = CallbackEvent::Start;
      timer_value_ = -1.0;
      {
        // Taken while mutex_ is held, the same order as in the trampoline; the opposite order
        // elsewhere could deadlock. Clearing drops hints left from before this search, while one
        // given in the Start callback comes later and is kept.
        std::lock_guard<std::mutex> hint_lock(hint_mutex_);
        pending_hint_.reset();
      }
      // These three can be set again by apply_params_, so they have to be cleared before it runs.
      timer_interval_ = 0;
      target_.reset();
      default_callback_ = false;
      bound_ = -std::numeric_limits<double>::infinity();
      start_ = last_timer_ = std::chrono::steady_clock::now();
      error_ = nullptr;
    }
    GRBenv* env = f.GRBgetenv(grb_);
    // Undoes settings of an earlier search, such as a time limit or a SolutionNumber left by the
    // loop below. It also resets OutputFlag, which is why that is set to 0 again.
    f.GRBresetparams(env);
    f.GRBsetintparam(env, "OutputFlag", 0);
    apply_params_(p);
    if (p.hint) {
      if (p.hint_var_count != n_) throw std::runtime_error("GurobiSolver::search: hint var_count mismatch");
      std::vector<double> start(n_);
      // The hint is packed 64 variables to a word, lowest bit first, in column order: variable 70
      // is bit 6 of word 1.
      for (uint32_t i = 0; i < n_; ++i) start[i] = (p.hint[i / 64] >> (i % 64)) & 1 ? 1.0 : 0.0;
      grb_check_(f.GRBsetdblattrarray(grb_, "Start", 0, int(n_), start.data()), "setdblattrarray(Start)");
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      event_ = CallbackEvent::Start;
      timer_set_ = false;
      callback();  // an exception here ends the search before the optimizer starts
      // An interval set in the Start callback replaces the one from the parameters. The flag was
      // cleared just before, so it can only come from this call.
      if (timer_set_) timer_interval_ = timer_value_;
    }
    grb_check_(f.GRBsetcallbackfunc(grb_, &GurobiSolver::callback_trampoline_, this), "setcallbackfunc");
    // The lambda may run on another thread, depending on the form of `run`. Its return code comes
    // back here, so a failure is thrown on the calling thread.
    if (run([&] { return f.GRBoptimize(grb_); }) != 0)
      throw std::runtime_error(std::string("GurobiSolver: optimize failed: ") + f.GRBgeterrormsg(env_));
    // An exception from a callback was kept by fire_ and surfaces here, once the optimizer has
    // returned, instead of a result.
    rethrow_pending();
    const double run_time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    int status = 0, count = 0;
    f.GRBgetintattr(grb_, "Status", &status);
    f.GRBgetintattr(grb_, "SolCount", &count);

    SolverSol out(zelk::zelk_sol_create(model_.get()));
    double objective = 0;
    // Without a solution the result keeps the freshly created bits and carries only the run time.
    if (count < 1) {
      zelk::zelk_sol_set_tts(out.get(), run_time);
    } else {
      std::vector<double> x(n_);
      grb_check_(f.GRBgetdblattrarray(grb_, "X", 0, int(n_), x.data()), "getdblattrarray(X)");
      set_bits_(out.get(), x);
      f.GRBgetdblattr(grb_, "ObjVal", &objective);
      // Prefers the moment at which the last reported solution arrived over the length of the
      // search: found after 0.8 seconds of a 10 second run, the result says 0.8. The run time
      // stands in if nothing was reported or the time is not positive.
      const double held_tts = held_ ? zelk::zelk_sol_tts(held_->get()) : -1.0;
      zelk::zelk_sol_set_tts(out.get(), held_tts > 0 ? held_tts : run_time);
    }
    // Starts at 1 because pool solution 0 is the best one, already read from "X". SolutionNumber
    // selects which pool member "Xn" returns. One that cannot be read is skipped, so out.sols may
    // hold fewer than count - 1 entries.
    for (int i = 1; i < count; ++i) {
      f.GRBsetintparam(env, "SolutionNumber", i);
      std::vector<double> x(n_);
      if (f.GRBgetdblattrarray(grb_, "Xn", 0, int(n_), x.data()) != 0) continue;
      Sol s(zelk::zelk_sol_create(model_.get()));
      set_bits_(s.get(), x);
      // No arrival time is kept for single pool members, so each gets the whole run time.
      zelk::zelk_sol_set_tts(s.get(), run_time);
      out.sols.push_back(std::move(s));
    }
    fill_info_(out, run_time, status, count, objective);
    return out;
  }

 public:
  // Static because the C library needs a plain function pointer; the object comes back through
  // usrdata. The mutex is held for the whole call, so the event, the held solution and the timer
  // state change together. Returning 0 lets the optimizer continue.
  static int callback_trampoline_(GRBmodel*, void* cbdata, int where, void* usrdata) {
    auto* self = static_cast<GurobiSolver*>(usrdata);
    const auto& f = detail::fns();
    std::lock_guard<std::mutex> lock(self->mutex_);
    double value = 0;
    // With an interval of 0 or less this branch is skipped, including its bound update, and the
    // bound then comes only from the two branches below.
    if ((where == 0 || where == 3) && self->timer_interval_ > 0) {
      if (where == 3 && f.GRBcbget(cbdata, 3, 3001, &value) == 0) self->bound_ = value;
      const auto now = std::chrono::steady_clock::now();
      if (std::chrono::duration<double>(now - self->last_timer_).count() >= self->timer_interval_) {
        // Counting restarts from now, not from the planned time, so a late report causes no burst.
        // With an interval of 1 second and reports at 0.9, 1.3 and 2.1, the event fires at 1.3 and
        // not again before 2.3.
        self->last_timer_ = now;
        self->fire_(CallbackEvent::Timer);
      }
    } else if (where == 4) {
      if (f.GRBcbget(cbdata, 4, 4004, &value) == 0) self->bound_ = value;
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->start_).count();
      std::vector<double> x(self->n_);
      f.GRBcbget(cbdata, 4, 4001, x.data());
      Sol s(zelk::zelk_sol_create(self->model_.get()));
      self->set_bits_(s.get(), x);
      zelk::zelk_sol_set_tts(s.get(), t);
      self->held_.reset();
      // Stored before the event fires, so that the callback already sees the new solution.
      self->held_.emplace(std::move(s));
      self->fire_(CallbackEvent::BestUpdated);
      const result_t energy = self->held_->energy();
      if (self->default_callback_) {
        std::cout << "energy = " << scalar_text(energy) << ", TTS = " << zelk::zelk_sol_tts(self->held_->get()) << " sec" << std::endl;
      }
      // The search minimizes, so reaching or passing the target ends it: with a target of -8, an
      // energy of -10 stops the run. The comparison uses the energy computed from the bits, not
      // the optimizer's own objective.
      if (self->target_ && energy <= *self->target_) f.GRBterminate(self->grb_);
    } else if (where == 5) {
      if (f.GRBcbget(cbdata, 5, 5004, &value) == 0) self->bound_ = value;
      std::optional<std::vector<double>> hint;
      {
        std::lock_guard<std::mutex> hint_lock(self->hint_mutex_);
        // The swap empties the slot, so each hint is offered once, and the lock is released before
        // the optimizer is called.
        hint.swap(self->pending_hint_);
      }
      if (hint) f.GRBcbsolution(cbdata, hint->data(), nullptr);
    }
    return 0;
  }

 private:
  // One event: `callback` with the timer-set flag cleared; an exception is
  // kept and stops the optimizer.
  void fire_(CallbackEvent ev) {
    event_ = ev;
    timer_set_ = false;
    // An exception must not unwind through the C library's frames. guarded keeps it and reports
    // true, and the search rethrows it after the optimizer has stopped.
    if (guarded([&] { callback(); })) detail::fns().GRBterminate(grb_);
    // Takes effect from the next report; an interval of 0 set by the callback switches the timer
    // off.
    if (timer_set_) timer_interval_ = timer_value_;
  }

  // Bits from the optimizer's values; the energy is computed exactly from them.
  void set_bits_(SolImpl* s, const std::vector<double>& x) const {
    // The optimizer returns binaries as doubles within a tolerance, so 0.9999999 has to count as 1
    // and 0.0000001 as 0; the cut at 0.5 does that.
    for (uint32_t i = 0; i < n_; ++i) zelk::zelk_sol_set(s, zelk::zelk_model_var(model_.get(), i), x[i] > 0.5 ? 1 : 0);
    // Only receives the output of the call; nothing here reads it.
    BigRecord e;
    zelk::zelk_sol_compute_energy(s, e.out());
  }

  void grb_check_(int code, const char* what) const {
    if (code != 0)
      throw std::runtime_error(std::string("GurobiSolver: ") + what + ": " + detail::fns().GRBgeterrormsg(env_));
  }

  // Runs once, from the constructor, and sets n_, on which the searches and hints rely. Column i
  // of the optimizer is index i of the model throughout.
  void build_gurobi_model_() {
    const auto& f = detail::fns();
    const ModelHandle* m = model_.get();
    const uint32_t d = zelk::zelk_model_max_degree(m);
    if (d > 2)
      throw std::runtime_error("GurobiSolver: max_degree=" + std::to_string(d) +
                               " is not supported. Gurobi handles QUBO (degree<=2); reduce the HUBO to QUBO first.");
    n_ = zelk::zelk_model_var_count(m);
    std::vector<std::string> names(n_);
    for (uint32_t i = 0; i < n_; ++i) names[i] = zelk::zelk_var_str(zelk::zelk_model_var(m, i));
    std::vector<char*> name_ptrs(n_);
    // These pointers lead into the strings of `names`, which must not be resized or changed before
    // the call that uses them.
    for (uint32_t i = 0; i < n_; ++i) name_ptrs[i] = names[i].data();
    std::vector<double> lower(n_, 0.0), upper(n_, 1.0);
    std::vector<char> types(n_, 'B');
    grb_check_(f.GRBaddvars(grb_, int(n_), 0, nullptr, nullptr, nullptr, nullptr, lower.data(), upper.data(),
                            types.data(), name_ptrs.data()),
               "addvars");
    // The optimizer queues changes, and the new columns can be addressed by the attribute calls
    // below only after this update.
    grb_check_(f.GRBupdatemodel(grb_), "updatemodel(addvars)");
    std::vector<double> objective(n_, 0.0);
    const double constant = detail::to_double(ZELK_READ_INT(zelk_model_constant, m));
    auto coeff = [&](uint32_t degree, uint64_t k) { return detail::to_double(ZELK_READ_COEFF(zelk_model_coeff_at, m, degree, k)); };
    if (d >= 1) {
      // The entries are model indices, not variable numbers, so they serve directly as columns.
      const uint32_t* pos = zelk::zelk_model_term_vars(m, 1);
      for (uint64_t k = 0; k < zelk::zelk_model_term_count(m, 1); ++k) objective[pos[k]] += coeff(1, k);
    }
    std::vector<int> rows, cols;
    std::vector<double> values;
    if (d >= 2) {
      const uint32_t* pos = zelk::zelk_model_term_vars(m, 2);
      for (uint64_t k = 0; k < zelk::zelk_model_term_count(m, 2); ++k) {
        // Two indices per term, one after the other: term 3 reads pos[6] and pos[7].
        rows.push_back(int(pos[2 * k]));
        cols.push_back(int(pos[2 * k + 1]));
        values.push_back(coeff(2, k));
      }
    }
    grb_check_(f.GRBsetdblattrarray(grb_, "Obj", 0, int(n_), objective.data()), "setdblattrarray(Obj)");
    // With the constant included, the optimizer's objective and bound are on the same scale as the
    // model's energy.
    grb_check_(f.GRBsetdblattr(grb_, "ObjCon", constant), "setdblattr(ObjCon)");
    if (!values.empty())
      grb_check_(f.GRBaddqpterms(grb_, int(values.size()), rows.data(), cols.data(), values.data()), "addqpterms");
    // 1 means minimize.
    grb_check_(f.GRBsetintattr(grb_, "ModelSense", 1), "setintattr(ModelSense)");
    grb_check_(f.GRBupdatemodel(grb_), "updatemodel(obj)");
    // The model works on a copy of the environment, reached through GRBgetenv, so the flag is set
    // on that copy too.
    grb_check_(f.GRBsetintparam(f.GRBgetenv(grb_), "OutputFlag", 0), "setintparam(OutputFlag)");
  }

  // Works through the pairs in order, so a later pair with the same key wins. Expects the
  // parameters to have been reset before, as it only sets what the pairs name.
  void apply_params_(const Params& p) {
    const auto& f = detail::fns();
    GRBenv* env = f.GRBgetenv(grb_);
    for (uint64_t i = 0; i < p.pairs.size(); ++i) {
      const std::string key = p.pairs.at(i).key, value = p.pairs.at(i).value;
      int rc = 0;
      if (key == "time_limit") {
        rc = f.GRBsetdblparam(env, "TimeLimit", std::strtod(value.c_str(), nullptr));
      } else if (key == "thread_count") {
        rc = f.GRBsetintparam(env, "Threads", int(std::strtol(value.c_str(), nullptr, 10)));
      } else if (key == "topk_sols") {
        const int k = int(std::strtoll(value.c_str(), nullptr, 10));
        // Mode 2 makes the optimizer look for the k best solutions rather than keep those it
        // happens to meet. With k = 5 the result holds up to four more in its list besides the
        // best one. A value below 1 changes nothing.
        if (k >= 1) {
          rc = f.GRBsetintparam(env, "PoolSearchMode", 2);
          if (rc == 0) rc = f.GRBsetintparam(env, "PoolSolutions", k);
        }
      } else if (key == "target_energy") {
        #if ZELK_FLOAT_COEFFS
        target_ = std::strtod(value.c_str(), nullptr);
#else
        // Kept in the type of the exact energies, so the comparison in the callback needs no
        // rounding.
        target_ = result_t(std::strtoll(value.c_str(), nullptr, 10));
#endif
      } else if (key == "callback_timer_interval") {
        timer_interval_ = std::strtod(value.c_str(), nullptr);
      } else if (key == "enable_default_callback") {
        default_callback_ = value == "1" || value == "true";
      } else {
        // Other keys go to the optimizer under its own parameter names, for example "MIPGap" with
        // "0.01". A name or value it does not accept gives a nonzero code and ends in the
        // exception below.
        rc = f.GRBsetparam(env, key.c_str(), value.c_str());
      }
      if (rc != 0)
        throw std::runtime_error("GurobiSolver: parameter '" + key + "'=" + value + " rejected: " + f.GRBgeterrormsg(env));
    }
  }

  void fill_info_(SolverSol& out, double run_time, int status, int count, double objective) const {
    const auto& f = detail::fns();
    // An attribute that is not available for this run is left out of the info instead of failing
    // the search. Counts arrive as doubles too, so 1234.0 is written as "1234" when integral is
    // set and as "1234.000000" otherwise.
    auto optional_attr = [&](const char* attr, const char* key, bool integral) {
      double v = 0;
      if (f.GRBgetdblattr(grb_, attr, &v) != 0) return;
      out.info.set(key, integral ? std::to_string(static_cast<long long>(v)).c_str() : detail::format_f(v).c_str());
    };
    int major = 0, minor = 0, tech = 0;
    f.GRBversion(&major, &minor, &tech);
    uint64_t terms = 0;
    // Starts at degree 1, so the constant is not counted: 10 linear and 25 quadratic terms give
    // 35.
    for (uint32_t k = 1; k <= zelk::zelk_model_max_degree(model_.get()); ++k) terms += zelk::zelk_model_term_count(model_.get(), k);
    out.info.set("os", detail::os_text().c_str());
    out.info.set("cpu", (std::string(zelk::zelk_const_str("cpu_name")) + " (" + zelk::zelk_const_str("cpu_threads") + " threads)").c_str());
    out.info.set("gpu", "(not used)");
    out.info.set("ram", zelk::zelk_const_str("total_ram"));
    out.info.set("hostname", zelk::zelk_const_str("hostname"));
    out.info.set("version", zelk::zelk_const_str("version"));
    out.info.set("run_time", detail::format_f(run_time).c_str());
    out.info.set("solver", "GurobiSolver");
    out.info.set("gurobi_version", (std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(tech)).c_str());
    out.info.set("status", detail::status_text(status).c_str());
    out.info.set("var_count", std::to_string(n_).c_str());
    out.info.set("term_count", std::to_string(terms).c_str());
    out.info.set("solution_count", std::to_string(count).c_str());
    // The energies above are exact; the optimizer's objective is information only.
    if (count >= 1) out.info.set("objective", detail::format_f(objective).c_str());
    optional_attr("ObjBound", "bound", false);
    optional_attr("MIPGap", "mip_gap", false);
    optional_attr("NodeCount", "node_count", true);
    optional_attr("IterCount", "iter_count", true);
  }

  // Serves both the destructor and a failed constructor, so either handle may be null. The model
  // goes first because it was created from the environment. Each handle is cleared as it is handed
  // over, so a second call frees nothing twice.
  void release_() {
    const auto& f = detail::fns();
    if (grb_) f.GRBfreemodel(std::exchange(grb_, nullptr));
    if (env_) f.GRBfreeenv(std::exchange(env_, nullptr));
  }

  Model model_;
  GRBenv* env_ = nullptr;
  GRBmodel* grb_ = nullptr;
  // Number of columns, equal to the model's variable count and fixed after construction; it sizes
  // every value array exchanged with the optimizer.
  uint32_t n_ = 0;
  // The hint waiting for the next node report; `hint` may be called from
  // any thread, so it is guarded by a lock of its own, never held while
  // anything else is waited for.
  mutable std::mutex hint_mutex_;
  mutable std::optional<std::vector<double>> pending_hint_;
  // In seconds; the timer is off unless this is positive.
  double timer_interval_ = 0;
  std::chrono::steady_clock::time_point start_, last_timer_;
  // Empty means that no energy ends the search early.
  std::optional<result_t> target_;
  bool default_callback_ = false;
  std::atomic<double> bound_{-std::numeric_limits<double>::infinity()};
};

}  // namespace zelk::gurobi
