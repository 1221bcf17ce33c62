// The coefficient of a term as the term stores it.
//
// Fixed-width and floating-point builds store coeff_t itself. The
// arbitrary-precision build stores a CompactCoeff: one 64-bit word that holds
// a value of at most 63 bits inline and any larger value as a pointer to a
// heap cpp_int. Almost every coefficient of a model is small, so a term costs
// 8 bytes of coefficient instead of the 32 of a cpp_int, small coefficients
// are multiplied and added in machine words, and the value, never the form,
// is what every operation sees: a value that fits inline is always stored
// inline, so two equal values have equal forms.
#pragma once
#include <cstdint>
#include <compare>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "boundary.hpp"
#include "numeric.hpp"

namespace zelk {

#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS

class CompactCoeff {
 public:
  using big_type = boost::multiprecision::cpp_int;
  // Inline values: bit 0 clear, the value in bits 1-63. Heap values: bit 0
  // set, the rest the address of a cpp_int outside the inline range.
  static constexpr int64_t kInlineMax = (int64_t(1) << 62) - 1;
  static constexpr int64_t kInlineMin = -(int64_t(1) << 62);

  CompactCoeff() noexcept = default;
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  CompactCoeff(I v) {  // implicit, as for any integer type
    if constexpr (std::is_signed_v<I> && sizeof(I) <= sizeof(int64_t)) {
      set_int64(static_cast<int64_t>(v));
    } else if constexpr (sizeof(I) < sizeof(int64_t)) {
      set_int64(static_cast<int64_t>(v));
    } else if constexpr (!std::is_signed_v<I> && sizeof(I) == sizeof(int64_t)) {
      if (v <= static_cast<I>(kInlineMax)) {
        word_ = static_cast<uint64_t>(v) << 1;
      } else {
        set_heap(big_type(v));
      }
    } else {
      set_big(big_type(v));
    }
  }
  CompactCoeff(const big_type& v) { set_big(v); }
  CompactCoeff(big_type&& v) { set_big(std::move(v)); }
  template <class Tag, class A1, class A2, class A3, class A4>
  CompactCoeff(const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& e)
      : CompactCoeff(big_type(e)) {}

  CompactCoeff(const CompactCoeff& o) : word_(o.is_inline() ? o.word_ : copy_heap(o)) {}
  CompactCoeff(CompactCoeff&& o) noexcept : word_(o.word_) { o.word_ = 0; }
  CompactCoeff& operator=(const CompactCoeff& o) {
    if (this != &o) {
      if (o.is_inline()) {
        release();
        word_ = o.word_;
      } else if (!is_inline()) {
        heap_mut() = o.heap();
      } else {
        word_ = copy_heap(o);
      }
    }
    return *this;
  }
  CompactCoeff& operator=(CompactCoeff&& o) noexcept {
    if (this != &o) {
      release();
      word_ = o.word_;
      o.word_ = 0;
    }
    return *this;
  }
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
  CompactCoeff& operator=(I v) {
    return *this = CompactCoeff(v);
  }
  CompactCoeff& operator=(const big_type& v) { return *this = CompactCoeff(v); }
  CompactCoeff& operator=(big_type&& v) { return *this = CompactCoeff(std::move(v)); }
  template <class Tag, class A1, class A2, class A3, class A4>
  CompactCoeff& operator=(const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& e) {
    return *this = CompactCoeff(big_type(e));
  }
  ~CompactCoeff() { release(); }

  // ---- the two forms ------------------------------------------------------
  bool is_inline() const noexcept { return (word_ & 1u) == 0; }
  int64_t inline_value() const noexcept { return static_cast<int64_t>(word_) >> 1; }
  const big_type& heap() const noexcept { return *reinterpret_cast<const big_type*>(word_ & ~uint64_t(1)); }
  static bool fits_inline(int64_t v) noexcept { return v >= kInlineMin && v <= kInlineMax; }
  // The value when it fits 64 bits (every inline value does).
  bool to_int64(int64_t& out) const noexcept {
    if (is_inline()) {
      out = inline_value();
      return true;
    }
    return false;  // heap values lie outside the inline range
  }

