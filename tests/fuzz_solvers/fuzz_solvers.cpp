// Random models through every solver, checked against brute force.
//
// Each model has at most 16 variables, terms of degree 0 to 4 with negated
// and repeated literals, and now and then a term without literals ahead of
// its binary normal form. Every assignment's energy is computed from the
// reference polynomial. The exhaustive solver's best, all-optimal, top-k and
// all-solutions results must equal brute force; the heuristic and bulk
// searches must report, for the best and for every listed solution (and
// every progress callback), the energy of the bits they return, never below
// the optimum, and must stop at a reachable target.
//
//   zelk_fuzz_solvers [--seed S] [--models N] [--seconds T] [--verbose]
//
// Without --models and --seconds it runs 20 models. A failure prints the
// seed and the model and exits with status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fuzz_ints.hpp"
#include "reference_poly.hpp"
#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"

namespace zelk_fuzz {
namespace {

std::string g_context;  // the current model and search, for failure messages

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zelk solver fuzz: %s\n%s\n", what.c_str(), g_context.c_str());
  std::exit(1);
}
void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}


// --- integers at the boundary ---------------------------------------------

#if ZELK_ENERGY_BITS
zelk_int_in int_in(const Int& v, std::vector<zelk::abi_bigint>&) { return static_cast<zelk_int_in>(wrap(v)); }
template <class F>
Int read_int(F&& reader) {
  IntOut v{};
  reader(&v);
  return Int(v);
}
#else
// Records whose limbs live in the given store until the call is made.
zelk_int_in int_in(const Int& v, std::vector<zelk::abi_bigint>& store) {
  Int m = abs(v);
  std::vector<uint64_t> limbs;
  while (m != 0) {
    limbs.push_back(static_cast<uint64_t>(m & UINT64_MAX));
    m >>= 64;
  }
  auto* copy = static_cast<uint64_t*>(std::malloc(limbs.size() * 8 + 8));
  std::copy(limbs.begin(), limbs.end(), copy);
  store.push_back({v < 0 ? -1 : (v > 0 ? 1 : 0), static_cast<uint32_t>(limbs.size()), copy});
  return &store.back();
}
template <class F>
Int read_int(F&& reader) {
  zelk::abi_bigint r{0, 0, nullptr};
  reader(&r);
  Int v = 0;
  for (uint32_t i = r.limb_count; i-- > 0;) v = (v << 64) | r.limbs[i];
  std::free(r.limbs);
  return r.sign < 0 ? Int(-v) : v;
}
#endif

// --- random models -----------------------------------------------------------

struct Instance {
  RefPoly poly;                 // what the energy is, free term included
  Int free_term;                // the term without literals ahead of the binary form
  std::vector<uint32_t> vars;   // model position -> variable
  std::vector<Int> energy;      // per assignment of the positions (bit i = position i)
  Int best;
  // In a fixed width, whether some energy or a sum on the way to it may
  // wrap: the heuristic searches then follow deltas that wrap too, and a
  // target below zero may lie behind a wrap they cannot see.
  bool may_wrap = false;
  zelk::ModelHandle* model = nullptr;
};

Int random_coeff(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return Int(static_cast<int64_t>(rng() % (1u << 21))) - (1 << 20);
    case 1:
      // Energies that wrap in a fixed width.
      return kFixed ? wrap(Int(static_cast<int64_t>(rng()))) : Int(static_cast<int64_t>(rng())) * 7;
    default: return Int(static_cast<int64_t>(rng() % 19)) - 9;
  }
}

