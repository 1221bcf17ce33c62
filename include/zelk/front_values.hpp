// Value types of the header-inline front end: literals and terms that live
// entirely on the caller's side, and owning handles of core expressions,
// models and solutions, plus the records that carry search parameters and
// results. Every core call goes through the forwarding functions.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zelk/front_calls.hpp"
#include "zelk/front_scalar.hpp"

namespace zelk {

// ---------------------------------------------------------------- integers

#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS

// An abi_bigint record that owns its limbs; a default record is zero and can
// be passed as an out-parameter (the core frees old limbs before filling). A
// value of one limb is kept inline, so that small inputs need no allocation;
// such a record is only ever an input.
struct BigRecord {
  abi_bigint rec{0, 0, nullptr};

  BigRecord() = default;
  explicit BigRecord(const cpp_int& v) {
    if (v.is_zero()) return;
    const int sign = v.sign() < 0 ? -1 : 1;
    if (msb(abs(v)) < 64) {
      inline_limb_ = static_cast<uint64_t>(sign < 0 ? cpp_int(-v) : v);
      rec = {sign, 1, &inline_limb_};
      return;
    }
    const cpp_int m = abs(v);
    const uint32_t count = static_cast<uint32_t>(msb(m) / 64 + 1);
    auto* words = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * count));
    if (!words) throw std::bad_alloc();
    std::fill(words, words + count, 0);
    boost::multiprecision::export_bits(m, words, 64, false);
    rec = {sign, count, words};
  }
  BigRecord(BigRecord&& o) noexcept : rec(o.rec), inline_limb_(o.inline_limb_) {
    if (o.rec.limbs == &o.inline_limb_) rec.limbs = &inline_limb_;
    o.rec = {0, 0, nullptr};
  }
  BigRecord& operator=(BigRecord&& o) noexcept {
    if (this != &o) {
      this->~BigRecord();
      new (this) BigRecord(std::move(o));
    }
    return *this;
  }
  BigRecord(const BigRecord&) = delete;
  BigRecord& operator=(const BigRecord&) = delete;
  ~BigRecord() {
    if (rec.limbs != &inline_limb_) std::free(rec.limbs);
  }

  const abi_bigint* in() const { return &rec; }
  abi_bigint* out() { return &rec; }
  cpp_int value() const { return to_cpp_int(rec); }

  static cpp_int to_cpp_int(const abi_bigint& r) {
    cpp_int v;
    if (r.sign == 0 || r.limb_count == 0) return v;
    if (r.limb_count == 1) {
      v = r.limbs[0];
    } else {
      boost::multiprecision::import_bits(v, r.limbs, r.limbs + r.limb_count, 64, false);
    }
    return r.sign < 0 ? cpp_int(-v) : v;
  }

 private:
  uint64_t inline_limb_ = 0;
};

using CoeffRecord = BigRecord;
#endif

// A record as one entry of a coefficient array (coefficient width).
inline std::remove_cv_t<std::remove_pointer_t<zelk_coeff_array_in>> array_entry(const BigRecord& r) {
#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS
  return r.rec;
#elif ZELK_FLOAT_COEFFS
  return r.v;
#else
  return coeff_value_t(energy_value_t(r.v)).v;
#endif
}

// Reads a value that a core function writes into an out-record.
template <class Record = BigRecord, class F>
auto read_out(F&& call) {
  Record r;
  call(r.out());
  return r.value();
}
// ZELK_READ_INT(zelk_expr_constant, e): the value zelk::zelk_expr_constant(e, out) writes;
// ZELK_READ_COEFF reads a coefficient-width out-position.
#define ZELK_READ_INT(fn, ...) ::zelk::read_out([&](auto* out_) { ::zelk::fn(__VA_ARGS__, out_); })
#define ZELK_READ_COEFF(fn, ...) \
  ::zelk::read_out<::zelk::CoeffRecord>([&](auto* out_) { ::zelk::fn(__VA_ARGS__, out_); })

// ---------------------------------------------------------------- literals and terms

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr uint32_t kNegated = 0x80000000u;

