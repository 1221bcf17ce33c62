// What a fuzz program works on: a small pool of variables, terms,
// expressions and arrays, each handle beside the polynomial the reference
// says it holds, plus the argument records of the current call.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "fuzz_ints.hpp"
#include "reference_poly.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"

namespace zelk_fuzz {

inline constexpr uint32_t kMaxVars = 8;  // every assignment is checked
inline constexpr size_t kMaxTerms = 48;  // per expression, to keep checks fast
// Literals of a generated term, and of any result asked for.
inline constexpr uint32_t kMaxDegree = kCapacity == 0 ? 6 : kCapacity;
inline constexpr uint32_t kMaxResultDegree = kCapacity == 0 ? 2 * kMaxDegree : kCapacity;

// Ends the run with a message when a result differs from the reference.
[[noreturn]] void fail(const std::string& what);
inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}
// With ZELK_FUZZ_TRACE set, a line about the current step on standard error.
void trace(const std::string& what);

struct TermSlot {
  zelk::TermImpl* handle = nullptr;
  RefTerm ref;
};
struct ExprSlot {
  zelk::ExprImpl* handle = nullptr;
  RefPoly ref;
};

// The four array kinds.
enum class Kind : uint8_t { Var, Int, Term, Expr };
const char* kind_name(Kind k);

// What an expression element is besides its value: a plain expression, an
// integer variable over [lo, hi], or a penalty whose body is body.
struct ElementTag {
  enum Class : uint8_t { Plain, VarInt, Penalty } cls = Plain;
  Int lo, hi;
  RefPoly body;
};

// An array handle of any kind beside its reference: element i as a
// polynomial (a literal x is 1 x, an integer the constant, a term its one
// term) and, for expression arrays, element i's tag.
struct ArraySlot {
  Kind kind = Kind::Var;
  void* handle = nullptr;
  std::vector<uint64_t> shape;
  std::vector<RefPoly> ref;
  std::vector<ElementTag> tags;
  uint64_t size() const { return ref.size(); }
  bool empty_slot() const { return handle == nullptr; }
};

// An integer argument record and the value it stands for.
struct IntArg {
  zelk::abi_bigint record{0, 0, nullptr};
  std::vector<uint64_t> limbs;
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
  std::array<ArraySlot, 4> arrays;
  std::deque<IntArg> args;  // records of the current call, cleared after it

  // A variable of the pool (one is created when the pool is empty) and a
  // literal of one, negated at the input's choice.
  uint32_t var();
  uint32_t literal();
  std::vector<uint32_t> literals(uint32_t max_count);
  // An integer chosen by the input: small, near the limits of the fixed
  // widths (2^31, 2^32, 2^62, 2^63, 2^64 and their neighbours), a random
  // word or (arbitrary precision) huge. The value the build receives.
  Int value();
  // An integer argument of the input's choice; in the arbitrary-precision
  // build a record in one of its accepted forms: canonical, with leading
  // zero limbs, sign 0 with limbs, a sign of any size.
  zelk_int_in int_arg(Int* value);
  zelk_int_in int_arg(const Int& value);  // canonical
  // One element of a coefficient array argument.
  CoeffIn coeff_arg(Int* value);
  CoeffIn coeff_arg(const Int& value);

  TermSlot& term_slot() { return terms[in.below(terms.size())]; }
  ExprSlot& expr_slot() { return exprs[in.below(exprs.size())]; }
  ArraySlot& array_slot() { return arrays[in.below(arrays.size())]; }
  void set_term(TermSlot& s, zelk::TermImpl* h, RefTerm ref);
  void set_expr(ExprSlot& s, zelk::ExprImpl* h, RefPoly ref);
  void clear_term(TermSlot& s);
  void clear_expr(ExprSlot& s);
  void clear_array(ArraySlot& s);
};

// Reading results back through the C functions.
template <class F>
Int read_int(F&& reader);
Int take_coeff(CoeffOut& c);  // an element of a filled coefficient array
#if !ZELK_ENERGY_BITS
Int take_record(zelk::abi_bigint& r);  // checks the record is canonical, frees it
#endif
RefTerm read_term(const zelk::TermImpl* t);
RefPoly read_expr(const zelk::ExprImpl* e);
std::string describe(const RefPoly& p);  // for failure messages

// Exact check: same constant and the same non-zero terms (zero terms are the
// container's business), after wrapping; also cross-checks the expression's
// own queries.
void check_expr_exact(const State& st, const ExprSlot& s, const char* op);
// Value check on every assignment (binary reading, or spin when spin is
// set); afterwards the slot's reference is what the library holds.
void check_expr_values(State& st, ExprSlot& s, const RefPoly& expected, const char* op, bool spin = false);
// The same for two polynomials; the message names op.
void check_same_function(const RefPoly& got, const RefPoly& expected, const std::string& op, bool spin = false);
void check_term(const TermSlot& s, const char* op);
// The expression's queries (degrees, term counts, gcd, text) agree with its
// terms as read.
void check_queries(const zelk::ExprImpl* e, const RefPoly& got, const std::string& op);

template <class F>
Int read_int(F&& reader) {
#if ZELK_ENERGY_BITS
  IntOut v{};
  reader(&v);
  return Int(v);
#else
  zelk::abi_bigint r{0, 0, nullptr};
  reader(&r);
  return take_record(r);
#endif
}

}  // namespace zelk_fuzz