Instance make_instance(std::mt19937_64& rng) {
  zelk_var_reset();
  Instance in;
  const uint32_t n = 1 + rng() % 16;
  std::vector<uint32_t> vars;
  for (uint32_t i = 0; i < n; ++i) vars.push_back(zelk_new_var(nullptr));
  std::vector<zelk::abi_bigint> store;
  in.poly.constant = random_coeff(rng);
  zelk::ExprImpl* e = zelk_expr_create_int(int_in(in.poly.constant, store));
  const uint32_t terms = rng() % 24;
  for (uint32_t t = 0; t < terms; ++t) {
    RefTerm term{random_coeff(rng), {}};
    const uint32_t degree = rng() % 5;
    for (uint32_t d = 0; d < degree; ++d) {
      const uint32_t v = vars[rng() % n];
      term.literals.push_back(rng() % 3 == 0 ? v | kNeg : v);
    }
    zelk_expr_iadd_raw_term(e, int_in(term.coeff, store), term.literals.data(), static_cast<uint32_t>(term.literals.size()));
    in.poly.add(term);
  }
  zelk::ExprImpl* b = zelk_expr_simplify_as_binary(e);
  zelk_expr_destroy(e);
  // Now and then a term without literals ahead of the binary form: the
  // model takes it into its constant.
  zelk::ExprImpl* source = b;
  if (rng() % 3 == 0) {
    in.free_term = random_coeff(rng);
    source = zelk_expr_create_term(zelk_term_create(int_in(in.free_term, store)), 1);
    zelk_expr_iadd_expr(source, b);
    in.poly.constant += in.free_term;
  }
#if !ZELK_ENERGY_BITS
  for (zelk::abi_bigint& r : store) std::free(r.limbs);
#endif
  in.model = zelk_model_create(source);
  if (source != b) zelk_expr_destroy(source);
  zelk_expr_destroy(b);
  for (uint32_t i = 0; i < zelk_model_var_count(in.model); ++i) in.vars.push_back(zelk_model_var(in.model, i));
  const Multilinear f = binary_form(in.poly);
  for (const auto& [m, c] : f) {
    for (uint32_t v : m) check(std::binary_search(in.vars.begin(), in.vars.end(), v), "the model lacks a variable of its function");
  }
  for (uint64_t x = 0; x < (uint64_t(1) << in.vars.size()); ++x) in.energy.push_back(wrap(eval_form(f, in.vars, x)));
  in.best = *std::min_element(in.energy.begin(), in.energy.end());
  Int magnitude = 0;
  for (const auto& [m, c] : f) magnitude += abs(c);
  in.may_wrap = kFixed && magnitude >= (Int(1) << (kBits - 2));
  g_context = "model: " + std::to_string(in.vars.size()) + " variables, energy " + in.poly.constant.str();
  for (const RefTerm& t : in.poly.terms) {
    g_context += " + " + t.coeff.str();
    for (uint32_t l : t.literals) {
      g_context += l & kNeg ? " ~x" : " x";
      g_context += std::to_string(l & ~kNeg);
    }
  }
  if (in.free_term != 0) g_context += " (of which " + in.free_term.str() + " a term without literals)";
  return in;
}

// --- results -------------------------------------------------------------------

struct Entry {
  Int energy;
  uint64_t bits;  // one word: at most 16 positions
};

uint64_t word_of(const uint64_t* bits, const Instance& in) {
  if (in.vars.empty()) return 0;
  check(bits != nullptr, "a solution without bits");
  check((bits[0] >> in.vars.size()) == 0, "bits beyond the model's variables");
  return bits[0];
}

Entry best_of(const zelk::SolverResult* r, const Instance& in) {
  return {read_int([&](zelk_int_out o) { zelk_molvy_result_energy(r, o); }), word_of(zelk_molvy_result_bits(r), in)};
}

std::vector<Entry> list_of(const zelk::SolverResult* r, const Instance& in) {
  std::vector<Entry> out;
  for (uint64_t i = 0; i < zelk_molvy_result_topk_count(r); ++i) {
    out.push_back({read_int([&](zelk_int_out o) { zelk_molvy_result_topk_energy(r, i, o); }),
                   word_of(zelk_molvy_result_topk_bits(r, i), in)});
  }
  return out;
}

