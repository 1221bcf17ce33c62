/*
 * Draws the arguments of a fuzz program from its input bytes, owns the library handles it creates,
 * and reads results back for comparison with the reference. An operation takes variables and
 * integers from State, calls the C function, and stores a new handle with set_term or set_expr or
 * compares it through the check functions. Integers cross as plain numbers in a fixed width and
 * otherwise as limb records whose storage sits in State::args until the step ends. A mismatch goes
 * to fail, which aborts.
 */
#include "fuzz_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "array_kinds.hpp"
#include "zelk/expr_algebra_api.h"

namespace zelk_fuzz {

// abort rather than a return code: libFuzzer treats the signal as a crash and saves the input that
// led to it.
void fail(const std::string& what) {
  std::fprintf(stderr, "zelk fuzz: mismatch: %s\n", what.c_str());
  std::abort();
}

void trace(const std::string& what) {
  static const bool on = std::getenv("ZELK_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "  %s\n", what.c_str());
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Var: return "var";
    case Kind::Int: return "int";
    case Kind::Term: return "term";
    default: return "expr";
  }
}

// run holds State as a local, so the handles are gone before the entry point resets the variable
// registry a second time.
State::~State() {
  for (TermSlot& s : terms) clear_term(s);
  for (ExprSlot& s : exprs) clear_expr(s);
  for (ArraySlot& s : arrays) clear_array(s);
}

// Creates the first variable on demand, which also keeps the argument of below from being 0.
uint32_t State::var() {
  if (vars.empty()) vars.push_back(zelk_new_var(nullptr));
  return vars[in.below(static_cast<uint32_t>(vars.size()))];
}

// One byte gives both parts: bit 0 the negation, the other seven bits the variable. With 3
// variables, byte 7 gives 3 % 3 = 0 and an odd bit, so the first variable negated.
uint32_t State::literal() {
  const uint8_t b = in.byte();
  if (vars.empty()) vars.push_back(zelk_new_var(nullptr));
  const uint32_t v = vars[(b >> 1) % vars.size()];
  return (b & 1) ? (v | kNeg) : v;
}

// Draws are independent, so a literal may repeat or meet its own negation.
std::vector<uint32_t> State::literals(uint32_t max_count) {
  std::vector<uint32_t> out(in.below(max_count + 1));
  for (uint32_t& l : out) l = literal();
  return out;
}

#if !ZELK_ENERGY_BITS
namespace {

// Limbs are least significant first, so the loop starts at the end: {5, 1} gives 2^64 + 5, and an
// empty list 0.
Int magnitude_of(const std::vector<uint64_t>& limbs) {
  Int m;
  for (size_t i = limbs.size(); i-- > 0;) {
    m <<= 64;
    m |= limbs[i];
  }
  return m;
}

// m must not be negative; the callers pass abs(v) and carry the sign separately. Zero yields no
// limbs.
std::vector<uint64_t> limbs_of(Int m) {
  std::vector<uint64_t> out;
  while (m != 0) {
    out.push_back(static_cast<uint64_t>(m & UINT64_MAX));
    m >>= 64;
  }
  return out;
}

}  // namespace
#endif

// The low three bits of the first byte choose the form and the top bit the sign, so 0x83 is a
// negated value near a width limit. Small numbers get half of the forms. The final wrap makes each
// result one the build can hold.
Int State::value() {
  const uint8_t form = in.byte();
  const bool negative = (form & 0x80) != 0;
  Int v;
  switch (form % 8) {
    case 0:
    case 1:
    case 2:
      v = in.below(5);
      break;
    case 3: {
      // Next to a limit of the fixed widths: 2^b + d, d in -3..3.
      static constexpr int kEdges[] = {31, 32, 62, 63, 64};
      const uint8_t b = in.byte();
      // For example b = 16 picks 2^32 and d = 2 - 3, giving 2^32 - 1, which a 32-bit build then
      // wraps to -1.
      v = (Int(1) << kEdges[b % 5]) + int((b >> 3) % 7) - 3;
      break;
    }
    case 4:
      v = 0;
      break;
    case 5:
      v = in.word();
      break;
    case 6: {
      const uint32_t n = 1 + in.below(4);
      for (uint32_t i = 0; i < n; ++i) v = (v << 64) | in.word();
      break;
    }
    default:
      v = in.below(17);
      break;
  }
  return wrap(negative ? Int(-v) : v);
}

// value_out gets the number the record stands for, even where the record spells it in an unusual
// way. The pointer leads into args, which run clears after each step, so it must not be kept
// longer.
zelk_int_in State::int_arg(Int* value_out) {
  const Int v = value();
  *value_out = v;
#if ZELK_ENERGY_BITS
  return static_cast<zelk_int_in>(v);
#else
  IntArg& a = args.emplace_back();
  a.limbs = limbs_of(abs(v));
  int32_t sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
  // This extra byte is read only in arbitrary precision, so the same input can decode to different
  // steps in a fixed-width build.
  switch (in.byte() % 8) {
    case 0:  // leading zero limbs
      a.limbs.resize(a.limbs.size() + 1 + in.below(2), 0);
      if (sign == 0) sign = 1;  // a zero magnitude with any sign is zero
      break;
    case 1:  // a sign of any size stands for its direction
      // Byte 7 turns -1 into -9; the magnitude in the limbs stays the same.
      if (sign != 0) sign *= 2 + in.byte();
      break;
    case 2:  // sign 0 with limbs: zero, whatever the limbs say
      if (sign == 0) a.limbs = {in.word() | 1};
      break;
    case 3:  // a sign with no limbs: zero
      if (sign == 0) sign = in.flag() ? 1 : -1;
      break;
    default:  // canonical
      break;
  }
  a.record.sign = sign;
  a.record.limb_count = static_cast<uint32_t>(a.limbs.size());
  // Set last, because the cases above may resize or replace the limbs and so move their storage.
  a.record.limbs = a.limbs.empty() ? nullptr : a.limbs.data();
  return &a.record;
#endif
}

// Reads nothing from the input and builds only the canonical form, for values an operation has
// computed itself.
zelk_int_in State::int_arg(const Int& v) {
#if ZELK_ENERGY_BITS
  return static_cast<zelk_int_in>(wrap(v));
#else
  IntArg& a = args.emplace_back();
  a.limbs = limbs_of(abs(v));
  a.record.sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
  a.record.limb_count = static_cast<uint32_t>(a.limbs.size());
  a.record.limbs = a.limbs.empty() ? nullptr : a.limbs.data();
  return &a.record;
#endif
}

CoeffIn State::coeff_arg(Int* v) {
#if ZELK_ENERGY_BITS
  *v = value();
  return static_cast<CoeffIn>(*v);
#else
  // The record is returned by value, but its limbs pointer still leads into args, so the copy
  // lasts no longer than the step.
  return *int_arg(v);
#endif
}

CoeffIn State::coeff_arg(const Int& v) {
#if ZELK_ENERGY_BITS
  return static_cast<CoeffIn>(wrap(v));
#else
  return *int_arg(v);
#endif
}

// Takes over h, which must not be the handle already in s, since that one is destroyed first.
void State::set_term(TermSlot& s, zelk::TermImpl* h, RefTerm ref) {
  clear_term(s);
  s.handle = h;
  s.ref = std::move(ref);
  s.ref.coeff = wrap(s.ref.coeff);
}

void State::set_expr(ExprSlot& s, zelk::ExprImpl* h, RefPoly ref) {
  clear_expr(s);
  s.handle = h;
  s.ref = wrapped(std::move(ref));
}

// Only the handle is reset; ref keeps its old value and means nothing while the handle is null.
void State::clear_term(TermSlot& s) {
  zelk_term_destroy(s.handle);
  s.handle = nullptr;
}

void State::clear_expr(ExprSlot& s) {
  zelk_expr_destroy(s.handle);
  s.handle = nullptr;
}

// The kind must still be the one the handle was made with, as it selects the destroy function; the
// reset therefore comes last.
void State::clear_array(ArraySlot& s) {
  if (s.handle != nullptr) kind_ops(s.kind).destroy(s.handle);
  s = ArraySlot{};
}

#if !ZELK_ENERGY_BITS
Int take_record(zelk::abi_bigint& r) {
  // Out-records are canonical: zero is {0, 0, null}, else sign +-1 and no
  // leading zero limb.
  if (r.sign == 0) {
    check(r.limb_count == 0 && r.limbs == nullptr, "zero out-record is not {0, 0, null}");
    return 0;
  }
  check(r.sign == 1 || r.sign == -1, "out-record sign is not +-1");
  check(r.limb_count > 0 && r.limbs != nullptr, "non-zero out-record without limbs");
  check(r.limbs[r.limb_count - 1] != 0, "out-record has a leading zero limb");
  const bool negative = r.sign < 0;
  std::vector<uint64_t> limbs(r.limbs, r.limbs + r.limb_count);
  // The limbs are the caller's to free, once copied. Clearing the record afterwards means that a
  // second read gives 0 instead of freeing them again.
  std::free(r.limbs);
  r = {0, 0, nullptr};
  Int v = magnitude_of(limbs);
  return negative ? -v : v;
}
#endif

Int take_coeff(CoeffOut& c) {
#if ZELK_ENERGY_BITS
  return Int(c);
#else
  return take_record(c);
#endif
}

RefTerm read_term(const zelk::TermImpl* t) {
  RefTerm r;
  r.coeff = read_int([&](zelk_int_out out) { zelk_term_coeff(t, out); });
  const uint32_t d = zelk_term_degree(t);
  check(fits_degree(d), "term_degree above the capacity");
  for (uint32_t i = 0; i < d; ++i) r.literals.push_back(zelk_term_var_at(t, i));
  return r;
}

// Reads each term twice, through its handle and through the raw view, and demands the same
// coefficient and the same literals in the same order.
RefPoly read_expr(const zelk::ExprImpl* e) {
  RefPoly p;
  p.constant = read_int([&](zelk_int_out out) { zelk_expr_constant(e, out); });
  const uint64_t n = zelk_expr_term_count(e);
  for (uint64_t i = 0; i < n; ++i) {
    RefTerm t = read_term(zelk_expr_term_at(e, i));
    // The raw view of the same term: two slots and a tail ended by
    // 0xFFFFFFFF, or (fixed capacity) by the end of the term's slots.
    zelk::VarBase2 base{};
    const uint32_t* tail = nullptr;
    const Int c = read_int([&](zelk_int_out out) { zelk_expr_term_at_data(e, i, out, &base, &tail); });
    check(c == t.coeff, "term_at_data coefficient differs from term_at");
    std::vector<uint32_t> raw;
    if (base.slot0 != 0xFFFFFFFFu) raw.push_back(base.slot0);
    if (base.slot0 != 0xFFFFFFFFu && base.slot1 != 0xFFFFFFFFu) {
      raw.push_back(base.slot1);
      // The capacity test must precede the read of *q: at capacity 3 the loop takes one tail
      // literal and stops, since no end mark follows a full term.
      for (const uint32_t* q = tail; q != nullptr && fits_degree(raw.size() + 1) && *q != 0xFFFFFFFFu; ++q) {
        raw.push_back(*q);
      }
    }
    check(raw == t.literals, "term_at_data literals differ from term_at");
    p.terms.push_back(std::move(t));
  }
  return p;
}

// Literals are printed as bare indices after their coefficient: 3 + 2 1 ~4 is the constant 3 plus
// 2 times variable 1 times the negation of variable 4.
std::string describe(const RefPoly& p) {
  std::string s = p.constant.str();
  for (const RefTerm& t : p.terms) {
    s += " + " + t.coeff.str();
    for (uint32_t l : t.literals) s += (l & kNeg) ? " ~" + std::to_string(l & ~kNeg) : " " + std::to_string(l);
  }
  return s;
}

// got must be what read_expr returned for e, since the degree counts cover stored terms, even
// those with coefficient 0. Terms beyond the table's last degree still count for max_degree.
void check_queries(const zelk::ExprImpl* e, const RefPoly& got, const std::string& op) {
  uint32_t max_degree = 0;
  std::vector<uint64_t> by_degree(kMaxResultDegree + 2, 0);
  for (const RefTerm& t : got.terms) {
    const uint32_t d = static_cast<uint32_t>(t.literals.size());
    max_degree = std::max(max_degree, d);
    if (d < by_degree.size()) ++by_degree[d];
  }
  check(zelk_expr_max_degree(e) == max_degree, op + ": max_degree");
  for (uint32_t d = 0; d < by_degree.size(); ++d) {
    check(zelk_expr_term_count_degree(e, d) == by_degree[d], op + ": term_count_degree");
  }
  // The gcd of the absolute values, never negative. In a fixed width the one
  // gcd that has no positive form, 2^(w-1) (every value 0 or the most
  // negative one), gives the largest divisor of it that has: 2^(w-2).
  Int g = abs(got.constant);
  // gcd(0, x) is x, so a zero constant does not disturb the result, and an expression with only
  // zeros gives 0.
  for (const RefTerm& t : got.terms) g = gcd(g, abs(t.coeff));
  if (!fits(g)) g /= 2;
  const Int have = read_int([&](zelk_int_out out) { zelk_expr_gcd(e, out); });
  check(have == g, op + ": gcd " + have.str() + " instead of " + g.str());
  check(zelk_expr_str(e) != nullptr, op + ": str");
}

void check_expr_exact(const State& st, const ExprSlot& s, const char* op) {
  const RefPoly got = read_expr(s.handle);
  const RefPoly want = wrapped(s.ref);
  check(got.constant == want.constant && wrapped(got).nonzero_sorted() == want.nonzero_sorted(),
        std::string(op) + ": expression\n  got      " + describe(got) + "\n  expected " + describe(want));
  check_queries(s.handle, got, op);
}

void check_same_function(const RefPoly& got, const RefPoly& expected, const std::string& op, bool spin) {
  const Multilinear have = spin ? spin_form(got) : binary_form(got);
  const Multilinear want = spin ? spin_form(expected) : binary_form(expected);
  bool equal = true;
  // Coefficient by coefficient, modulo the width.
  for (const auto* pair : {&have, &want}) {
    const Multilinear& other = pair == &have ? want : have;
    for (const auto& [m, c] : *pair) {
      const auto it = other.find(m);
      equal &= same(c, it == other.end() ? Int(0) : it->second);
    }
  }
  check(equal, op + ": a different function (" + (spin ? "spin" : "binary") + " reading)\n  got      " +
                   describe(got) + "\n  expected " + describe(expected));
}

void check_expr_values(State& st, ExprSlot& s, const RefPoly& expected, const char* op, bool spin) {
  RefPoly got = read_expr(s.handle);
  check_queries(s.handle, got, op);
  check_same_function(got, expected, op, spin);
  // Later steps build on the terms the library chose, not on the equivalent expected ones;
  // check_expr_exact leaves the reference alone.
  s.ref = std::move(got);
}

// Literals are compared in order, so the reference must list them as the library stores them.
void check_term(const TermSlot& s, const char* op) {
  const RefTerm got = read_term(s.handle);
  check(got.literals == s.ref.literals && same(got.coeff, s.ref.coeff), std::string(op) + ": term");
  check(zelk_term_str(s.handle) != nullptr, std::string(op) + ": str");
}

}  // namespace zelk_fuzz