struct Var {
  uint32_t word = 0;
  Var() = default;
  explicit Var(uint32_t w) : word(w) {}
};

// Literals of a term: two inline slots, then a malloc-allocated tail ended by
// kEmptySlot whose size is always an even number of slots.
struct VarArray {
  VarBase2 base{kEmptySlot, kEmptySlot};
  uint32_t* tail = nullptr;

  VarArray() = default;
  VarArray(const VarArray& o) : base(o.base) {
    if (!o.tail) return;
    const size_t slots = even_slots(tail_length(o.tail) + 1);
    tail = alloc(slots);
    std::memcpy(tail, o.tail, sizeof(uint32_t) * slots);
  }
  VarArray(VarArray&& o) noexcept : base(o.base), tail(o.tail) {
    o.base = {kEmptySlot, kEmptySlot};
    o.tail = nullptr;
  }
  VarArray& operator=(VarArray o) noexcept {
    std::swap(base, o.base);
    std::swap(tail, o.tail);
    return *this;
  }
  ~VarArray() { std::free(tail); }

  static size_t tail_length(const uint32_t* t) {
    size_t n = 0;
    while (t[n] != kEmptySlot) ++n;
    return n;
  }
  // Smallest even slot count holding `needed` slots.
  static size_t even_slots(size_t needed) { return (needed + 1) & ~size_t(1); }
  static uint32_t* alloc(size_t slots) {
    auto* p = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * slots));
    if (!p) throw std::bad_alloc();
    return p;
  }

  uint32_t degree() const {
    if (base.slot0 == kEmptySlot) return 0;
    if (base.slot1 == kEmptySlot) return 1;
    return 2 + (tail ? static_cast<uint32_t>(tail_length(tail)) : 0);
  }

  // A term of a fixed-capacity build holds at most ZELK_MAXDEG literals.
  void append(uint32_t lit) {
    if (ZELK_MAXDEG != 0 && degree() + 1 > ZELK_MAXDEG)
      throw std::runtime_error("VarArray: degree exceeds MAXDEG capacity (" + std::to_string(ZELK_MAXDEG) + ")");
    if (base.slot0 == kEmptySlot) {
      base.slot0 = lit;
    } else if (base.slot1 == kEmptySlot) {
      base.slot1 = lit;
    } else if (!tail) {
      tail = alloc(2);
      tail[0] = lit;
      tail[1] = kEmptySlot;
    } else {
      const size_t end = tail_length(tail);
      const size_t have = even_slots(end + 1);
      if (end + 2 > have) {
        auto* grown = static_cast<uint32_t*>(std::realloc(tail, sizeof(uint32_t) * even_slots(end + 2)));
        if (!grown) throw std::bad_alloc();
        tail = grown;
      }
      tail[end] = lit;
      tail[end + 1] = kEmptySlot;
    }
  }

  std::vector<uint32_t> flat() const {
    std::vector<uint32_t> out;
    if (base.slot0 == kEmptySlot) return out;
    out.push_back(base.slot0);
    if (base.slot1 == kEmptySlot) return out;
    out.push_back(base.slot1);
    if (tail)
      for (const uint32_t* p = tail; *p != kEmptySlot; ++p) out.push_back(*p);
    return out;
  }
};

struct Term {
  coeff_value_t coeff{};
  VarArray vars;

  Term() = default;
  explicit Term(const coeff_value_t& c) : coeff(c) {}

  uint32_t degree() const { return vars.degree(); }
  std::vector<uint32_t> vars_flat() const { return vars.flat(); }

  // A new core term handle; the caller releases it with zelk_term_destroy.
  TermImpl* to_impl() const {
    BigRecord c(coeff);
    return zelk::zelk_term_create_vararray(c.in(), vars.base, vars.tail);
  }
};

// ---------------------------------------------------------------- handles

// Owns one core handle; Destroy releases it, Clone copies it (null stays null).
template <class H, void (*Destroy)(H*), H* (*Clone)(const H*)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(H* h) : h_(h) {}
  Handle(const Handle& o) : h_(o.h_ ? Clone(o.h_) : nullptr) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Handle() {
    if (h_) Destroy(h_);
  }
  H* get() const { return h_; }
  H* release() { return std::exchange(h_, nullptr); }
  void reset(H* h) { Handle(h).swap_with(*this); }

 private:
  void swap_with(Handle& o) noexcept { std::swap(h_, o.h_); }
  H* h_ = nullptr;
};