double run_time_of(const zelk::SolverResult* r) {
  for (uint64_t i = 0; i < zelk_molvy_result_info_count(r); ++i) {
    if (std::strcmp(zelk_molvy_result_info_key(r, i), "run_time") == 0) return std::atof(zelk_molvy_result_info_value(r, i));
  }
  fail("a result without run_time");
}

std::string text_of(const std::vector<Entry>& list) {
  std::string s;
  for (const Entry& e : list) {
    s += ' ';
    s += e.energy.str();
    s += '@';
    s += std::to_string(e.bits);
  }
  return s;
}

// Every entry is a solution of the energy it reports.
void check_entries(const std::vector<Entry>& list, const Instance& in, const std::string& what) {
  for (const Entry& e : list) {
    check(e.energy == in.energy[e.bits], what + ": energy " + e.energy.str() + " reported for bits " +
                                             std::to_string(e.bits) + ", whose energy is " + in.energy[e.bits].str());
  }
}

bool sorted_by_energy_then_bits(const std::vector<Entry>& list) {
  return std::is_sorted(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    return a.energy != b.energy ? a.energy < b.energy : a.bits < b.bits;
  });
}

std::vector<Entry> all_sorted(const Instance& in) {
  std::vector<Entry> all;
  for (uint64_t x = 0; x < in.energy.size(); ++x) all.push_back({in.energy[x], x});
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return a.energy != b.energy ? a.energy < b.energy : a.bits < b.bits;
  });
  return all;
}

bool same_entries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Entry& x, const Entry& y) { return x.energy == y.energy && x.bits == y.bits; });
}

struct Params {
  std::vector<std::string> text;  // key, value, key, value, ...
  std::vector<zelk::ParamPair> pairs;
  void add(const std::string& k, const std::string& v) {
    text.push_back(k);
    text.push_back(v);
  }
  const zelk::ParamPair* get() {
    pairs.clear();
    for (size_t i = 0; i < text.size(); i += 2) pairs.push_back({text[i].c_str(), text[i + 1].c_str()});
    pairs.push_back({nullptr, nullptr});
    return pairs.data();
  }
  std::string str() const {
    std::string s;
    for (size_t i = 0; i < text.size(); i += 2) s += " " + text[i] + "=" + text[i + 1];
    return s;
  }
};

// --- the solvers ------------------------------------------------------------------

void exhaustive(const Instance& in, std::mt19937_64& rng) {
  zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(in.model);
  const std::vector<Entry> all = all_sorted(in);
  const uint32_t mode = rng() % 5;
  Params p;
  uint64_t k = 0;
  switch (mode) {
    case 1: p.add("best_energy_sols", "1"); break;
    case 2:
      k = 1 + rng() % 10;
      p.add("topk_sols", std::to_string(k));
      break;
    case 3: {
      // Every solution: all_sols true, or top-k with k = 0.
      static const char* const kAll[][2] = {{"all_sols", "1"}, {"all_sols", "true"}, {"topk_sols", "0"}};
      const auto& pair = kAll[rng() % 3];
      p.add(pair[0], pair[1]);
      break;
    }
    case 4: p.add("target_energy", (in.best + Int(rng() % 4)).str()); break;
    default: break;
  }
  const std::string what = "exhaustive" + p.str();
  zelk::SolverResult* r = zelk_exhaustive_wrapper_search(w, p.get());
  const Entry best = best_of(r, in);
  const std::vector<Entry> list = list_of(r, in);
  check_entries({best}, in, what + ", best");
  check_entries(list, in, what + ", list");
  switch (mode) {
    case 0:
      check(best.energy == in.best, what + ": best " + best.energy.str() + " instead of " + in.best.str());
      check(list.empty(), what + ": a list in the best-only mode");
      break;
    case 1: {
      std::vector<Entry> optimal;
      for (const Entry& e : all) {
        if (e.energy == in.best) optimal.push_back(e);
      }
      check(same_entries(list, optimal), what + ": list" + text_of(list) + " instead of" + text_of(optimal));
      check(best.energy == in.best, what + ": best");
      break;
    }
    case 2: {
      // The k least energies, ascending, with their own distinct bits.
      const size_t kept = std::min<uint64_t>(k, all.size());
      check(list.size() == kept && sorted_by_energy_then_bits(list), what + ": list" + text_of(list));
      for (size_t i = 0; i < kept; ++i) check(list[i].energy == all[i].energy, what + ": list" + text_of(list));
      for (size_t i = 1; i < kept; ++i) check(list[i].bits != list[i - 1].bits || list[i].energy != list[i - 1].energy, what + ": a solution twice");
      check(best.energy == in.best, what + ": best");
      break;
    }
    case 3:
      check(same_entries(list, all), what + ": list" + text_of(list) + " instead of every solution");
      check(best.energy == in.best, what + ": best");
      break;
    default: {
      // A reachable target ends the walk at or below it.
      const Int target(p.text[1].c_str());
      check(best.energy <= target, what + ": best " + best.energy.str() + " above the target");
      break;
    }
  }
  zelk_molvy_result_destroy(r);
  zelk_exhaustive_wrapper_destroy(w);
}

