// Integer variables encoded by binary ones: the process-wide store of their
// records, the builders of the encoding, and the record lookup of an integer-
// variable element (an expression whose kind tag is a record index).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expr.hpp"
#include "numeric.hpp"
#include "stable_store.hpp"

namespace zelk {

// One integer variable: its value is min + sum of coeffs[k] * x(vars[k]).
// Never changed once added.
struct VarIntRecord {
  uint64_t name_index = 0;     // its integer-variable name record in VarRegistry
  uint64_t element_index = 0;  // 0 alone, the flat position in an array
  energy_t min{};
  energy_t max{};
  uint64_t count = 0;  // encoding variables
  std::vector<coeff_t> coeffs;
  std::vector<vindex_t> vars;
};

class VarIntSet {
 public:
  // Record indices are kind tags, non-negative 32-bit values.
  static constexpr uint64_t kMaxRecords = uint64_t{1} << 31;

  static VarIntSet& instance();

  // A set of its own, holding at most `limit` records.
  explicit VarIntSet(uint64_t limit = kMaxRecords) noexcept;

  // Appends a record of count coefficients and variables; ends the process
  // with "VarIntSet: index overflow" when the set is full.
  int32_t add(uint64_t name_index, uint64_t element_index, const energy_t& min, const energy_t& max,
              const coeff_t* coeffs, const vindex_t* vars, uint64_t count);

  // Safe to call while another thread adds.
  uint64_t size() const noexcept { return records_.size(); }
  const VarIntRecord& operator[](uint64_t index) const noexcept { return records_[index]; }

 private:
  StableStore<VarIntRecord> records_;
};

// Calls f(c_k) for the encoding coefficients of [min, max] starting at
// `first` (> 0): first, 2 first, 4 first, ... and a last one that makes them
// add up to max - min; none when max <= min. The range is walked at the
// width of R.
template <class R, class F>
void for_each_encoding_coeff(const R& min, const R& max, const coeff_t& first, F&& f);

// The range an integer variable over [min, max] takes in this build, or why
// it cannot be encoded. Values are exact in the arbitrary-precision build and
// modulo 2^bits in the fixed widths, where a coefficient of 2^(bits-1) still
// adds correctly; but where coefficients are narrower than energies each is
// sign-extended into the sums, so every coefficient must fit the coefficient
// width: max - min at most 2^bits - 2. The floating-point builds take the
// integers in [min, max] (the bounds rounded inward) and refuse a range
// without one, or one whose values or width pass 2^53, where doubles skip
// integers. max < min is kept as given: the constant min.
struct VarIntRange {
  energy_t min{}, max{};
  std::optional<std::string> problem;
};
VarIntRange varint_range(const energy_t& min, const energy_t& max);

std::vector<coeff_t> encoding_coeffs(const energy_t& min, const energy_t& max, const coeff_t& first);

// Creates the variables of a new integer variable named `name` over
// [min, max] (one plain variable for one coefficient, a block of shape {n} for
// more), its name record and its record in `set`; coeffs and vars receive the
// record's lists. Returns the record index.
int32_t make_varint(VarIntSet& set, const char* name, const energy_t& min, const energy_t& max,
                    std::vector<coeff_t>& coeffs, std::vector<vindex_t>& vars);

// min + sum of c_k * x_k over fresh variables named `name`, the coefficients
// starting at `first`; no record. Plain (kind tag -1).
ExprImpl make_int_var_expr(const char* name, const energy_t& min, const energy_t& max, const coeff_t& first);

// The plain expression min + coeffs[k] * vars[k], terms in list order (the
// first in the head slot): the value of an integer-variable element.
ExprImpl encoded_int_expr(const energy_t& min, const coeff_t* coeffs, const vindex_t* vars, uint64_t count);

// The record of an integer-variable element; ends the process when e's tag
// names no record.
const VarIntRecord& varint_record_of(const ExprImpl& e);

namespace detail {
[[noreturn]] void bad_first_encoding_coeff();
}

template <class R, class F>
void for_each_encoding_coeff(const R& min, const R& max, const coeff_t& first, F&& f) {
  if (!(min < max)) return;
  if (!(first > 0)) detail::bad_first_encoding_coeff();
  for_each_range_step(min, max, first, f);
}

}  // namespace zelk