namespace detail {
inline void expr_destroy(ExprImpl* e) { zelk::zelk_expr_destroy(e); }
inline ExprImpl* expr_clone(const ExprImpl* e) { return zelk::zelk_expr_clone(e); }
inline void model_destroy(ModelHandle* m) { zelk::zelk_model_destroy(m); }
inline ModelHandle* model_clone(const ModelHandle* m) { return zelk::zelk_model_clone(m); }
inline void sol_destroy(SolImpl* s) { zelk::zelk_sol_destroy(s); }
inline SolImpl* sol_clone(const SolImpl* s) { return zelk::zelk_sol_clone(s); }
}  // namespace detail

class Expr : public Handle<ExprImpl, detail::expr_destroy, detail::expr_clone> {
 public:
  using Base = Handle<ExprImpl, detail::expr_destroy, detail::expr_clone>;
  using Base::Base;
  Expr() : Base(zelk::zelk_expr_create()) {}
  explicit Expr(const scalar_t& k) : Base(create_int(k)) {}
  explicit Expr(const Term& t) : Base(create_term(t, 0)) {}
  static Expr adopt(ExprImpl* h) { return Expr(h); }

  static ExprImpl* create_int(const scalar_t& k) {
    BigRecord r(k);
    return zelk::zelk_expr_create_int(r.in());
  }
  static ExprImpl* create_term(const Term& t, const scalar_t& constant) {
    BigRecord c(t.coeff), k(constant);
    const auto lits = t.vars_flat();
    return zelk::zelk_expr_create_raw_term(c.in(), lits.data(), static_cast<uint32_t>(lits.size()), k.in());
  }

  Expr& operator+=(const Term& t) {
    BigRecord c(t.coeff);
    const auto lits = t.vars_flat();
    zelk::zelk_expr_iadd_raw_term(get(), c.in(), lits.data(), static_cast<uint32_t>(lits.size()));
    return *this;
  }
  Expr& operator-=(const Term& t) {
    BigRecord c(t.coeff);
    const auto lits = t.vars_flat();
    zelk::zelk_expr_isub_raw_term(get(), c.in(), lits.data(), static_cast<uint32_t>(lits.size()));
    return *this;
  }
  Expr& operator+=(const scalar_t& k) {
    BigRecord r(k);
    zelk::zelk_expr_iadd_int(get(), r.in());
    return *this;
  }
};

inline Expr operator+(const Term& t, const scalar_t& k) { return Expr::adopt(Expr::create_term(t, k)); }

inline Expr operator*(const Expr& e, Var v) {
  Expr tmp = Expr::adopt(zelk::zelk_expr_create_var(v.word));
  return Expr::adopt(zelk::zelk_expr_mul_expr(e.get(), tmp.get()));
}

class Model : public Handle<ModelHandle, detail::model_destroy, detail::model_clone> {
 public:
  using Base = Handle<ModelHandle, detail::model_destroy, detail::model_clone>;
  using Base::Base;
  uint32_t var_count() const { return zelk::zelk_model_var_count(get()); }

  // The model of e. An expression the core would end the process on (not in
  // binary normal form; in floating-point builds a value that is not finite
  // or does not fit the model's integers) is refused with the core's words.
  static Model compile(const Expr& e) {
    refuse_if(zelk::zelk_model_check(e.get()));
    return Model(zelk::zelk_model_create(e.get()));
  }
  static Model compile(const Expr& e, double scale) {
    refuse_if(zelk::zelk_model_check_scaled(e.get(), scale));
    return Model(zelk::zelk_model_create_scaled(e.get(), scale));
  }

 private:
  static void refuse_if(const char* problem) {
    if (problem) throw std::runtime_error(problem);
  }
};

