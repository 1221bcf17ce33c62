#include "fuzz_state.hpp"

#include "zelk/expr_algebra_api.h"

#include <cstdio>
#include <cstdlib>

namespace zelk_fuzz {

void fail(const std::string& what) {
  std::fprintf(stderr, "zelk fuzz: mismatch: %s\n", what.c_str());
  std::abort();
}

State::~State() {
  for (TermSlot& s : terms) clear_term(s);
  for (ExprSlot& s : exprs) clear_expr(s);
}

uint32_t State::var() {
  if (vars.empty()) vars.push_back(zelk_new_var(nullptr));
  return vars[in.below(static_cast<uint32_t>(vars.size()))];
}

uint32_t State::literal() {
  const uint8_t b = in.byte();
  if (vars.empty()) vars.push_back(zelk_new_var(nullptr));
  const uint32_t v = vars[(b >> 1) % vars.size()];
  return (b & 1) ? (v | kNeg) : v;
}

std::vector<uint32_t> State::literals(uint32_t max_count) {
  std::vector<uint32_t> out(in.below(max_count + 1));
  for (uint32_t& l : out) l = literal();
  return out;
}

namespace {

Int magnitude_of(const std::vector<uint64_t>& limbs) {
  Int m;
  for (size_t i = limbs.size(); i-- > 0;) {
    m <<= 64;
    m |= limbs[i];
  }
  return m;
}

std::vector<uint64_t> limbs_of(Int m) {
  std::vector<uint64_t> out;
  while (m != 0) {
    out.push_back(static_cast<uint64_t>(m & UINT64_MAX));
    m >>= 64;
  }
  return out;
}

}  // namespace

const zelk::abi_bigint* State::int_arg(Int* value) {
  IntArg& a = args.emplace_back();
  const uint8_t form = in.byte();
  int32_t sign = (form & 0x10) ? -1 : 1;
  switch (form % 8) {
    case 0:  // small, canonical
    case 1: {
      const uint64_t m = in.below(5);
      if (m != 0) a.limbs = {m};
      else sign = 0;
      break;
    }
    case 2:  // zero
      sign = 0;
      break;
    case 3:  // sign 0 with limbs: still zero
      a.limbs = {in.word() | 1};
      sign = 0;
      break;
    case 4:  // leading zero limbs
      a.limbs = {in.below(7), 0, 0};
      break;
    case 5:  // a sign of any size stands for its direction
      a.limbs = {in.below(9) + 1u};
      sign = (form & 0x10) ? -int32_t(in.byte()) - 2 : int32_t(in.byte()) + 2;
      break;
    case 6: {  // huge: up to four limbs
      const uint32_t n = 1 + in.below(4);
      for (uint32_t i = 0; i < n; ++i) a.limbs.push_back(in.word());
      break;
    }
    default:  // a sign with no limbs: zero
      sign = (form & 0x10) ? -1 : 1;
      break;
  }
  a.record.sign = sign;
  a.record.limb_count = static_cast<uint32_t>(a.limbs.size());
  a.record.limbs = a.limbs.empty() ? nullptr : a.limbs.data();
  a.value = (sign == 0 || a.limbs.empty()) ? Int(0) : magnitude_of(a.limbs);
  if (sign < 0) a.value = -a.value;
  *value = a.value;
  return &a.record;
}

const zelk::abi_bigint* State::int_arg(const Int& value) {
  IntArg& a = args.emplace_back();
  a.limbs = limbs_of(abs(value));
  a.record.sign = value < 0 ? -1 : (value > 0 ? 1 : 0);
  a.record.limb_count = static_cast<uint32_t>(a.limbs.size());
  a.record.limbs = a.limbs.empty() ? nullptr : a.limbs.data();
  a.value = value;
  return &a.record;
}

void State::set_term(TermSlot& s, zelk::TermImpl* h, RefTerm ref) {
  clear_term(s);
  s.handle = h;
  s.ref = std::move(ref);
}

void State::set_expr(ExprSlot& s, zelk::ExprImpl* h, RefPoly ref) {
  clear_expr(s);
  s.handle = h;
  s.ref = std::move(ref);
}

void State::clear_term(TermSlot& s) {
  zelk_term_destroy(s.handle);
  s.handle = nullptr;
}

void State::clear_expr(ExprSlot& s) {
  zelk_expr_destroy(s.handle);
  s.handle = nullptr;
}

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
  std::free(r.limbs);
  r = {0, 0, nullptr};
  Int v = magnitude_of(limbs);
  return negative ? -v : v;
}

