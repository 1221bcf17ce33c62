// Every build of the heuristic plug-in through its exported functions, opened
// with dlopen as the core opens it: searches in the build's own widths, the
// result list, the callback's energy, the target reading per width, the
// information list, and the fast arithmetic of the arbitrary-precision build.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelk/plugin_abi.h"

namespace {

using boost::multiprecision::cpp_int;

// Opens one build by its code and looks up every entry point at once, so a missing library or
// export throws here and not in the middle of a test. The function pointers are usable only while
// the library stays loaded.
struct Plugin {
  explicit Plugin(const std::string& code) {
    const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/molvy_" + code + ".so";
    // The builds export the same names. RTLD_LOCAL keeps one build's symbols from serving another,
    // and RTLD_NOW makes an unresolved symbol fail at this call.
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(dlerror());
    create = sym<zelk::MolvyCreateFn>("zelk_molvy_create");
    search = sym<zelk::MolvySearchFn>("zelk_molvy_search");
    destroy = sym<zelk::MolvyDestroyFn>("zelk_molvy_destroy");
    count = sym<zelk::MolvyListCountFn>("zelk_molvy_sol_list_count");
    get = sym<zelk::MolvyListGetFn>("zelk_molvy_sol_list_get");
    list_destroy = sym<zelk::MolvyListDestroyFn>("zelk_molvy_sol_list_destroy");
    register_callback = sym<zelk::MolvyRegisterCallbackFn>("zelk_molvy_register_callback");
    get_info = sym<zelk::GetInfoFn>("zelk_molvy_get_info");
    free_info = sym<zelk::FreeInfoFn>("zelk_molvy_free_info");
    set_external_stop = sym<zelk::MolvySetExternalStopFn>("zelk_molvy_set_external_stop");
  }
  template <class F>
  F sym(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(lib, name));
    // The exception carries the name of the missing export.
    if (!f) throw std::runtime_error(name);
    return f;
  }
  void* lib;
  zelk::MolvyCreateFn create;
  zelk::MolvySearchFn search;
  zelk::MolvyDestroyFn destroy;
  zelk::MolvyListCountFn count;
  zelk::MolvyListGetFn get;
  zelk::MolvyListDestroyFn list_destroy;
  zelk::MolvyRegisterCallbackFn register_callback;
  zelk::GetInfoFn get_info;
  zelk::FreeInfoFn free_info;
  zelk::MolvySetExternalStopFn set_external_stop;
};

// Six variables: a frustrated ring with fields and one cubic term; the model
// is small enough for brute force.
struct Terms {
  long long constant = 3;
  std::vector<long long> linear = {-2, 1, -3, 2, -1, 0};
  // Two literals for each term. The low 31 bits are the variable and the top bit negates it, so
  // the last term pairs variable 5 with the negation of variable 0.
  std::vector<uint32_t> quad_lits = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0x80000000u};
  std::vector<long long> quad = {4, -3, 5, -2, 3, 6};
  std::vector<uint32_t> cubic_lits = {0, 2, 4};
  std::vector<long long> cubic = {-7};
  // The reference energy, worked out independently of the plug-in, with bit v of x as variable v.
  // At x = 0 only the negated literal is true, and its partner is false, so the energy is the
  // constant 3.
  long long energy(uint64_t x) const {
    // A literal is true when the variable's bit differs from the negation bit: with x = 0, literal
    // 0x80000000 gives false against true, hence true.
    auto lit = [&](uint32_t l) { return (((x >> (l & 0x7FFFFFFFu)) & 1) != 0) != ((l >> 31) != 0); };
    long long e = constant;
    for (uint32_t v = 0; v < 6; ++v) e += lit(v) ? linear[v] : 0;
    for (std::size_t t = 0; t < quad.size(); ++t) e += lit(quad_lits[2 * t]) && lit(quad_lits[2 * t + 1]) ? quad[t] : 0;
    e += lit(0) && lit(2) && lit(4) ? cubic[0] : 0;
    return e;
  }
  // Tries all 64 assignments. The minimum is -10, with variables 0, 2 and 4 set: 3 - 2 - 3 - 1 -
  // 7.
  long long optimum() const {
    long long best = energy(0);
    for (uint64_t x = 1; x < 64; ++x) best = std::min(best, energy(x));
    return best;
  }
};