  big_type value() const { return is_inline() ? big_type(inline_value()) : heap(); }
  explicit operator big_type() const { return value(); }
  bool is_zero() const noexcept { return word_ == 0; }
  int sign() const noexcept {
    if (is_inline()) return inline_value() < 0 ? -1 : (word_ != 0 ? 1 : 0);
    return heap().sign();
  }
  std::string str() const { return is_inline() ? std::to_string(inline_value()) : heap().str(); }

  // ---- arithmetic -----------------------------------------------------------
  // Inline operands are computed in machine words; anything else, and any
  // inline result that leaves 63 bits, goes through cpp_int out of line.
  friend CompactCoeff operator+(const CompactCoeff& a, const CompactCoeff& b) {
    int64_t r;
    if (a.is_inline() && b.is_inline() && inline_result(a.inline_value() + b.inline_value(), r)) return raw(r);
    return slow(Op::add, a, b);
  }
  friend CompactCoeff operator-(const CompactCoeff& a, const CompactCoeff& b) {
    int64_t r;
    if (a.is_inline() && b.is_inline() && inline_result(a.inline_value() - b.inline_value(), r)) return raw(r);
    return slow(Op::sub, a, b);
  }
  friend CompactCoeff operator*(const CompactCoeff& a, const CompactCoeff& b) {
    int64_t p;
    if (a.is_inline() && b.is_inline() && !__builtin_mul_overflow(a.inline_value(), b.inline_value(), &p) &&
        inline_result(p, p)) {
      return raw(p);
    }
    return slow(Op::mul, a, b);
  }
  // Truncating division and its remainder, as cpp_int divides; the divisor
  // must not be 0. Inline quotients never leave the range but one: kInlineMin
  // divided by -1.
  friend CompactCoeff operator/(const CompactCoeff& a, const CompactCoeff& b) {
    int64_t r;
    if (a.is_inline() && b.is_inline() && inline_result(a.inline_value() / b.inline_value(), r)) return raw(r);
    return slow(Op::div, a, b);
  }
  friend CompactCoeff operator%(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return raw(a.inline_value() % b.inline_value());
    return slow(Op::mod, a, b);
  }
  CompactCoeff operator-() const {
    int64_t r;
    if (is_inline() && inline_result(-inline_value(), r)) return raw(r);
    return slow(Op::sub, CompactCoeff(), *this);
  }
  CompactCoeff operator+() const { return *this; }
  CompactCoeff& operator+=(const CompactCoeff& b) {
    int64_t r;
    if (is_inline() && b.is_inline() && inline_result(inline_value() + b.inline_value(), r)) {
      word_ = static_cast<uint64_t>(r) << 1;
      return *this;
    }
    return *this = slow(Op::add, *this, b);
  }
  CompactCoeff& operator-=(const CompactCoeff& b) {
    int64_t r;
    if (is_inline() && b.is_inline() && inline_result(inline_value() - b.inline_value(), r)) {
      word_ = static_cast<uint64_t>(r) << 1;
      return *this;
    }
    return *this = slow(Op::sub, *this, b);
  }
  CompactCoeff& operator*=(const CompactCoeff& b) { return *this = *this * b; }
  CompactCoeff& operator/=(const CompactCoeff& b) { return *this = *this / b; }
  CompactCoeff& operator%=(const CompactCoeff& b) { return *this = *this % b; }
  CompactCoeff& operator<<=(unsigned s) { return *this = CompactCoeff(big_type(value() << s)); }
  CompactCoeff& operator>>=(unsigned s) { return *this = CompactCoeff(big_type(value() >> s)); }

