/*
 * Encodes a bounded integer as min plus a weighted sum of binary variables and keeps a record of
 * each one. varint_range adjusts or refuses the bounds for the build's number types,
 * encoding_coeffs lists the weights, and encoding_vars registers one variable per weight.
 * make_varint runs the last two and stores a record, whose index serves as the kind tag that
 * varint_record_of reads back from an expression. make_int_var_expr builds the same sum without a
 * record.
 */
#include "varint_store.hpp"

#include <algorithm>
#include <cmath>

#include "fatal.hpp"
#include "var_registry.hpp"

namespace zelk {

VarIntSet& VarIntSet::instance() {
  static VarIntSet set;
  return set;
}

VarIntSet::VarIntSet(uint64_t limit) noexcept : records_(limit, "VarIntSet: index overflow") {}

int32_t VarIntSet::add(uint64_t name_index, uint64_t element_index, const energy_t& min, const energy_t& max,
                       const coeff_t* coeffs, const vindex_t* vars, uint64_t count) {
  // Built outside the lock; only the append holds it.
  VarIntRecord record;
  record.name_index = name_index;
  record.element_index = element_index;
  record.min = min;
  record.max = max;
  record.count = count;
  record.coeffs.assign(coeffs, coeffs + count);
  record.vars.assign(vars, vars + count);
  // With the default limit of 2^31 records the largest index is 2^31 - 1, which still fits the
  // signed tag.
  return static_cast<int32_t>(records_.append(std::move(record)));
}

namespace detail {
// A first coefficient of 0 would stay 0 however often it is doubled. An empty range returns before
// this check, so there any first value passes.
void bad_first_encoding_coeff() { fatal("Integer encoding: the first coefficient must be positive"); }
}  // namespace detail

// The builds whose integer variables have limits of their own.
#define ZELK_LIMITED_VARINTS (ZELK_FLOAT_COEFFS || (!ZELK_HAS_CPP_INT && ZELK_COEFF_BITS < ZELK_ENERGY_BITS))

namespace {

#if ZELK_LIMITED_VARINTS
std::string range_text(const energy_t& min, const energy_t& max) {
  return "the integer variable over [" + decimal_text(min) + ", " + decimal_text(max) + "]";
}

// Decimal text of an unsigned value of any width.
template <class U>
std::string unsigned_text(U v) {
  std::string s;
  // Digits come out lowest first and go in at the front; testing at the end makes 0 print as "0".
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}
#endif

}  // namespace

// A range that cannot be encoded is reported through problem, not by ending the process, so the
// caller must look at it before using the bounds.
VarIntRange varint_range(const energy_t& min, const energy_t& max) {
  VarIntRange r{min, max, std::nullopt};
#if ZELK_FLOAT_COEFFS
  if (!std::isfinite(min) || !std::isfinite(max)) {
    r.problem = range_text(min, max) + " has a bound that is not a finite number";
    return r;
  }
  // Returned before rounding, so the constant min keeps any fraction.
  if (max < min) return r;
  r.min = std::ceil(min);
  r.max = std::floor(max);
  const double exact_limit = std::ldexp(1.0, 53);
  // The bounds were in order, so only rounding can have crossed them: [1.2, 1.8] becomes 2 and 1.
  if (r.max < r.min) {
    r.problem = "no integer lies in [" + decimal_text(min) + ", " + decimal_text(max) + "]";
  } else if (std::fabs(r.min) > exact_limit || std::fabs(r.max) > exact_limit || r.max - r.min > exact_limit) {
    // The width is tested as well because [-2^53, 2^53] passes both bound tests yet is 2^54 wide.
    r.problem = range_text(min, max) + " takes integers beyond 2^53, which doubles do not all hold";
  }
#elif ZELK_LIMITED_VARINTS
  // The range at the energy width, unsigned: the coefficients 1, 2, 4, ...
  // and the remainder; the largest must fit the coefficient width.
  if (!(min < max)) return r;
  using U = energy_t::uint;
  // The largest signed coefficient. With 16 bits it is 32767: a width of 65534 gives 1, 2, ...,
  // 16384 and the remainder 32767, which fits, while 65535 would need 32768.
  const U limit = (U(1) << (ZELK_COEFF_BITS - 1)) - 1;
  U largest = 0;
  for_each_range_step(min, max, energy_t(1), [&](const energy_t& c) { largest = std::max(largest, c.bits_u()); });
  if (largest > limit) {
    r.problem = range_text(min, max) + " needs the coefficient " + unsigned_text(largest) +
                ", beyond the " + std::to_string(ZELK_COEFF_BITS) + "-bit coefficients";
  }
#endif
  return r;
}

std::vector<coeff_t> encoding_coeffs(const energy_t& min, const energy_t& max, const coeff_t& first) {
  std::vector<coeff_t> out;
  for_each_encoding_coeff(min, max, first, [&](const coeff_t& c) { out.push_back(c); });
  return out;
}

namespace {

// One plain variable for one coefficient, a block of shape {n} for more.
std::vector<vindex_t> encoding_vars(const char* name, uint64_t n) {
  std::vector<vindex_t> vars;
  // A range with a single value uses up no variable index and is just the constant min.
  if (n == 0) return vars;
  VarRegistry& registry = VarRegistry::instance();
  // Alone, the variable prints as "x"; a block of one would print as "x[0]".
  if (n == 1) {
    vars.push_back(registry.add_var(name));
    return vars;
  }
  const vindex_t first = registry.add_var_block(name, &n, 1);
  vars.reserve(n);
  for (uint64_t k = 0; k < n; ++k) vars.push_back(first + static_cast<vindex_t>(k));
  return vars;
}

}  // namespace

int32_t make_varint(VarIntSet& set, const char* name, const energy_t& min, const energy_t& max,
                    std::vector<coeff_t>& coeffs, std::vector<vindex_t>& vars) {
  coeffs = encoding_coeffs(min, max, coeff_t(1));
  vars = encoding_vars(name, coeffs.size());
  // No extents means a single integer, hence element index 0 below. The name and the variables go
  // to the process-wide registry whichever set receives the record.
  const uint64_t name_index = VarRegistry::instance().add_varint_name(name, nullptr, 0);
  return set.add(name_index, 0, min, max, coeffs.data(), vars.data(), coeffs.size());
}

ExprImpl encoded_int_expr(const energy_t& min, const coeff_t* coeffs, const vindex_t* vars, uint64_t count) {
  ExprImpl e;
  e.constant = min;
  for (uint64_t k = 0; k < count; ++k) e.iadd_term_move(TermImpl(coeffs[k], VarArray(vars[k])));
  return e;
}

// A first above 1 can leave gaps: over [0, 10] with first 2 the coefficients are 2, 4, 4, which
// reach only the even values.
ExprImpl make_int_var_expr(const char* name, const energy_t& min, const energy_t& max, const coeff_t& first) {
  const std::vector<coeff_t> coeffs = encoding_coeffs(min, max, first);
  const std::vector<vindex_t> vars = encoding_vars(name, coeffs.size());
  return encoded_int_expr(min, coeffs.data(), vars.data(), coeffs.size());
}

const VarIntRecord& varint_record_of(const ExprImpl& e) {
  const VarIntSet& set = VarIntSet::instance();
  // Tested before the cast, which would turn a negative tag into a huge index and give the other
  // message. Only the process-wide set is consulted, so an index from a separate VarIntSet must
  // not be looked up here.
  if (e.attr < 0) fatal("VarInt accessor called on a value that is not a VarInt (plain Expr or ExprExpr).");
  if (static_cast<uint64_t>(e.attr) >= set.size()) {
    fatal("VarInt accessor called on a value that is no longer a VarInt (e.g. after vi += 1, vi.sqr()).");
  }
  return set[static_cast<uint64_t>(e.attr)];
}

}  // namespace zelk
