// Molvy, ExhaustiveSolver, the callback events and QuarnSolver, whose Python
// subclasses may define `callback`.
#include "search_threads.hpp"

namespace zelkpy {

using zelk::Expr;
using zelk::Model;
using zelk::Params;
using zelk::Sol;
using zelk::SolverSol;
using zelk::exhaustive_solver::ExhaustiveSolver;
using zelk::molvy::Molvy;
using zelk::quarn_solver::CallbackEvent;
using zelk::quarn_solver::QuarnSolver;

namespace {

// A parameter text as the C string the plug-in reads; a NUL would cut it
// there, so that 'time_limit\0typo' were taken as time_limit.
std::string param_text(nb::handle text, const char* who, const char* what) {
  // The std::string carries its length, so a NUL inside the text survives the conversion and can
  // be found here. Both callers hand over a str.
  const std::string t = nb::cast<std::string>(text);
  if (t.find('\0') != std::string::npos)
    throw nb::value_error((std::string(who) + ".search(): a parameter " + what + " holds a NUL character: " +
                           nb::cast<std::string>(nb::repr(text)))
                              .c_str());
  return t;
}

// What a solver takes as "hint": nothing (an ordinary pair), a Sol of the
// model (its words), or also the text of one (an ordinary pair, which the
// plug-in reads).
enum class HintForm { Pair, Sol, SolOrText };

// Turns the entries of a dict or of keyword arguments into name and value texts, except a Sol
// given as hint, which is passed by its words. The result has to stay whole while params is in
// use, because hint_owner beside it keeps those words alive.
SearchArgs read_params(nb::handle d, const char* who, HintForm hints) {
  SearchArgs args;
  zelk::Params& p = args.params;
  SignalPoll poll;
  for (auto [lent_k, lent_v] : nb::borrow<nb::dict>(d)) {
    // The dict lends its key and value: a signal handler the poll runs may
    // remove them from it, so they are owned before the poll.
    nb::object k = nb::borrow(lent_k), v = nb::borrow(lent_v);
    poll();
    // Keyword arguments have str names by nature, but a dict such as {1: 2} does not; its key is
    // refused, not converted.
    if (!nb::isinstance<nb::str>(k))
      throw std::runtime_error(std::string(who) + ".search(): a parameter name must be a str, got " + described(k));
    const std::string key = param_text(k, who, "name");
    // A text hint is left to the general path below and ends up as an ordinary pair.
    const bool text_hint = hints == HintForm::SolOrText && nb::isinstance<nb::str>(v);
    // Without this type check a wrong object would be turned into text by str() further down and
    // sent on as if it were a hint; hint=None raises here instead. Under HintForm::Pair the name
    // has no special meaning and the entry falls through.
    if (hints != HintForm::Pair && key == "hint" && !text_hint) {
      if (!nb::isinstance<Sol>(v))
        throw std::runtime_error(std::string(who) + "::search: hint must be a Sol" +
                                 (hints == HintForm::SolOrText ? " or its text" : "") + ", got " + described(v));
      const Sol& s = nb::cast<const Sol&>(v);
      p.hint = zelk::zelk_sol_bits(s.need_bits());
      p.hint_var_count = zelk::zelk_sol_var_count(s.get());
      args.hint_owner = nb::borrow(v);  // the words stay alive until the search returns
      // Skips the pair step, so the same Sol is not sent a second time as text.
      continue;
    }
    std::string value;
    // Booleans come before the general conversion, since str(True) is "True" and not "1". Other
    // values that are not text go through Python's str(): 5 becomes "5" and 0.5 becomes "0.5".
    if (PyBool_Check(v.ptr())) value = v.ptr() == Py_True ? "1" : "0";
    else value = param_text(nb::isinstance<nb::str>(v) ? nb::borrow(v) : nb::object(nb::str(v)), who, "value");
    // Both texts are read as C strings and end at the first NUL, which is why each of them went
    // through param_text.
    p.pairs.set(key.c_str(), value.c_str());
  }
  return args;
}

}  // namespace

// The entry point for callers outside this unit's own searches. With takes_hint a hint must be a
// Sol, and a text is refused; without it a hint is treated like any other pair. Keep the returned
// object until the search has ended, not just its params.
SearchArgs params_from_dict(nb::handle d, const char* who, bool takes_hint) {
  return read_params(d, who, takes_hint ? HintForm::Sol : HintForm::Pair);
}

// The numbers are set on the class object, so Python subclasses inherit them. The class must
// already be registered in m under this name, or the attribute lookup raises. They are written out
// as plain integers, so a change to CallbackEvent does not reach them.
void set_event_attributes(nb::module_& m, const char* cls) {
  nb::object c = m.attr(cls);
  c.attr("EVENT_START") = 0;
  c.attr("EVENT_BEST_UPDATED") = 1;
  c.attr("EVENT_TIMER") = 2;
}

namespace {

using PyQuarnSolver = PyCallbackSolver<QuarnSolver>;

// The three search forms of a solver class; `Release` runs the search itself
// without the interpreter lock.
template <class S, bool Release, class C>
void def_search(C& c, const char* who, HintForm hints, const char* doc) {
  // Captured by value in the bindings below, which outlive this function. The same goes for the
  // pointer who, so it has to point to text that lasts as long as the module, such as a string
  // literal.
  auto run = [](S& s, const Params& p) { return search_interruptibly<Release>(s, p); };
  c.def("search", [run](S& s) { return run(s, Params()); }, doc);
  // The temporary SearchArgs lives until the whole expression is done, and so until run has
  // returned. Storing only its params in a variable first would destroy hint_owner and leave the
  // hint's words without an owner during the search.
  c.def("search", [run, who, hints](S& s, nb::dict d) { return run(s, read_params(d, who, hints).params); },
        nb::arg("params"));
  // Keyword arguments arrive as a dict and take the same path. This form is registered last, so
  // search(params={...}) is matched by the dict form above and is not read as a parameter called
  // "params".
  c.def("search", [run, who, hints](S& s, nb::kwargs kw) { return run(s, read_params(kw, who, hints).params); },
        nb::arg("params"));
}

// What the searches share, for their documentation.
#define ZELK_SEARCH_FORMS \
  "search(), search(dict) or search(name=value, ...): one search; returns a SolverSol. Values are checked before " \
  "the search (ValueError for an unknown name or a value of the wrong kind); Ctrl-C stops the search and raises " \
  "KeyboardInterrupt.\n\nParameters (all optional):\n"
// A macro and not a constant, so that it joins the neighbouring string literals at compile time.
// It starts with a line break because the texts it follows end without one. The exhaustive
// solver's text leaves it out, as its lists are exact.
#define ZELK_TOPK_NOTE \
  "\nThe lists of this heuristic solver hold the lowest of the distinct solutions the search recorded: each new " \
  "best of a time slice or of the whole search. Solutions the workers passed over are not recorded: a list is " \
  "not the k best solutions met, and not a proof of the k best (ExhaustiveSolver gives those)."

// The defaults named here are documentation only: read_params sends just the entries the caller
// gave and fills in nothing. The hint line has to agree with the HintForm passed to def_search,
// here SolOrText.
constexpr const char* kMolvySearchDoc = ZELK_SEARCH_FORMS
    "  time_limit: seconds, default 10.0; 0: none (then target_energy is needed)\n"
    "  target_energy: stop once an energy this low is found; default none\n"
    "  topk_sols: a list of the k lowest solutions (see below); default: no list\n"
    "  best_energy_sols: a list of up to n solutions of the lowest energy (0 or empty: no limit); default: no list\n"
    "  hint: a start solution: a Sol of this model, or a text of one 0 or 1 per variable in model order (such as "
    "str(sol))\n"
    "  thread_count: threads, default max(4, the machine's), at most 16 on a model whose search arrays pass 4 MiB\n"
    "  sa_threads, iba_threads, metro_threads: the descent-and-Metropolis share, the dynamics and the Metropolis "
    "workers; default -1 (chosen)\n"
    "  base_time: seconds of the shortest time slice, default 0.1\n"
    "  iba_steps 10000, iba_dt 0.3, iba_c0_scale 1.0, iba_hubo 0, iba_warm 0.0, iba_warm_eps 0.2: the bifurcation "
    "workers\n"
    "  metro_beta_min, metro_beta_max, metro_prob_init, metro_prob_final: the Metropolis schedule; default 0 "
    "(calibrated; probabilities 0.8 and 0.001)\n"
    "  enable_default_callback: a \"TTS = \" line for every new best; default False" ZELK_TOPK_NOTE;

// Lists no hint, in line with HintForm::Pair in the registration below.
constexpr const char* kExhaustiveSearchDoc = ZELK_SEARCH_FORMS
    "  target_energy: stop once an energy this low is found (without a list); default none\n"
    "  topk_sols: a list of the k lowest assignments (0: every one); default: no list\n"
    "  best_energy_sols: a list of every assignment of the least energy (any value); default: no list\n"
    "  all_sols: a list of every assignment; default False\n"
    "  verbose, enable_default_callback: progress lines; default False\n"
    "best_energy_sols goes before all_sols, which goes before topk_sols. Every assignment is enumerated, so the "
    "best energy and the lists are exact.";

// Offers a hint as a Sol only, matching HintForm::Sol: a text that Molvy would accept raises an
// error here.
constexpr const char* kQuarnSearchDoc = ZELK_SEARCH_FORMS
    "  time_limit: seconds, default 10.0; 0: none\n"
    "  target_energy: stop once an energy this low is found; default none\n"
    "  topk_sols: a list of the k lowest solutions (0: no limit; see below); default: no list\n"
    "  best_energy_sols: a list of up to n solutions of the lowest energy (0: no limit); default: no list\n"
    "  hint: a Sol of this model to start from\n"
    "  cpu_enable: search on the CPU beside the GPUs; default True\n"
    "  cpu_thread_count: CPU threads, at most the machine's; default 0: max(4, the machine's), at most 16 on a "
    "model whose search arrays pass 4 MiB; never more than the model's variables\n"
    "  base_time 0.1, phase_duration 0.0, max_phases 0 (no limit), strategy 2: the schedule\n"
    "  block_count, thread_count, solpool_per_device, gpu_sa, gpu_engine: the GPU kernels; default 0 (chosen)\n"
    "  top_sols_capacity 10, solpool_capacity 100: the solution pools\n"
    "  iba_threads, sa_threads (-1: chosen), iba_steps 10000, iba_dt 0.3, iba_c0_scale 1.0, iba_warm 0.0, "
    "iba_warm_eps 0.2, iba_hubo 0: the CPU engine's workers\n"
    "  verbose 0: statistics at the end; enable_default_callback False: a line for every new best\n"
    "The interpreter lock is released during the search; a subclass's callback() receives its progress events."
    ZELK_TOPK_NOTE;

}  // namespace

void register_solvers(nb::module_& m) {
  // The Model form needs its own __init__ because the solver is built from a copy, Model(x), made
  // on the spot. That function receives raw storage from nanobind, hence the placement new.
  nb::class_<Molvy> molvy(m, "Molvy", "The heuristic portfolio solver (local search, annealing, dynamics in time slices).");
  molvy.def(nb::init<const Expr&>(), nb::arg("expr"),
            "A solver of expr (in binary normal form) or of a Model; RuntimeError without variables.")
      .def("__init__", [](Molvy* p, const Model& x) { new (p) Molvy(Model(x)); }, nb::arg("model"))
      .def("var_count", &Molvy::var_count, "The number of the model's variables.");
  def_search<Molvy, false>(molvy, "Molvy", HintForm::SolOrText, kMolvySearchDoc);

  nb::class_<ExhaustiveSolver> exh(m, "ExhaustiveSolver", "The exact solver: every assignment enumerated (CPU threads, GPUs).");
  exh.def(nb::init<const Expr&>(), nb::arg("expr"),
          "A solver of expr (in binary normal form) or of a Model; RuntimeError without variables.")
      .def("__init__", [](ExhaustiveSolver* p, const Model& x) { new (p) ExhaustiveSolver(Model(x)); }, nb::arg("model"))
      .def("var_count", &ExhaustiveSolver::var_count, "The number of the model's variables.");
  // With HintForm::Pair a Sol passed as hint gets no special handling; it is turned into text by
  // str() and sent on under its name.
  def_search<ExhaustiveSolver, false>(exh, "ExhaustiveSolver", HintForm::Pair, kExhaustiveSearchDoc);

  // export_values also places Start, BestUpdated and Timer directly in the module, beside
  // CallbackEvent.Start and the rest.
  nb::enum_<CallbackEvent>(m, "CallbackEvent", "The progress event of a QuarnSolver or GurobiSolver callback.")
      .value("Start", CallbackEvent::Start)
      .value("BestUpdated", CallbackEvent::BestUpdated)
      .value("Timer", CallbackEvent::Timer)
      .export_values();

  // The second template argument is the trampoline, the C++ subclass through which a virtual
  // callback() call reaches a Python override.
  nb::class_<QuarnSolver, PyQuarnSolver> quarn(
      m, "QuarnSolver",
      "The bulk-search solver (CPU engine, GPU kernels). A subclass that defines callback() is called on every "
      "progress event, where event(), best_sol(), timer(), hint() and terminate() may be used.");
  // nb::init picks between QuarnSolver and the trampoline by itself, depending on whether the
  // Python type is a subclass. The Model form below is written by hand and has to make that choice
  // explicitly.
  quarn.def(nb::init<const Expr&, int>(), nb::arg("expr"), nb::arg("gpu") = -1,
            "A solver of expr (in binary normal form) or of a Model; gpu >= 1 asks for that many GPUs, 0 for none, "
            "-1 (default) lets the build decide.")
      .def("__init__",
           [](nb::pointer_and_handle<QuarnSolver> self, const Model& x, int gpu) {
             // A Python subclass gets the trampoline, as from an expression,
             // so that the search reaches its callback.
             if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
               // self.p is typed as the base class, but the object built in its storage is the
               // trampoline. nanobind sizes that storage for the trampoline given to class_, so
               // the larger type fits.
               new (static_cast<void*>(self.p)) PyQuarnSolver(Model(x), gpu);
             } else {
               // For QuarnSolver itself there is no Python override to look up, so the plain
               // object is enough.
               new (self.p) QuarnSolver(Model(x), gpu);
             }
           },
           nb::arg("model"), nb::arg("gpu") = -1)
      .def("var_count", &QuarnSolver::var_count, "The number of the model's variables.")
      .def("event", &QuarnSolver::event, "The event of the callback in progress (or of the last one).")
      .def("best_sol", &QuarnSolver::best_sol,
           "While a callback runs (asked from any thread): a copy of the event's solution; else an empty Sol.")
      .def("timer", &QuarnSolver::timer, nb::arg("seconds"),
           "During callback(): the interval of timer events from now on (GPU searches only; 0 ends them).")
      .def("hint", &QuarnSolver::hint, nb::arg("sol"), "Hands a solution to the running search.")
      .def("terminate", &QuarnSolver::terminate, "Ends the running search; it returns the best found so far.")
      .def("callback", &QuarnSolver::callback, "Called on every progress event; override it in a subclass.");
  // Release is true only for this solver: other Python threads can run during the search, and so
  // can call hint() or terminate() on it.
  def_search<QuarnSolver, true>(quarn, "QuarnSolver", HintForm::Sol, kQuarnSearchDoc);
  // Comes after the class registration, since it looks the class up in m by name.
  set_event_attributes(m, "QuarnSolver");
}

}  // namespace zelkpy
