// How a search of the module meets the interpreter's threads: the
// interpreter lock released around it, the Python `callback` of a subclass
// called from the search's own threads, Ctrl-C, and the interpreter exiting
// while a search runs on a thread of its own. QuarnSolver and GurobiSolver
// share all of it.
#pragma once
#include <nanobind/trampoline.h>

#include <chrono>
#include <optional>
#include <thread>

#include "bindings.hpp"

namespace zelkpy {

using zelk::detail::ForcedUnwind;

// Whether the interpreter finalises: CPython then ends every thread but the
// finalising (main) one that asks for the interpreter lock. Read without the
// lock, also after finalisation.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// Blocks this thread until the process exits. It may not run Python again,
// and ending it by unwinding would pass frames of the binding layer that end
// the process on such an unwind.
[[noreturn]] inline void park_for_good() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The interpreter lock released for the lifetime of the object. Taking it
// back, a thread other than the main one parks instead when the interpreter
// finalises (seen before asking, or by CPython ending the thread while it
// waits). Whether the thread is the main one is asked while it holds the lock.
class Unlocked {
 public:
  Unlocked() : main_thread_(_PyOS_IsMainThread()), state_(PyEval_SaveThread()) {}
  ~Unlocked() {
    if (out_of_reach()) park_for_good();
    try {
      PyEval_RestoreThread(state_);
    } catch (ForcedUnwind&) {
      park_for_good();
    }
  }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  bool main_thread() const { return main_thread_; }
  bool out_of_reach() const { return !main_thread_ && interpreter_finalizing(); }

 private:
  bool main_thread_;
  PyThreadState* state_;
};

// The class an instance of a Python subclass of a solver is built as: its
// `callback` runs the Python method with the interpreter lock taken, and an
// exception that method raises is kept by the solver and raised again from
// `search`. Callbacks arrive on the search's own threads, which may not take
// the lock while the interpreter finalises: the search is stopped then and
// Python is not called. The override goes through the trampoline's ticket
// rather than nanobind's override macro, so that a thread CPython ends while
// it holds or waits for the lock does not unwind through the ticket's
// release of it.
template <class Solver>
struct PyCallbackSolver : Solver {
  NB_TRAMPOLINE(Solver, 1);
  void callback() const override {
    if (interpreter_finalizing()) return this->terminate();
    try {
      // Holds the lock while it lives, when the Python class defines callback.
      nb::detail::ticket ticket(nb_trampoline, "callback", false);
      if (!ticket.key.is_valid()) return;
      try {
        nb_trampoline.base().attr(ticket.key)();
      } catch (const nb::python_error&) {
        if (!this->error_) throw;
        // A later error of the same search is dropped here, where the lock
        // that its release needs is held.
      } catch (ForcedUnwind&) {
        // Ended inside the callback: the ticket's release of the lock, which
        // this thread no longer holds, must not run.
        stop_for_good();
      }
    } catch (ForcedUnwind&) {
      stop_for_good();  // ended while waiting for the lock
    }
  }
  [[noreturn]] void stop_for_good() const {
    this->terminate();
    park_for_good();
  }
};

// A search that Ctrl-C ends: it runs on a thread of its own while the
// calling thread polls for signals every 20 ms; a signal handler's exception
// (KeyboardInterrupt for SIGINT) stops the search and is raised once it has
// ended. Searches that keep the interpreter lock (Release false) keep it and
// poll with it; the others release it and, on the main thread (the only one
// that runs signal handlers), take it for each poll. A search of another
// thread is stopped when the interpreter begins to finalise.
template <bool Release, class S>
zelk::SolverSol search_interruptibly(S& s, const zelk::Params& p) {
  bool interrupted = false;
  auto signals_pending = [&] {
    if (PyErr_CheckSignals() == 0) return true;
    interrupted = true;  // the handler's exception stays set for below
    return false;
  };
  std::optional<zelk::SolverSol> r;
  try {
    if constexpr (Release) {
      Unlocked unlocked;
      auto poll = [&] {
        if (unlocked.out_of_reach()) return false;
        if (!unlocked.main_thread()) return true;
        nb::gil_scoped_acquire locked;
        return signals_pending();
      };
      r.emplace(s.search(p, poll));
    } else {
      r.emplace(s.search(p, signals_pending));
    }
  } catch (ForcedUnwind&) {
    throw;
  } catch (...) {
    if (!interrupted) throw;
  }
  if (interrupted) throw nb::python_error();
  return std::move(*r);
}

}  // namespace zelkpy
