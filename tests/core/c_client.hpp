// Helpers for tests that use the core library as a client of its C functions
// does: integer records built by hand, out-records freed by the receiver, and
// handles released by their destroy functions.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include "zelk/core_api.h"

namespace zelk_test {

inline constexpr uint32_t kNeg = 0x80000000u;
inline constexpr uint32_t kEnd = 0xFFFFFFFFu;

// Argument record of a small integer. The limb lives inside the object, so it
// is neither copied nor moved; pass CInt(v) where a coefficient is expected.
class CInt {
 public:
  explicit CInt(long long v)
      : magnitude_(v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)),
        record_{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, v != 0 ? &magnitude_ : nullptr} {}
  CInt(const CInt&) = delete;
  CInt& operator=(const CInt&) = delete;
  operator const zelk::abi_bigint*() const { return &record_; }

 private:
  uint64_t magnitude_;
  zelk::abi_bigint record_;
};

// Out-record owned by the receiver: its limbs are freed on destruction.
class OutInt {
 public:
  OutInt() = default;
  OutInt(const OutInt&) = delete;
  OutInt& operator=(const OutInt&) = delete;
  ~OutInt() { std::free(record_.limbs); }
  operator zelk::abi_bigint*() { return &record_; }
  const zelk::abi_bigint& record() const { return record_; }
  // The value of a record of at most one limb.
  long long value() const {
    if (record_.sign == 0 || record_.limb_count == 0) return 0;
    const uint64_t m = record_.limbs[0];
    return static_cast<long long>(record_.sign < 0 ? 0ull - m : m);
  }

 private:
  zelk::abi_bigint record_{0, 0, nullptr};
};

struct TermDeleter {
  void operator()(zelk::TermImpl* t) const { zelk_term_destroy(t); }
};
struct ExprDeleter {
  void operator()(zelk::ExprImpl* e) const { zelk_expr_destroy(e); }
};
using TermPtr = std::unique_ptr<zelk::TermImpl, TermDeleter>;
using ExprPtr = std::unique_ptr<zelk::ExprImpl, ExprDeleter>;

// c times the literals, in order.
inline TermPtr make_term(long long c, std::initializer_list<uint32_t> literals = {}) {
  TermPtr t(zelk_term_create(CInt(c)));
  for (uint32_t x : literals) zelk_term_mul_var(t.get(), x);
  return t;
}

inline std::vector<uint32_t> literals_of(const zelk::TermImpl* t) {
  std::vector<uint32_t> out;
  const uint32_t d = zelk_term_degree(t);
  for (uint32_t i = 0; i < d; ++i) out.push_back(zelk_term_var_at(t, i));
  return out;
}

inline long long coeff_of(const zelk::TermImpl* t) {
  OutInt c;
  zelk_term_coeff(t, c);
  return c.value();
}

inline long long constant_of(const zelk::ExprImpl* e) {
  OutInt c;
  zelk_expr_constant(e, c);
  return c.value();
}

// A malloc-allocated raw tail of exactly literals + end mark slots, as a caller
// may hand it over (odd-sized when the literal count is even).
inline uint32_t* exact_tail(const std::vector<uint32_t>& literals) {
  auto* tail = static_cast<uint32_t*>(std::malloc((literals.size() + 1) * sizeof(uint32_t)));
  for (size_t i = 0; i < literals.size(); ++i) tail[i] = literals[i];
  tail[literals.size()] = kEnd;
  return tail;
}

}  // namespace zelk_test
