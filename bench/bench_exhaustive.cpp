// Assignments per second of the exhaustive solver through the core's
// exhaustive wrapper, for a dense QUBO, a sparse QUBO (about 4 neighbours per
// variable), a cubic and a quartic HUBO at n = 24, 28, 32 (18 and 20 with
// --smoke), with ZELK_NUM_THREADS = 1 and 8 (each run in a child process,
// since the plug-in reads the setting once). The reference is a plain
// one-thread Gray-code loop written here: local fields over a dense matrix
// for the QUBOs, a scan of the flipped variable's terms for the HUBOs, timed
// over at most 2^28 flips.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "bench_qubo.hpp"

namespace {

struct Term {
  int64_t c;
  std::vector<uint32_t> vars;
};

std::vector<Term> make_terms(const std::string& kind, uint32_t n) {
  std::mt19937_64 rng(n * 31 + kind.size());
  auto coeff = [&] { return int64_t(rng() % 201) - 100; };
  std::vector<Term> t;
  for (uint32_t i = 0; i < n; ++i) t.push_back({coeff(), {i}});
  if (kind == "dense") {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = i + 1; j < n; ++j) t.push_back({coeff(), {i, j}});
  } else if (kind == "sparse") {
    for (uint32_t i = 0; i < n; ++i) {
      t.push_back({coeff(), {i, (i + 1) % n}});
      t.push_back({coeff(), {i, uint32_t((i + 1 + rng() % (n - 1)) % n)}});
    }
  } else if (kind == "cubic") {  // a sparse quadratic part and 2n cubic terms
    for (uint32_t i = 0; i < n; ++i) t.push_back({coeff(), {i, (i + 1) % n}});
    for (uint32_t k = 0; k < 2 * n; ++k) {
      const uint32_t a = rng() % n, b = (a + 1 + rng() % (n - 2)) % n;
      uint32_t c = rng() % n;
      while (c == a || c == b) c = (c + 1) % n;
      t.push_back({coeff(), {a, b, c}});
    }
  } else {  // quartic: a sparse quadratic part, n cubic and n quartic terms
    for (uint32_t i = 0; i < n; ++i) t.push_back({coeff(), {i, (i + 1) % n}});
    for (uint32_t k = 0; k < 2 * n; ++k) {
      std::vector<uint32_t> vars;
      while (vars.size() < (k < n ? 3u : 4u)) {
        const uint32_t v = rng() % n;
        if (std::find(vars.begin(), vars.end(), v) == vars.end()) vars.push_back(v);
      }
      t.push_back({coeff(), vars});
    }
  }
  return t;
}

zelk::ModelHandle* build_model(const std::vector<Term>& terms, uint32_t n) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(zelk_new_var(nullptr));
  const zelk_bench::BigInt zero(0);
  zelk::ExprImpl* e = zelk_expr_create_int(&zero.record);
  for (const Term& t : terms) {
    std::vector<uint32_t> l;
    for (uint32_t v : t.vars) l.push_back(ids[v]);
    const zelk_bench::BigInt c(t.c);
    zelk_expr_iadd_raw_term(e, &c.record, l.data(), uint32_t(l.size()));
  }
  return zelk_bench::model_of(e);
}

// Child: one search through the wrapper; prints seconds.
int run_child(const std::string& kind, uint32_t n) {
  zelk::ModelHandle* m = build_model(make_terms(kind, n), n);
  zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(m);
  const zelk::ParamPair none[] = {{nullptr, nullptr}};
  const auto start = zelk_bench::Clock::now();
  zelk::SolverResult* r = zelk_exhaustive_wrapper_search(w, none);
  const double t = zelk_bench::seconds_since(start);
  std::printf("%.6f\n", t);
  zelk_molvy_result_destroy(r);
  zelk_exhaustive_wrapper_destroy(w);
  zelk_model_destroy(m);
  return 0;
}

// The seconds of one search in a child with ZELK_NUM_THREADS = threads, or
// -1 when the child failed.
double spawn_child(const char* kind, uint32_t n, const char* threads) {
  const zelk_bench::ChildRun run =
      zelk_bench::run_self({"bench_exhaustive", "--child", kind, std::to_string(n)}, threads);
  if (!run.ok || run.output.empty()) return -1;
  return std::atof(run.output.c_str());
}

using TermLists = std::vector<std::vector<std::pair<std::vector<uint32_t>, int64_t>>>;