// Heuristic and bulk-search results: every reported solution has its
// energy, none beats the optimum, the lists are ascending and distinct, and a
// reachable target ends the search long before its time limit.
void check_heuristic(const zelk::SolverResult* r, const Instance& in, const Params& p, const std::string& what,
                     bool with_target, uint64_t k, bool best_energy_mode) {
  const Entry best = best_of(r, in);
  const std::vector<Entry> list = list_of(r, in);
  check_entries({best}, in, what + ", best");
  check_entries(list, in, what + ", list");
  check(best.energy >= in.best, what + ": best below the optimum");
  if (with_target) {
    check(best.energy <= Int(p.text[1].c_str()), what + ": the search ended above its reachable target, best " + best.energy.str());
    check(run_time_of(r) < 30.0, what + ": a reachable target did not stop the search (" + std::to_string(run_time_of(r)) + " s)");
  }
  if (k == 0) return;
  check(sorted_by_energy_then_bits(list) || std::is_sorted(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
          return a.energy < b.energy;
        }),
        what + ": list not ascending:" + text_of(list));
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = 0; j < i; ++j) check(list[i].bits != list[j].bits, what + ": a solution listed twice:" + text_of(list));
  }
  check(list.size() <= k, what + ": more than " + std::to_string(k) + " listed");
  // The search met at least its start, which enters the list. (A model
  // without variables has no search: the front ends refuse it, and the
  // bulk search then lists nothing.)
  if (!in.vars.empty()) check(!list.empty(), what + ": an empty list");
  if (!list.empty()) check(list.front().energy == best.energy, what + ": the list's first is not the best:" + text_of(list));
  if (best_energy_mode) {
    for (const Entry& e : list) check(e.energy == best.energy, what + ": a listed solution above the best:" + text_of(list));
  }
}

// Common parameters of the two heuristic searches.
Params heuristic_params(const Instance& in, std::mt19937_64& rng, bool* with_target, uint64_t* k, bool* best_mode) {
  Params p;
  *with_target = rng() % 3 == 0 && !in.may_wrap;
  if (*with_target) {
    p.add("target_energy", (in.best + Int(rng() % 3)).str());
    p.add("time_limit", "60");
  } else {
    p.add("time_limit", rng() % 2 ? "0.05" : "0.15");
  }
  *k = 0;
  *best_mode = false;
  switch (rng() % 3) {
    case 0:
      *k = 1 + rng() % 8;
      p.add("topk_sols", std::to_string(*k));
      break;
    case 1:
      *k = 1 + rng() % 8;
      *best_mode = true;
      p.add("best_energy_sols", std::to_string(*k));
      break;
    default: break;
  }
  return p;
}