// The flat arrays in one build's widths, scaled by `scale`.
template <class C, class E>
struct Arrays {
  // The constant is multiplied in the energy type, which may be wider than the coefficient type.
  Arrays(const Terms& t, const C& scale = C(1)) : constant(E(t.constant) * E(scale)) {
    for (long long c : t.linear) lin.push_back(C(c) * scale);
    for (long long c : t.quad) quad.push_back(C(c) * scale);
    for (long long c : t.cubic) cubic.push_back(C(c) * scale);
    for (uint32_t v = 0; v < 6; ++v) lin_lits.push_back(v);
    // The pointers are taken only now because growing a vector can move its storage. They point
    // into this object and into the Terms, so both must outlive the calls that read them, and a
    // copy of this object would still point at the original.
    lits = {lin_lits.data(), t.quad_lits.data(), t.cubic_lits.data()};
    coeffs = {lin.data(), quad.data(), cubic.data()};
  }
  E constant;
  std::vector<C> lin, quad, cubic;
  std::vector<uint32_t> lin_lits;
  // Numbers of terms of degree 1, 2 and 3. The zero coefficient of variable 5 is counted too.
  uint64_t counts[3] = {6, 6, 1};
  std::vector<const uint32_t*> lits;
  std::vector<const C*> coeffs;
};

// Receives an energy from the plug-in and gives it back as cpp_int, so that every width is
// compared in one type. For fixed widths the slot is the integer itself.
template <class E>
struct Energy {
  E value{};
  E* slot() { return &value; }
  cpp_int get() const { return cpp_int(value); }
};
template <>
struct Energy<cpp_int> {
  zelk::abi_bigint rec{0, 0, nullptr};
  // The limbs belong to this holder once the plug-in has filled the record; an untouched record
  // holds null, which free accepts.
  ~Energy() { std::free(rec.limbs); }
  zelk::abi_bigint* slot() { return &rec; }
  cpp_int get() const {
    cpp_int v = 0;
    // Limbs are stored lowest first, so the loop runs from the last one down: limbs 5 and 1 give 1
    // * 2^64 + 5. With no limbs the value stays 0.
    for (uint32_t i = rec.limb_count; i-- > 0;) v = (v << 64) + rec.limbs[i];
    // The explicit cpp_int turns the negation, an expression template, into a number, so that both
    // branches have one type.
    return rec.sign < 0 ? cpp_int(-v) : v;
  }
};

// One counter for each energy type, 0 until a callback for that type has run.
template <class E>
std::size_t g_callback_bytes_seen = 0;

struct SearchOut {
  cpp_int energy;
  uint64_t bits = 0;
  double tts = -1;
  std::vector<std::pair<cpp_int, uint64_t>> list;
};

// Runs one search and copies everything out of the plug-in's hands: the best solution through the
// output references, then each list entry. The list is destroyed before returning, so callers own
// plain values only.
template <class C, class E>
SearchOut run(const Plugin& p, void* solver, const std::vector<zelk::ParamPair>& params) {
  // Six variables fit one 64-bit word, so a single integer can serve as the bit buffer.
  uint32_t n = 6, w = 1;
  Energy<E> energy;
  SearchOut o;
  zelk::SolOutRefs out{&n, &w, reinterpret_cast<zelk::plugin_energy_t*>(energy.slot()), &o.bits, &o.tts};
  void* list = p.search(solver, &out, params.data(), nullptr);
  o.energy = energy.get();
  for (size_t i = 0; i < p.count(list); ++i) {
    // A fresh holder for each entry lets the limbs of an arbitrary-precision energy be freed at
    // the end of its round.
    Energy<E> e;
    uint64_t bits = 0;
    double tts = 0;
    zelk::SolOutRefs entry{&n, &w, reinterpret_cast<zelk::plugin_energy_t*>(e.slot()), &bits, &tts};
    p.get(list, i, &entry);
    o.list.emplace_back(e.get(), bits);
  }
  if (list) {
    Energy<E> e;
    uint64_t bits = 0;
    double tts = 0;
    zelk::SolOutRefs entry{&n, &w, reinterpret_cast<zelk::plugin_energy_t*>(e.slot()), &bits, &tts};
    // The index equal to the count is the first invalid one, and the exception must cross the
    // library boundary with its type intact.
    EXPECT_THROW(p.get(list, p.count(list), &entry), std::out_of_range);
  }
  p.list_destroy(list);
  return o;
}