class Sol : public Handle<SolImpl, detail::sol_destroy, detail::sol_clone> {
 public:
  using Base = Handle<SolImpl, detail::sol_destroy, detail::sol_clone>;
  using Base::Base;

  // A solution of a timer event: energy and time only, no assignment.
  bool no_bits = false;

  // The handle, or an exception for an empty solution.
  SolImpl* need() const {
    if (!get()) throw std::runtime_error("Sol: empty solution (no solution handle)");
    return get();
  }
  // The handle of a solution whose assignment is read.
  SolImpl* need_bits() const {
    SolImpl* s = need();
    if (no_bits) throw std::runtime_error("Sol: this solution of a timer event carries no assignment");
    return s;
  }

  result_t energy() const { return ZELK_READ_INT(zelk_sol_energy, need()); }

  std::string _str() const {
    SolImpl* s = need_bits();
    std::string out = scalar_text(energy());
    out += ":{";
    for (uint32_t i = 0; i < zelk::zelk_sol_var_count(s); ++i) {
      if (i) out += ",";
      const uint32_t v = zelk::zelk_sol_model_var(s, i);
      out += "{";
      out += zelk::zelk_var_str(v);
      out += ",";
      out += std::to_string(zelk::zelk_sol_get(s, v));
      out += "}";
    }
    out += "}";
    return out;
  }
};

// ---------------------------------------------------------------- parameters and results

// Key/value C strings ended by a (null, null) entry, so that the entries can be
// handed to the core as a parameter list unchanged.
class KeyValueVector {
 public:
  KeyValueVector() : entries_(static_cast<KeyValue*>(std::malloc(sizeof(KeyValue) * 4))), capacity_(4) {
    if (!entries_) throw std::bad_alloc();
    entries_[0] = {nullptr, nullptr};
  }
  KeyValueVector(KeyValueVector&& o) noexcept
      : entries_(std::exchange(o.entries_, nullptr)),
        count_(std::exchange(o.count_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  KeyValueVector(const KeyValueVector&) = delete;
  KeyValueVector& operator=(const KeyValueVector&) = delete;
  ~KeyValueVector() {
    if (!entries_) return;
    for (uint64_t i = 0; i < count_; ++i) {
      std::free(entries_[i].key);
      std::free(entries_[i].value);
    }
    std::free(entries_);
  }

  void set(const char* key, const char* value) {
    for (uint64_t i = 0; i < count_; ++i) {
      if (std::strcmp(entries_[i].key, key) == 0) {
        char* copy = dup(value);
        std::free(entries_[i].value);
        entries_[i].value = copy;
        return;
      }
    }
    if (count_ + 1 >= capacity_) {
      auto* grown = static_cast<KeyValue*>(std::realloc(entries_, sizeof(KeyValue) * capacity_ * 2));
      if (!grown) throw std::bad_alloc();
      entries_ = grown;
      capacity_ *= 2;
    }
    char* k = dup(key);
    char* v = strdup(value);
    if (!v) {
      std::free(k);
      throw std::bad_alloc();
    }
    entries_[count_] = {k, v};
    ++count_;
    entries_[count_] = {nullptr, nullptr};
  }

  uint64_t size() const { return count_; }
  uint64_t capacity() const { return capacity_; }
  const KeyValue& at(uint64_t i) const { return entries_[i]; }
  const ParamPair* pairs() const { return reinterpret_cast<const ParamPair*>(entries_); }

 private:
  static char* dup(const char* s) {
    char* d = strdup(s);
    if (!d) throw std::bad_alloc();
    return d;
  }
  KeyValue* entries_;
  uint64_t count_ = 0;
  uint64_t capacity_;
};

struct Params {
  KeyValueVector pairs;
  const uint64_t* hint = nullptr;  // borrowed from a live Sol
  uint32_t hint_var_count = 0;
};

class SolverSol : public Sol {
 public:
  explicit SolverSol(SolImpl* best) : Sol(best) {}
  SolverSol(SolverSol&&) = default;
  SolverSol(const SolverSol&) = delete;
  // Members go before the base: information, top-k, then the best solution.
  std::vector<Sol> sols;
  KeyValueVector info;
};

}  // namespace zelk