  // ---- comparisons ----------------------------------------------------------
  friend bool operator==(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() || b.is_inline()) return a.word_ == b.word_;
    return compare_slow(a, b) == 0;
  }
  friend std::strong_ordering operator<=>(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return a.inline_value() <=> b.inline_value();
    const int c = compare_slow(a, b);
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }
  // Built-in integers that convert to int64_t without loss compare in place.
  template <class I>
  static constexpr bool kInt64Exact =
      std::is_integral_v<I> && (sizeof(I) < sizeof(int64_t) || (std::is_signed_v<I> && sizeof(I) == sizeof(int64_t)));
  template <class I, std::enable_if_t<kInt64Exact<I>, int> = 0>
  friend bool operator==(const CompactCoeff& a, I b) {
    return a.is_inline() ? a.inline_value() == static_cast<int64_t>(b) : a.heap() == b;
  }
  template <class I, std::enable_if_t<kInt64Exact<I>, int> = 0>
  friend std::strong_ordering operator<=>(const CompactCoeff& a, I b) {
    if (a.is_inline()) return a.inline_value() <=> static_cast<int64_t>(b);
    const int c = a.heap().compare(b);
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }
  // Mixed operands (cpp_int values and expressions, built-in integers): exact
  // matches that compute on the compact form, so that no operand needs a
  // conversion to choose among them.
  friend bool operator==(const CompactCoeff& a, const big_type& b) { return a == CompactCoeff(b); }
  friend std::strong_ordering operator<=>(const CompactCoeff& a, const big_type& b) { return a <=> CompactCoeff(b); }
  template <class Tag, class A1, class A2, class A3, class A4>
  friend bool operator==(const CompactCoeff& a,
                         const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& b) {
    return a == CompactCoeff(b);
  }
  template <class Tag, class A1, class A2, class A3, class A4>
  friend std::strong_ordering operator<=>(const CompactCoeff& a,
                                          const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& b) {
    return a <=> CompactCoeff(b);
  }
#define ZELK_COMPACT_MIXED(op)                                                                                   \
  friend CompactCoeff operator op(const CompactCoeff& a, const big_type& b) { return a op CompactCoeff(b); }   \
  friend CompactCoeff operator op(const big_type& a, const CompactCoeff& b) { return CompactCoeff(a) op b; }   \
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>                                          \
  friend CompactCoeff operator op(const CompactCoeff& a, I b) {                                                 \
    return a op CompactCoeff(b);                                                                                \
  }                                                                                                             \
  template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>                                          \
  friend CompactCoeff operator op(I a, const CompactCoeff& b) {                                                 \
    return CompactCoeff(a) op b;                                                                                \
  }                                                                                                             \
  template <class Tag, class A1, class A2, class A3, class A4>                                                  \
  friend CompactCoeff operator op(const CompactCoeff& a,                                                        \
                                  const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& b) {    \
    return a op CompactCoeff(b);                                                                                \
  }                                                                                                             \
  template <class Tag, class A1, class A2, class A3, class A4>                                                  \
  friend CompactCoeff operator op(const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& a,      \
                                  const CompactCoeff& b) {                                                      \
    return CompactCoeff(a) op b;                                                                                \
  }
  ZELK_COMPACT_MIXED(+)
  ZELK_COMPACT_MIXED(-)
  ZELK_COMPACT_MIXED(*)
  ZELK_COMPACT_MIXED(/)
  ZELK_COMPACT_MIXED(%)
#undef ZELK_COMPACT_MIXED

  // The canonical form of a value that fits 64 bits.
  static CompactCoeff from_int64(int64_t v) {
    CompactCoeff c;
    c.set_int64(v);
    return c;
  }

