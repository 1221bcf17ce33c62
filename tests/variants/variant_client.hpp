// The C functions of whichever core build a test executable is compiled
// for: integers go in and come out in that build's boundary form (abi_bigint
// records, plain integers of the energy width, flat 128-bit words or doubles)
// and are read back here as one wide value.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "zelk/array_api.h"
#include "zelk/core_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/varint_api.h"

namespace variant_test {

inline constexpr uint32_t kEnd = 0xFFFFFFFFu;
inline constexpr bool kArbitrary = ZELK_ENERGY_BITS == 0;
inline constexpr bool kFloat = ZELK_FLOAT_COEFFS != 0;
inline constexpr bool kFixedWidth = !kArbitrary && !kFloat;
inline constexpr int kCoeffBits = ZELK_COEFF_BITS;
inline constexpr int kEnergyBits = ZELK_ENERGY_BITS;
inline constexpr uint32_t kCapacity = ZELK_MAXDEG;

// A wide value: exact for the values these tests use.
#if ZELK_FLOAT_COEFFS
using Wide = double;
#else
using Wide = __int128;
#endif

// The value v as stored at the energy width (wrapped in fixed-width builds).
inline Wide at_energy_width(__int128 v) {
  if constexpr (kFixedWidth && kEnergyBits < 128) {
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << kEnergyBits) - 1;
    unsigned __int128 u = static_cast<unsigned __int128>(v) & mask;
    if (u >> (kEnergyBits - 1)) u |= ~mask;  // sign extension
    return static_cast<Wide>(static_cast<__int128>(u));
  }
  return static_cast<Wide>(v);
}
// The value v as stored at the coefficient width, read back sign-extended.
inline Wide at_coeff_width(__int128 v) {
  if constexpr (kFixedWidth && kCoeffBits < 128) {
    const unsigned __int128 mask = (static_cast<unsigned __int128>(1) << kCoeffBits) - 1;
    unsigned __int128 u = static_cast<unsigned __int128>(v) & mask;
    if (u >> (kCoeffBits - 1)) u |= ~mask;
    return static_cast<Wide>(static_cast<__int128>(u));
  }
  return static_cast<Wide>(v);
}

#if ZELK_ENERGY_BITS == 0
inline Wide value_of_record(const zelk::abi_bigint& r) {
  unsigned __int128 m = 0;
  for (uint32_t i = r.limb_count; i-- > 0;) m = (m << 64) | r.limbs[i];
  const __int128 s = static_cast<__int128>(m);
  return r.sign < 0 ? -s : (r.sign == 0 ? 0 : s);
}
#endif

// An integer argument; pass In(v) where the C function takes one.
class In {
 public:
  explicit In(__int128 v) : v_(v) {
#if ZELK_ENERGY_BITS == 0
    const bool negative = v < 0;
    unsigned __int128 m = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    limbs_[0] = static_cast<uint64_t>(m);
    limbs_[1] = static_cast<uint64_t>(m >> 64);
    record_ = {v == 0 ? 0 : (negative ? -1 : 1), v == 0 ? 0u : (limbs_[1] ? 2u : 1u), limbs_};
#endif
  }
  In(const In&) = delete;
  In& operator=(const In&) = delete;
  operator zelk_int_in() const {
#if ZELK_ENERGY_BITS == 0
    return &record_;
#elif ZELK_FLOAT_COEFFS
    return static_cast<double>(v_);
#elif ZELK_ENERGY_BITS == 128
    const unsigned __int128 u = static_cast<unsigned __int128>(v_);
    return zelk::flat_int128_t{static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)};
#else
    return static_cast<zelk_int_in>(v_);
#endif
  }

 private:
  __int128 v_;
#if ZELK_ENERGY_BITS == 0
  uint64_t limbs_[2];
  zelk::abi_bigint record_;
#endif
};

// An integer out-parameter; its value() is read after the call.
class Out {
 public:
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
#if ZELK_ENERGY_BITS == 0
  ~Out() { std::free(record_.limbs); }
  operator zelk_int_out() { return &record_; }
  Wide value() const { return value_of_record(record_); }

 private:
  zelk::abi_bigint record_{0, 0, nullptr};
#else
  operator zelk_int_out() { return reinterpret_cast<zelk_int_out>(bytes_); }
  Wide value() const {
#if ZELK_FLOAT_COEFFS
    double d;
    std::memcpy(&d, bytes_, sizeof d);
    return d;
#else
    using T = std::remove_pointer_t<zelk_int_out>;
    T v;
    std::memcpy(&v, bytes_, sizeof v);
    return static_cast<Wide>(v);
#endif
  }

 private:
  alignas(16) unsigned char bytes_[16] = {};
#endif
};

// One coefficient-width out-slot (coefficient read-outs of models and
// integer variables).
class CoeffOut {
 public:
  CoeffOut() = default;
  CoeffOut(const CoeffOut&) = delete;
#if ZELK_ENERGY_BITS == 0
  ~CoeffOut() { std::free(slot_.limbs); }
  operator zelk_coeff_array_out() { return &slot_; }
  Wide value() const { return value_of_record(slot_); }