void molvy(const Instance& in, std::mt19937_64& rng) {
  bool with_target, best_mode;
  uint64_t k;
  Params p = heuristic_params(in, rng, &with_target, &k, &best_mode);
  p.add("thread_count", "2");
  const uint64_t hint = in.vars.empty() ? 0 : rng() & ((uint64_t(1) << in.vars.size()) - 1);
  const bool with_hint = rng() % 2;
  zelk::MolvyWrapper* w = zelk_molvy_wrapper_create(in.model);
  zelk::SolverResult* r = zelk_molvy_wrapper_search(w, p.get(), with_hint ? &hint : nullptr);
  check_heuristic(r, in, p, "molvy" + p.str(), with_target, k, best_mode);
  zelk_molvy_result_destroy(r);
  zelk_molvy_wrapper_destroy(w);
}

// Progress callbacks of the bulk search: each solution's energy is that of
// its bits.
struct Callbacks {
  const Instance* in;
  std::mutex mutex;
  std::vector<Entry> seen;
};

double on_progress(void* user, zelk::SolImpl* sol, unsigned event) {
  auto* c = static_cast<Callbacks*>(user);
  const Int energy = read_int([&](zelk_int_out o) { zelk_sol_energy(sol, o); });
  const uint64_t bits = c->in->vars.empty() ? 0 : zelk_sol_bits(sol)[0];
  zelk_sol_destroy(sol);
  std::lock_guard<std::mutex> lock(c->mutex);
  if (event != 0) c->seen.push_back({energy, bits});
  return -1.0;
}

void quarn(const Instance& in, std::mt19937_64& rng) {
  bool with_target, best_mode;
  uint64_t k;
  Params p = heuristic_params(in, rng, &with_target, &k, &best_mode);
  p.add("cpu_thread_count", "2");
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(in.model, 0);
  Callbacks callbacks{&in, {}, {}};
  if (rng() % 2) zelk_quarn_wrapper_set_callback(w, &on_progress, &callbacks);
  zelk::SolverResult* r = zelk_quarn_wrapper_search(w, p.get(), nullptr);
  const std::string what = "bulk search" + p.str();
  check_heuristic(r, in, p, what, with_target, k, best_mode);
  check_entries(callbacks.seen, in, what + ", progress callback");
  zelk_molvy_result_destroy(r);
  zelk_quarn_wrapper_destroy(w);
}

int run(int argc, char** argv) {
  uint64_t seed = 1, models = 0;
  double seconds = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--models" && i + 1 < argc) models = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--verbose") verbose = true;
    else {
      std::fprintf(stderr, "usage: %s [--seed S] [--models N] [--seconds T] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  if (models == 0 && seconds == 0) models = 20;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  uint64_t done = 0;
  for (; (models == 0 || done < models) && (seconds == 0 || elapsed() < seconds); ++done) {
    // One generator per model: a failure is replayed from its seed alone.
    const uint64_t model_seed = seed + done;
    std::mt19937_64 rng(model_seed);
    Instance in = make_instance(rng);
    g_context += "\nreplay: --seed " + std::to_string(model_seed) + " --models 1";
    exhaustive(in, rng);
    molvy(in, rng);
    quarn(in, rng);
    zelk_model_destroy(in.model);
    if (verbose) std::fprintf(stderr, "model %lu: %zu variables\n", static_cast<unsigned long>(model_seed), in.vars.size());
  }
  std::printf("zelk solver fuzz (%s): %lu models through the exhaustive, heuristic and bulk-search solvers in %.1f s, "
              "%.2f models/s, clean\n",
              ZELK_TYPE_CODE, static_cast<unsigned long>(done), elapsed(), done / std::max(elapsed(), 1e-9));
  return 0;
}

}  // namespace
}  // namespace zelk_fuzz

int main(int argc, char** argv) { return zelk_fuzz::run(argc, argv); }