// The reference loop over `steps` Gray-code steps from the all-zero
// assignment; returns the lowest energy relative to it. Without quartic
// terms it skips their scan.
template <bool kQuartic>
int64_t reference_walk(uint64_t steps, const std::vector<int64_t>& h, const std::vector<int64_t>& jm,
                       const TermLists& cubic, const TermLists& quartic) {
  const uint32_t nv = uint32_t(h.size());
  std::vector<int64_t> f = h;
  uint64_t x = 0;
  int64_t energy = 0, best = 0;
  for (uint64_t s = 1; s < steps; ++s) {
    const uint32_t q = uint32_t(__builtin_ctzll(s));
    int64_t fq = f[q];
    for (const auto& [o, c] : cubic[q]) {
      if (((x >> o[0]) & 1) && ((x >> o[1]) & 1)) fq += c;
    }
    if constexpr (kQuartic) {
      for (const auto& [o, c] : quartic[q]) {
        if (((x >> o[0]) & 1) && ((x >> o[1]) & 1) && ((x >> o[2]) & 1)) fq += c;
      }
    }
    const bool rising = !((x >> q) & 1);
    energy += rising ? fq : -fq;
    const int64_t* row = jm.data() + size_t(q) * nv;
    if (rising) {
      for (uint32_t p = 0; p < nv; ++p) f[p] += row[p];
    } else {
      for (uint32_t p = 0; p < nv; ++p) f[p] -= row[p];
    }
    x ^= uint64_t{1} << q;
    if (energy < best) best = energy;
  }
  return best;
}

// The reference: assignments per second of a plain one-thread Gray-code loop
// over the model's own flat arrays (plain literals after simplification).
double reference_rate(const std::string& kind, uint32_t n) {
  zelk::ModelHandle* m = build_model(make_terms(kind, n), n);
  const uint32_t nv = zelk_model_var_count(m);
  auto coeff = [&](uint32_t d, uint64_t j) {
    return int64_t(zelk_bench::read_int([&](zelk::abi_bigint* out) { zelk_model_coeff_at(m, d, j, out); }));
  };
  std::vector<int64_t> h(nv, 0), jm(size_t(nv) * nv, 0);
  TermLists cubic(nv), quartic(nv);
  for (uint32_t d = 1; d <= zelk_model_max_degree(m); ++d) {
    const uint32_t* v = zelk_model_term_vars(m, d);
    for (uint64_t j = 0; j < zelk_model_term_count(m, d); ++j) {
      const int64_t c = coeff(d, j);
      if (d == 1) h[v[j]] += c;
      if (d == 2) {
        jm[size_t(v[2 * j]) * nv + v[2 * j + 1]] += c;
        jm[size_t(v[2 * j + 1]) * nv + v[2 * j]] += c;
      }
      if (d == 3 || d == 4) {
        for (uint32_t k = 0; k < d; ++k) {
          std::vector<uint32_t> others;
          for (uint32_t o = 0; o < d; ++o)
            if (o != k) others.push_back(v[d * j + o]);
          (d == 3 ? cubic : quartic)[v[d * j + k]].push_back({others, c});
        }
      }
    }
  }
  zelk_model_destroy(m);
  const uint64_t steps = std::min<uint64_t>(uint64_t{1} << nv, uint64_t{1} << 28);
  const bool quartic_terms =
      std::any_of(quartic.begin(), quartic.end(), [](const auto& l) { return !l.empty(); });
  const auto start = zelk_bench::Clock::now();
  const int64_t best = quartic_terms ? reference_walk<true>(steps, h, jm, cubic, quartic)
                                     : reference_walk<false>(steps, h, jm, cubic, quartic);
  const double t = zelk_bench::seconds_since(start);
  if (best == 1) std::printf("?");  // keeps the loop
  return double(steps) / t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], uint32_t(std::atoi(argv[3])));
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const std::vector<uint32_t> sizes = smoke ? std::vector<uint32_t>{18, 20} : std::vector<uint32_t>{24, 28, 32};
  std::printf("%-7s %3s %12s %12s %12s %12s %10s %10s\n", "model", "n", "1 thr [s]", "8 thr [s]", "1 thr M/s",
              "8 thr M/s", "ref M/s", "8 vs 1");
  bool ok = true;
  for (const char* kind : {"dense", "sparse", "cubic", "quartic"}) {
    for (uint32_t n : sizes) {
      const double t1 = spawn_child(kind, n, "1");
      const double t8 = spawn_child(kind, n, "8");
      const double ref = reference_rate(kind, n);
      const double all = double(uint64_t{1} << n) / 1e6;
      if (t1 < 0 || t8 < 0) ok = false;
      std::printf("%-7s %3u %12.3f %12.3f %12.1f %12.1f %10.1f %9.2fx\n", kind, n, t1, t8, all / t1, all / t8,
                  ref / 1e6, t1 / t8);
      std::fflush(stdout);
    }
  }
  return ok ? 0 : 1;
}