template <class E>
double note_energy_size(const void*, const void* energy, const uint64_t*, unsigned long, double) {
  g_callback_bytes_seen<E> = sizeof(E);
  return 0;
}

// Takes one build through create, search, callback, information and destroy. C and E must be the
// build's real widths: the arrays are passed as untyped pointers, and a wrong type would be read
// as garbage.
template <class C, class E>
void exercise(const char* code) {
  SCOPED_TRACE(code);
  const Plugin p(code);
  const Terms t;
  Arrays<C, E> a(t);
  p.register_callback(&note_energy_size<E>);
  // The arguments after the null are the number of variables, the highest degree, the constant,
  // and the term counts, literals and coefficients by degree.
  void* solver = p.create(nullptr, 6, 3, &a.constant, a.counts, a.lits.data(),
                          reinterpret_cast<const void* const*>(a.coeffs.data()));
  // The parameter list keeps only a pointer to this text, so it needs a name that lives through
  // the search.
  const std::string target = std::to_string(t.optimum());
  // With the known optimum as target, the search can end as soon as it is found; five seconds is
  // only the upper bound.
  const SearchOut o = run<C, E>(p, solver,
                                {{"time_limit", "5"}, {"target_energy", target.c_str()}, {"topk_sols", "4"},
                                 {"thread_count", "2"}, {nullptr, nullptr}});
  EXPECT_EQ(o.energy, t.optimum());
  EXPECT_EQ(o.energy, t.energy(o.bits));
  ASSERT_FALSE(o.list.empty());
  EXPECT_EQ(o.list.front(), std::make_pair(o.energy, o.bits));
  for (const auto& [e, bits] : o.list) EXPECT_EQ(e, t.energy(bits));
  EXPECT_EQ(g_callback_bytes_seen<E>, sizeof(E)) << "the callback saw the energy";
  // Registration names no solver, so the callback is taken out again here and not left to the
  // solver's end.
  p.register_callback(nullptr);

  zelk::KeyValue* info = p.get_info(solver);
  std::vector<std::string> keys;
  // The list has no length; a null key ends it.
  for (zelk::KeyValue* kv = info; kv->key; ++kv) keys.push_back(kv->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"flip_count", "var_count", "term_count", "total_var_count", "version",
                                            "cpu_name", "cpu_threads", "total_ram", "hostname"}));
  EXPECT_STREQ(info[1].value, "6");
  // Terms of all degrees: 6 + 6 + 1.
  EXPECT_STREQ(info[2].value, "13");
  // Literals over all terms: 6 * 1 + 6 * 2 + 1 * 3.
  EXPECT_STREQ(info[3].value, "21");
  p.free_info(info);
  p.destroy(solver);
}

TEST(MolvyPlugins, EveryBuildSolvesThroughItsEntryPoints) {
  exercise<cpp_int, cpp_int>("cppint");
  exercise<int32_t, int32_t>("c32e32");
  exercise<int32_t, int64_t>("c32e64");
  exercise<int64_t, int64_t>("c64e64");
  exercise<int64_t, __int128>("c64e128");
  exercise<__int128, __int128>("c128e128");
}

template <class C, class E>
void expect_target_refused(const char* code, const char* text) {
  const Plugin p(code);
  const Terms t;
  Arrays<C, E> a(t);
  void* s = p.create(nullptr, 6, 3, &a.constant, a.counts, a.lits.data(),
                     reinterpret_cast<const void* const*>(a.coeffs.data()));
  const std::vector<zelk::ParamPair> params = {{"target_energy", text}, {nullptr, nullptr}};
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_THROW((run<C, E>(p, s, params)), std::invalid_argument) << code << " " << text;
  p.destroy(s);
}

