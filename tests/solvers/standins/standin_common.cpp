/*
 * Evaluates polynomials over 0/1 variables and lowers them by single flips, and converts
 * parameters and info between C arrays and C++ pairs. The solvers build a Model, pass it to
 * descend with their own stop and report functions, and return the outcome through make_info. The
 * model borrows the caller's arrays, whereas info blocks own their strings.
 */
#include "standin_common.hpp"

#include <thread>

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "boundary.hpp"

namespace standin {

// Slot d describes the terms with d + 1 literals. Counts are copied, but the constant, literals
// and coefficients stay the caller's and must outlive the model.
Model::Model(const void* ctx_, uint32_t n_, uint32_t slots, const void* constant_, const uint64_t* counts_,
             const uint32_t* const* literals_, const void* const* coeffs_)
    : ctx(ctx_), n(n_), constant(static_cast<const cpp_int*>(constant_)) {
  for (uint32_t d = 0; d < slots; ++d) {
    counts.push_back(counts_[d]);
    literals.push_back(literals_[d]);
    coeffs.push_back(static_cast<const cpp_int*>(coeffs_[d]));
  }
}

uint64_t Model::term_count() const {
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  return total;
}

cpp_int Model::energy(const std::vector<uint64_t>& bits) const {
  cpp_int e = *constant;
  for (std::size_t d = 0; d < counts.size(); ++d) {
    const std::size_t degree = d + 1;
    for (uint64_t t = 0; t < counts[d]; ++t) {
      bool all = true;
      for (std::size_t j = 0; j < degree && all; ++j) {
        // Literals lie flat, degree by degree: term 3 of degree 2 uses entries 6 and 7.
        const uint32_t literal = literals[d][t * degree + j];
        // The low 31 bits are the variable and the top bit negates it: 0x80000005 holds when
        // variable 5 is 0.
        const uint32_t pos = literal & 0x7FFFFFFFu;
        const bool value = ((bits[pos / 64] >> (pos % 64)) & 1u) != 0;
        all = value != ((literal >> 31) != 0);
      }
      if (all) e += coeffs[d][t];
    }
  }
  return e;
}

double seconds_since(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round tries all single flips and applies the one with the lowest energy. For energies 5,
// -1, -4, -8 the result has four entries and flips grows by 3; the caller zeroes flips. The stop
// function is asked between rounds, not within one.
std::vector<Sol> descend(const Model& m, std::vector<uint64_t> bits, const std::function<bool()>& stop,
                         const std::function<void(const Sol&)>& improved, uint64_t& flips) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Sol> bests;
  cpp_int current = m.energy(bits);
  // Recording the start first guarantees callers a non-empty result, even on an immediate stop.
  bests.push_back({current, bits, seconds_since(start)});
  improved(bests.back());
  while (!stop()) {
    uint32_t best_pos = m.n;
    cpp_int best = current;
    for (uint32_t p = 0; p < m.n; ++p) {
      bits[p / 64] ^= uint64_t{1} << (p % 64);
      const cpp_int e = m.energy(bits);
      // The second XOR undoes the trial flip.
      bits[p / 64] ^= uint64_t{1} << (p % 64);
      // Equal energies are refused, so the descent cannot cycle, and ties go to the lowest
      // variable.
      if (e < best) {
        best = e;
        best_pos = p;
      }
    }
    if (best_pos == m.n) break;
    bits[best_pos / 64] ^= uint64_t{1} << (best_pos % 64);
    ++flips;
    current = best;
    bests.push_back({current, bits, seconds_since(start)});
    improved(bests.back());
  }
  return bests;
}

// Returns whether a stop was seen; zero or negative seconds skip the wait.
bool hold(double seconds, const uint8_t* stop) {
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < seconds) {
    if (stop_asked(stop)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return stop_asked(stop);
}

void store_energy(zelk::abi_bigint* out, const cpp_int& v) { zelk::store_abi_bigint(out, v); }

Pairs read_params(const zelk::ParamPair* params) {
  Pairs pairs;
  // A null key ends the array, and a null value becomes an empty text.
  for (; params && params->key; ++params) pairs.emplace_back(params->key, params->value ? params->value : "");
  return pairs;
}

std::string joined(const Pairs& pairs) {
  std::string text;
  for (const auto& [k, v] : pairs) text += (text.empty() ? "" : ";") + k + "=" + v;
  return text;
}

zelk::KeyValue* make_info(const Pairs& pairs) {
  auto* info = static_cast<zelk::KeyValue*>(std::malloc((pairs.size() + 1) * sizeof(zelk::KeyValue)));
  if (!info) throw std::bad_alloc();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    info[i].key = strdup(pairs[i].first.c_str());
    info[i].value = strdup(pairs[i].second.c_str());
  }
  // The null key is the end mark that free_info relies on.
  info[pairs.size()] = {nullptr, nullptr};
  return info;
}

void free_info(zelk::KeyValue* info) {
  if (!info) return;
  for (zelk::KeyValue* kv = info; kv->key; ++kv) {
    std::free(kv->key);
    std::free(kv->value);
  }
  std::free(info);
}

std::string self_path() {
  Dl_info info{};
  // dladdr finds the library file that contains this function.
  if (dladdr(reinterpret_cast<const void*>(&self_path), &info) == 0 || !info.dli_fname) return "?";
  return info.dli_fname;
}

std::string const_str(const char* key) {
  using ConstStrFn = const char* (*)(const char*);
  const auto fn = reinterpret_cast<ConstStrFn>(dlsym(RTLD_DEFAULT, "zelk_const_str"));
  return fn ? fn(key) : "(no core)";
}

}  // namespace standin
