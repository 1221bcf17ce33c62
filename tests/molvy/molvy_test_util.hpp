// Helpers of the heuristic solver tests: solvers over random flat models,
// searches with parameter lists, brute-force references, and the KL polish
// of the IBA workers on a state of its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "molvy_impl_search.hpp"
#include "random_model.hpp"

namespace molvy_test {

using zelk::molvy::Bits;
using zelk::molvy::cpp_int;
using zelk::molvy::MolvyImpl;

struct Outcome {
  cpp_int energy;
  Bits bits;
  double tts = -1;
  std::vector<zelk::molvy::MolvyListEntry> list;
};

template <class C, class E>
struct Solver {
  explicit Solver(zelk_test::FlatModel<C, E> flat)
      : m(std::move(flat)),
        s(std::make_unique<MolvyImpl<C, E>>(nullptr, m.n, m.slots(), &m.constant, m.counts.data(), m.lit_ptrs.data(),
                                            m.coeff_ptrs.data())) {}

  Outcome search(std::vector<std::pair<std::string, std::string>> params, const uint64_t* hint = nullptr) {
    std::vector<zelk::ParamPair> pairs;
    for (const auto& [k, v] : params) pairs.push_back({k.c_str(), v.c_str()});
    pairs.push_back({nullptr, nullptr});
    const zelk::molvy::MolvySettings settings = zelk::molvy::parse_molvy_params(pairs.data());
    Outcome o;
    o.bits.assign(s->word_count + 1, 0xABABABABABABABABull);
    uint32_t n = 0, w = 0;
    zelk::abi_bigint energy{0, 0, nullptr};
    zelk::SolOutRefs out{&n, &w, &energy, o.bits.data(), &o.tts};
    o.list = s->search(&out, settings, hint);
    o.energy = zelk::from_abi_bigint(&energy);
    std::free(energy.limbs);
    EXPECT_EQ(o.bits.back(), 0xABABABABABABABABull) << "wrote past the bit array";
    o.bits.pop_back();
    return o;
  }
  cpp_int energy_of(const Bits& bits) const { return cpp_int(m.energy(bits)); }

  zelk_test::FlatModel<C, E> m;
  std::unique_ptr<MolvyImpl<C, E>> s;
};

template <class C, class E>
cpp_int brute_force_min(const zelk_test::FlatModel<C, E>& m) {
  cpp_int best = 0;
  for (uint64_t x = 0; x < (uint64_t{1} << m.n); ++x) {
    const cpp_int e = cpp_int(m.energy(Bits{x}));
    if (x == 0 || e < best) best = e;
  }
  return best;
}

inline Bits word(uint64_t w) { return Bits{w}; }

}  // namespace molvy_test

namespace molvy_test {

// Gives a solver the run state of a search without starting one: no time
// limit, slices without deadline, an empty slice holder.
template <class C, class E>
void prepare_run_state(MolvyImpl<C, E>& s, uint64_t list_capacity = 0) {
  auto o = std::make_unique<zelk::molvy::MolvyOptions<E>>();
  o->time_limit = 1e9;
  o->base_time = 0;
  o->best_holder = std::make_shared<zelk::molvy::MolvySolHolder<E>>(s.var_count, s.model.energy_all_zero_);
  o->slice_holder = std::make_shared<zelk::molvy::MolvySolHolder<E>>(s.var_count, s.model.energy_all_zero_);
  o->best_sols = std::make_shared<zelk::molvy::MolvyBestSols<E>>(s.word_count, list_capacity, false);
  s.options = std::move(o);
}

}  // namespace molvy_test

namespace zelk::molvy {

// One Kernighan-Lin pass: flips every variable once in order of its current
// delta, then rolls back to the best prefix. Returns the energy gain (< 0 on
// an improvement, 0 when no prefix improved or the pass was stopped early
// without improving).
template <class C, class E>
E kl_pass(SolDeltaImpl<C, E>& st) {
  return st.kl_pass(st.var_count_, 0);
}

// Up to 32 passes while they improve, each improvement recorded.
template <class C, class E>
void kl_phase(SolDeltaImpl<C, E>& st) {
  for (int pass = 0; pass < 32; ++pass) {
    if (st.stop_now() || st.var_count_ == 0) return;
    if (!(kl_pass(st) < 0)) return;
    st.record_move();
  }
}

}  // namespace zelk::molvy