 private:
  enum class Op { add, sub, mul, div, mod };
  // a op b through cpp_int, in canonical form.
  [[gnu::noinline]] static CompactCoeff slow(Op op, const CompactCoeff& a, const CompactCoeff& b);
  [[gnu::noinline]] static int compare_slow(const CompactCoeff& a, const CompactCoeff& b);
  [[gnu::noinline]] static uint64_t copy_heap(const CompactCoeff& o);
  [[gnu::noinline]] void release_heap() noexcept;
  // r = v when v lies in the inline range.
  static bool inline_result(int64_t v, int64_t& r) noexcept {
    r = v;
    return fits_inline(v);
  }
  // The inline form of a value in the inline range.
  static CompactCoeff raw(int64_t v) noexcept {
    CompactCoeff c;
    c.word_ = static_cast<uint64_t>(v) << 1;
    return c;
  }
  static uint64_t heap_word(big_type* p) noexcept { return reinterpret_cast<uint64_t>(p) | 1u; }
  big_type& heap_mut() noexcept { return *reinterpret_cast<big_type*>(word_ & ~uint64_t(1)); }
  void release() noexcept {
    if (!is_inline()) release_heap();
    word_ = 0;
  }
  // Stores a value known to lie outside the inline range.
  void set_heap(big_type&& v) {
    big_type* p = new big_type(std::move(v));
    release();
    word_ = heap_word(p);
  }
  void set_int64(int64_t v) {
    if (fits_inline(v)) {
      release();
      word_ = static_cast<uint64_t>(v) << 1;
    } else {
      set_heap(big_type(v));
    }
  }
  template <class B>
  void set_big(B&& v) {
    // One limb within the inline range is stored inline.
    const auto& backend = v.backend();
    if (backend.size() == 1 && backend.limbs()[0] <= static_cast<uint64_t>(kInlineMax)) {
      const int64_t m = static_cast<int64_t>(backend.limbs()[0]);
      release();
      word_ = static_cast<uint64_t>(v.sign() < 0 ? -m : m) << 1;
      return;
    }
    if (v.sign() < 0 && backend.size() == 1 && backend.limbs()[0] == uint64_t(1) << 62) {
      release();
      word_ = static_cast<uint64_t>(kInlineMin) << 1;
      return;
    }
    set_heap(big_type(std::forward<B>(v)));
  }

  uint64_t word_ = 0;
};

static_assert(sizeof(CompactCoeff) == 8, "a compact coefficient is one word");

inline std::ostream& operator<<(std::ostream& os, const CompactCoeff& c) {
  if (c.is_inline()) return os << c.inline_value();
  return os << c.heap();
}

inline void append_decimal(std::string& out, const CompactCoeff& c) {
  if (c.is_inline()) {
    append_decimal(out, static_cast<__int128>(c.inline_value()));
  } else {
    append_decimal(out, c.heap());
  }
}

using term_coeff_t = CompactCoeff;

// Term coefficients at the C functions: a record of one limb in the inline
// range is read, and an inline coefficient written, without a cpp_int in
// between.
CompactCoeff term_coeff_from_record(const abi_bigint* r);
void store_abi_bigint(abi_bigint* out, const CompactCoeff& c);
inline CompactCoeff term_coeff_from_c(zelk_int_in v) { return term_coeff_from_record(v); }
inline CompactCoeff term_coeff_from_c_at(zelk_coeff_array_in a, uint64_t j) { return term_coeff_from_record(a + j); }
inline void store_c(zelk_int_out out, const CompactCoeff& c) { store_abi_bigint(out, c); }

// e += c without a temporary for an inline c.
inline void add_to(energy_t& e, const CompactCoeff& c) {
  if (c.is_inline()) {
    e += c.inline_value();
  } else {
    e += c.heap();
  }
}
inline void subtract_from(energy_t& e, const CompactCoeff& c) {
  if (c.is_inline()) {
    e -= c.inline_value();
  } else {
    e -= c.heap();
  }
}
#else
using term_coeff_t = coeff_t;

inline term_coeff_t term_coeff_from_c(zelk_int_in v) { return coeff_from_c(v); }
inline term_coeff_t term_coeff_from_c_at(zelk_coeff_array_in a, uint64_t j) { return coeff_from_c_at(a, j); }

inline void add_to(energy_t& e, const coeff_t& c) { e += energy_t(c); }
inline void subtract_from(energy_t& e, const coeff_t& c) { e -= energy_t(c); }
#endif

// acc += c, or acc -= c when negate is set, for an accumulator of the term
// coefficient type or of the energy type.
template <class Acc>
void accumulate(Acc& acc, const term_coeff_t& c, bool negate) {
  if constexpr (std::is_same_v<Acc, term_coeff_t>) {
    if (negate) {
      acc -= c;
    } else {
      acc += c;
    }
  } else {
    static_assert(std::is_same_v<Acc, energy_t>);
    if (negate) {
      subtract_from(acc, c);
    } else {
      add_to(acc, c);
    }
  }
}

}  // namespace zelk
