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
  CompactCoeff(I v) {  // NOLINT: a coefficient is made from any integer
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
  CompactCoeff(const big_type& v) { set_big(v); }  // NOLINT
  CompactCoeff(big_type&& v) { set_big(std::move(v)); }  // NOLINT
  template <class Tag, class A1, class A2, class A3, class A4>
  CompactCoeff(const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& e)  // NOLINT
      : CompactCoeff(big_type(e)) {}

  CompactCoeff(const CompactCoeff& o) : word_(o.word_) {
    if (!o.is_inline()) word_ = heap_word(new big_type(o.heap()));
  }
  CompactCoeff(CompactCoeff&& o) noexcept : word_(o.word_) { o.word_ = 0; }
  CompactCoeff& operator=(const CompactCoeff& o) {
    if (this != &o) {
      if (o.is_inline()) {
        release();
        word_ = o.word_;
      } else if (!is_inline()) {
        heap_mut() = o.heap();
      } else {
        word_ = heap_word(new big_type(o.heap()));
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
  friend CompactCoeff operator+(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return from_int64(a.inline_value() + b.inline_value());
    return CompactCoeff(big_type(a.value() + b.value()));
  }
  friend CompactCoeff operator-(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return from_int64(a.inline_value() - b.inline_value());
    return CompactCoeff(big_type(a.value() - b.value()));
  }
  friend CompactCoeff operator*(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) {
      int64_t p;
      if (!__builtin_mul_overflow(a.inline_value(), b.inline_value(), &p)) return from_int64(p);
    }
    return CompactCoeff(big_type(a.value() * b.value()));
  }
  // Truncating division and its remainder, as cpp_int divides; the divisor
  // must not be 0.
  friend CompactCoeff operator/(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return from_int64(a.inline_value() / b.inline_value());
    return CompactCoeff(big_type(a.value() / b.value()));
  }
  friend CompactCoeff operator%(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return from_int64(a.inline_value() % b.inline_value());
    return CompactCoeff(big_type(a.value() % b.value()));
  }
  CompactCoeff operator-() const {
    if (is_inline()) return from_int64(-inline_value());
    return CompactCoeff(big_type(-heap()));
  }
  CompactCoeff operator+() const { return *this; }
  CompactCoeff& operator+=(const CompactCoeff& b) {
    if (is_inline() && b.is_inline()) {
      set_int64(inline_value() + b.inline_value());
    } else {
      *this = CompactCoeff(big_type(value() + b.value()));
    }
    return *this;
  }
  CompactCoeff& operator-=(const CompactCoeff& b) {
    if (is_inline() && b.is_inline()) {
      set_int64(inline_value() - b.inline_value());
    } else {
      *this = CompactCoeff(big_type(value() - b.value()));
    }
    return *this;
  }
  CompactCoeff& operator*=(const CompactCoeff& b) { return *this = *this * b; }
  CompactCoeff& operator/=(const CompactCoeff& b) { return *this = *this / b; }
  CompactCoeff& operator%=(const CompactCoeff& b) { return *this = *this % b; }
  CompactCoeff& operator<<=(unsigned s) { return *this = CompactCoeff(big_type(value() << s)); }
  CompactCoeff& operator>>=(unsigned s) { return *this = CompactCoeff(big_type(value() >> s)); }

  // ---- comparisons ----------------------------------------------------------
  friend bool operator==(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() || b.is_inline()) return a.word_ == b.word_;
    return a.heap() == b.heap();
  }
  friend std::strong_ordering operator<=>(const CompactCoeff& a, const CompactCoeff& b) {
    if (a.is_inline() && b.is_inline()) return a.inline_value() <=> b.inline_value();
    const int c = a.value().compare(b.value());
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && (sizeof(I) < sizeof(int64_t) || (std::is_signed_v<I> && sizeof(I) == sizeof(int64_t))), int> = 0>
  friend bool operator==(const CompactCoeff& a, I b) {
    return a.is_inline() ? a.inline_value() == static_cast<int64_t>(b) : a.heap() == b;
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && (sizeof(I) < sizeof(int64_t) || (std::is_signed_v<I> && sizeof(I) == sizeof(int64_t))), int> = 0>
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
  friend bool operator==(const CompactCoeff& a, const boost::multiprecision::detail::expression<Tag, A1, A2, A3, A4>& b) {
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
  static uint64_t heap_word(big_type* p) noexcept { return reinterpret_cast<uint64_t>(p) | 1u; }
  big_type& heap_mut() noexcept { return *reinterpret_cast<big_type*>(word_ & ~uint64_t(1)); }
  void release() noexcept {
    if (!is_inline()) delete &heap_mut();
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
