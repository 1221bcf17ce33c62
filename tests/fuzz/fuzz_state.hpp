// What a fuzz program works on: a small pool of variables, terms and
// expressions, each handle beside the polynomial the reference says it holds,
// plus the argument records of the current call.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "reference_poly.hpp"
#include "zelk/core_api.h"

namespace zelk_fuzz {

inline constexpr uint32_t kMaxVars = 8;       // every assignment is checked
inline constexpr size_t kMaxTerms = 48;       // per expression, to keep checks fast
inline constexpr uint32_t kMaxDegree = 6;

// Ends the run with a message when a result differs from the reference.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

struct TermSlot {
  zelk::TermImpl* handle = nullptr;
  RefTerm ref;
};
struct ExprSlot {
  zelk::ExprImpl* handle = nullptr;
  RefPoly ref;
};

// An integer argument record and the value it stands for.
struct IntArg {
  zelk::abi_bigint record{0, 0, nullptr};
  std::vector<uint64_t> limbs;
  Int value;
};

struct State {
  explicit State(Input& in) : in(in) {}
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Input& in;
  std::vector<uint32_t> vars;
  std::array<TermSlot, 4> terms;
  std::array<ExprSlot, 4> exprs;
  std::deque<IntArg> args;  // records of the current call, cleared after it

  // A variable of the pool (one is created when the pool is empty) and a
  // literal of one, negated at the input's choice.
  uint32_t var();
  uint32_t literal();
  std::vector<uint32_t> literals(uint32_t max_count);
  // An integer record in one of its accepted forms: canonical, with leading
  // zero limbs, sign 0 with limbs, a sign of any size, huge.
  const zelk::abi_bigint* int_arg(Int* value);
  const zelk::abi_bigint* int_arg(const Int& value);  // canonical

  TermSlot& term_slot() { return terms[in.below(terms.size())]; }
  ExprSlot& expr_slot() { return exprs[in.below(exprs.size())]; }
  void set_term(TermSlot& s, zelk::TermImpl* h, RefTerm ref);
  void set_expr(ExprSlot& s, zelk::ExprImpl* h, RefPoly ref);
  void clear_term(TermSlot& s);
  void clear_expr(ExprSlot& s);
};

// Reading results back through the C functions.
template <class F>
Int read_int(F&& reader);
Int take_record(zelk::abi_bigint& r);  // checks the record is canonical, frees it
RefTerm read_term(const zelk::TermImpl* t);
RefPoly read_expr(const zelk::ExprImpl* e);
std::string describe(const RefPoly& p);  // for failure messages

// Exact check: same constant and the same non-zero terms (zero terms are the
// container's business); also cross-checks the expression's own queries.
void check_expr_exact(const State& st, const ExprSlot& s, const char* op);
// Value check on every assignment of the pool's variables (binary reading,
// or spin when spin is set); afterwards the slot's reference is what the
// library holds.
void check_expr_values(State& st, ExprSlot& s, const RefPoly& expected, const char* op, bool spin = false);
void check_term(const TermSlot& s, const char* op);

template <class F>
Int read_int(F&& reader) {
  zelk::abi_bigint r{0, 0, nullptr};
  reader(&r);
  return take_record(r);
}

}  // namespace zelk_fuzz