TEST(MolvyPlugins, TargetTextPerWidth) {
  const Terms t;
  {
    // 2^32 saturates to the largest 32-bit energy: the start already meets it.
    const Plugin p("c32e32");
    Arrays<int32_t, int32_t> a(t);
    void* s = p.create(nullptr, 6, 3, &a.constant, a.counts, a.lits.data(),
                       reinterpret_cast<const void* const*>(a.coeffs.data()));
    // The empty braces at the end are a pair of null pointers, the list's terminator.
    const SearchOut o = run<int32_t, int32_t>(p, s, {{"target_energy", "4294967296"}, {"time_limit", "30"}, {}});
    // All variables at 0 give just the constant, 3, which already lies below the saturated target.
    EXPECT_EQ(o.energy, t.constant);
    EXPECT_EQ(o.bits, 0u);
    p.destroy(s);
  }
  // Text without a number is refused in every width, never read as 0.
  expect_target_refused<int32_t, int64_t>("c32e64", "abc");
  expect_target_refused<__int128, __int128>("c128e128", "-");
  // The leading 12 does not help here: this width takes the whole text or nothing.
  expect_target_refused<cpp_int, cpp_int>("cppint", "12abc");
}

TEST(MolvyPlugins, ArbitraryPrecisionBuildSolvesAtEveryWidth) {
  // Scales that keep the model on 64-bit, 128-bit and arbitrary-precision
  // arithmetic: the optimum is found and scaled alike.
  const Plugin p("cppint");
  const Terms t;
  // A coefficient of 7 becomes 7 * 2^70, beyond 64 bits, or 7 * 2^140, beyond 128. Scaling by a
  // power of two leaves the order of the solutions unchanged, so the same assignment stays
  // optimal.
  for (unsigned shift : {0u, 70u, 140u}) {
    SCOPED_TRACE(shift);
    const cpp_int scale = cpp_int(1) << shift;
    Arrays<cpp_int, cpp_int> a(t, scale);
    void* s = p.create(nullptr, 6, 3, &a.constant, a.counts, a.lits.data(),
                       reinterpret_cast<const void* const*>(a.coeffs.data()));
    const std::string target = (cpp_int(t.optimum()) * scale).str();
    // Both strings behind c_str() live until the end of the round, as the search requires.
    const SearchOut o = run<cpp_int, cpp_int>(
        p, s, {{"time_limit", "5"}, {"target_energy", target.c_str()}, {"topk_sols", "3"}, {nullptr, nullptr}});
    EXPECT_EQ(o.energy, cpp_int(t.optimum()) * scale);
    EXPECT_EQ(o.energy, cpp_int(t.energy(o.bits)) * scale);
    for (const auto& [e, bits] : o.list) EXPECT_EQ(e, cpp_int(t.energy(bits)) * scale);
    p.destroy(s);
  }
}

}  // namespace

namespace {

// A stop byte set from another thread ends a long search within a fraction
// of it, with a valid result; detaching the byte lets the next search run
// to its own end.
template <class C, class E>
void stop_from_another_thread(const char* code) {
  SCOPED_TRACE(code);
  const Plugin p(code);
  const Terms t;
  Arrays<C, E> a(t);
  void* solver = p.create(nullptr, 6, 3, &a.constant, a.counts, a.lits.data(),
                          reinterpret_cast<const void* const*>(a.coeffs.data()));
  uint8_t stop = 0;
  p.set_external_stop(solver, &stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Relaxed order is enough because the byte carries no other data with it; the store only has
    // to be atomic, as the search may be reading it at the same time.
    __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELAXED);
  });
  const auto start = std::chrono::steady_clock::now();
  const SearchOut o = run<C, E>(p, solver, {{"time_limit", "60"}, {"thread_count", "4"}, {"topk_sols", "2"}, {}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  // Ten seconds leaves room for a slow machine and is still far below the limit of 60, so only the
  // stop byte can explain passing.
  EXPECT_LT(seconds, 10.0);
  // A stopped search need not have found the optimum, only an energy that matches its bits.
  EXPECT_EQ(o.energy, t.energy(o.bits));
  EXPECT_FALSE(o.list.empty());
  // The byte still holds 1, so a search that kept looking at it would be stopped again.
  p.set_external_stop(solver, nullptr);
  const SearchOut again = run<C, E>(p, solver, {{"time_limit", "0.2"}, {}});
  EXPECT_EQ(again.energy, t.optimum());
  p.destroy(solver);
}

TEST(MolvyPlugins, ExternalStopEndsASearchFromAnotherThread) {
  stop_from_another_thread<cpp_int, cpp_int>("cppint");
  stop_from_another_thread<int64_t, int64_t>("c64e64");
}

}  // namespace