RefTerm read_term(const zelk::TermImpl* t) {
  RefTerm r;
  r.coeff = read_int([&](zelk::abi_bigint* out) { zelk_term_coeff(t, out); });
  const uint32_t d = zelk_term_degree(t);
  for (uint32_t i = 0; i < d; ++i) r.literals.push_back(zelk_term_var_at(t, i));
  return r;
}

RefPoly read_expr(const zelk::ExprImpl* e) {
  RefPoly p;
  p.constant = read_int([&](zelk::abi_bigint* out) { zelk_expr_constant(e, out); });
  const uint64_t n = zelk_expr_term_count(e);
  for (uint64_t i = 0; i < n; ++i) {
    RefTerm t = read_term(zelk_expr_term_at(e, i));
    // The raw view of the same term: two slots and the tail ended by
    // 0xFFFFFFFF.
    zelk::abi_bigint c{0, 0, nullptr};
    zelk::VarBase2 base{};
    const uint32_t* tail = nullptr;
    zelk_expr_term_at_data(e, i, &c, &base, &tail);
    check(take_record(c) == t.coeff, "term_at_data coefficient differs from term_at");
    std::vector<uint32_t> raw;
    if (base.slot0 != 0xFFFFFFFFu) raw.push_back(base.slot0);
    if (base.slot0 != 0xFFFFFFFFu && base.slot1 != 0xFFFFFFFFu) {
      raw.push_back(base.slot1);
      for (const uint32_t* q = tail; q != nullptr && *q != 0xFFFFFFFFu; ++q) raw.push_back(*q);
    }
    check(raw == t.literals, "term_at_data literals differ from term_at");
    p.terms.push_back(std::move(t));
  }
  return p;
}

std::string describe(const RefPoly& p) {
  std::string s = p.constant.str();
  for (const RefTerm& t : p.terms) {
    s += " + " + t.coeff.str();
    for (uint32_t l : t.literals) s += (l & kNeg) ? " ~" + std::to_string(l & ~kNeg) : " " + std::to_string(l);
  }
  return s;
}

namespace {

// The expression's own queries agree with its terms.
void check_queries(const zelk::ExprImpl* e, const RefPoly& got, const char* op) {
  uint32_t max_degree = 0;
  std::vector<uint64_t> by_degree(kMaxDegree * 2 + 2, 0);
  for (const RefTerm& t : got.terms) {
    const uint32_t d = static_cast<uint32_t>(t.literals.size());
    max_degree = std::max(max_degree, d);
    if (d < by_degree.size()) ++by_degree[d];
  }
  check(zelk_expr_max_degree(e) == max_degree, std::string(op) + ": max_degree");
  for (uint32_t d = 0; d < by_degree.size(); ++d) {
    check(zelk_expr_term_count_degree(e, d) == by_degree[d], std::string(op) + ": term_count_degree");
  }
  Int g = abs(got.constant);
  for (const RefTerm& t : got.terms) g = gcd(g, abs(t.coeff));
  check(read_int([&](zelk::abi_bigint* out) { zelk_expr_gcd(e, out); }) == g, std::string(op) + ": gcd");
  check(zelk_expr_str(e) != nullptr, std::string(op) + ": str");
}

}  // namespace

void check_expr_exact(const State& st, const ExprSlot& s, const char* op) {
  const RefPoly got = read_expr(s.handle);
  check(got.constant == s.ref.constant && got.nonzero_sorted() == s.ref.nonzero_sorted(),
        std::string(op) + ": expression\n  got      " + describe(got) + "\n  expected " + describe(s.ref));
  check_queries(s.handle, got, op);
}

void check_expr_values(State& st, ExprSlot& s, const RefPoly& expected, const char* op, bool spin) {
  RefPoly got = read_expr(s.handle);
  check_queries(s.handle, got, op);
  const uint32_t n = static_cast<uint32_t>(st.vars.size());
  for (uint32_t bits = 0; bits < (1u << n); ++bits) {
    const Assignment a{&st.vars, bits};
    bool ok = true;
    const Int want = spin ? eval_spin(expected, a, &ok) : eval_binary(expected, a, &ok);
    const Int have = spin ? eval_spin(got, a, &ok) : eval_binary(got, a, &ok);
    check(ok, std::string(op) + ": a literal outside the variable pool");
    check(want == have, std::string(op) + ": value " + have.str() + " instead of " + want.str() + " at bits " +
                            std::to_string(bits) + "\n  got      " + describe(got) + "\n  expected " +
                            describe(expected));
  }
  s.ref = std::move(got);
}

void check_term(const TermSlot& s, const char* op) {
  const RefTerm got = read_term(s.handle);
  check(got == s.ref, std::string(op) + ": term");
  check(zelk_term_str(s.handle) != nullptr, std::string(op) + ": str");
}

}  // namespace zelk_fuzz