 private:
  zelk::abi_bigint slot_{0, 0, nullptr};
#else
  operator zelk_coeff_array_out() { return &slot_; }
  Wide value() const { return static_cast<Wide>(slot_); }

 private:
  std::remove_pointer_t<zelk_coeff_array_out> slot_{};
#endif
};

// The data of a coefficient array of the C functions (int-array elements):
// records, plain integers of the coefficient width (low bits) or doubles.
class CoeffData {
 public:
  CoeffData(std::initializer_list<__int128> values) {
    for (__int128 v : values) {
#if ZELK_ENERGY_BITS == 0
      ins_.emplace_back(v);
      data_.push_back(*static_cast<zelk_int_in>(ins_.back()));
#else
      data_.push_back(static_cast<Elem>(v));
#endif
    }
  }
  CoeffData(const CoeffData&) = delete;
  CoeffData& operator=(const CoeffData&) = delete;
  zelk_coeff_array_in data() const { return data_.data(); }

 private:
  using Elem = std::remove_const_t<std::remove_pointer_t<zelk_coeff_array_in>>;
#if ZELK_ENERGY_BITS == 0
  std::deque<In> ins_;  // owns the limbs the records point to
#endif
  std::vector<Elem> data_;
};

struct ExprDeleter {
  void operator()(zelk::ExprImpl* e) const { zelk_expr_destroy(e); }
};
struct TermDeleter {
  void operator()(zelk::TermImpl* t) const { zelk_term_destroy(t); }
};
struct ModelDeleter {
  void operator()(zelk::ModelHandle* m) const { zelk_model_destroy(m); }
};
struct SolDeleter {
  void operator()(zelk::SolImpl* s) const { zelk_sol_destroy(s); }
};
struct ArrayDeleter {
  void operator()(zelk::ArrayVar* a) const { zelk_array_var_destroy(a); }
  void operator()(zelk::ArrayInt* a) const { zelk_array_int_destroy(a); }
  void operator()(zelk::ArrayTerm* a) const { zelk_array_term_destroy(a); }
  void operator()(zelk::ArrayExpr* a) const { zelk_array_expr_destroy(a); }
};
template <class A>
using ArrayPtr = std::unique_ptr<A, ArrayDeleter>;
using ExprPtr = std::unique_ptr<zelk::ExprImpl, ExprDeleter>;
using TermPtr = std::unique_ptr<zelk::TermImpl, TermDeleter>;
using ModelPtr = std::unique_ptr<zelk::ModelHandle, ModelDeleter>;
using SolPtr = std::unique_ptr<zelk::SolImpl, SolDeleter>;

inline Wide constant_of(const zelk::ExprImpl* e) {
  Out out;
  zelk_expr_constant(e, out);
  return out.value();
}
inline Wide coeff_at(const zelk::ExprImpl* e, uint64_t i) {
  Out out;
  zelk_term_coeff(zelk_expr_term_at(e, i), out);
  return out.value();
}
inline Wide term_coeff(const zelk::TermImpl* t) {
  Out out;
  zelk_term_coeff(t, out);
  return out.value();
}

// A term c * x_0 * ... built literal by literal from the C functions.
inline TermPtr term_of(__int128 c, std::initializer_list<uint32_t> literals) {
  TermPtr t(zelk_term_create(In(c)));
  for (uint32_t x : literals) zelk_term_mul_var(t.get(), x);
  return t;
}

// One-dimensional arrays of the four kinds from their elements.
inline ArrayPtr<zelk::ArrayVar> var_array(const std::vector<uint32_t>& v) {
  const uint64_t shape[1] = {v.size()};
  return ArrayPtr<zelk::ArrayVar>(zelk_array_var_create_data(v.data(), shape, 1));
}
inline ArrayPtr<zelk::ArrayInt> int_array(const CoeffData& data, uint64_t n) {
  const uint64_t shape[1] = {n};
  return ArrayPtr<zelk::ArrayInt>(zelk_array_int_create_data(data.data(), shape, 1));
}
inline ArrayPtr<zelk::ArrayTerm> term_array(const std::vector<const zelk::TermImpl*>& v) {
  const uint64_t shape[1] = {v.size()};
  return ArrayPtr<zelk::ArrayTerm>(zelk_array_term_create_data(v.data(), shape, 1));
}
inline ArrayPtr<zelk::ArrayExpr> expr_array(const std::vector<const zelk::ExprImpl*>& v) {
  const uint64_t shape[1] = {v.size()};
  return ArrayPtr<zelk::ArrayExpr>(zelk_array_expr_create_data(v.data(), shape, 1));
}
// A copy of element i of an expression array (the penalty of a penalty
// element, as a plain expression).
inline ExprPtr element_of(const zelk::ArrayExpr* a, uint64_t i) { return ExprPtr(zelk_array_expr_get(a, i)); }

}  // namespace variant_test
