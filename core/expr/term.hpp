// A term: a coefficient times a product of literals.
#pragma once
#include <utility>

#include "numeric.hpp"
#include "term_coeff.hpp"
#include "var_array.hpp"

namespace zelk {

// Every build's term relocates with its bytes: its coefficient is a value or a
// tagged word, and its literal list's only pointer is to a tail of its own.
// Term arrays are therefore grown with realloc.
struct TermImpl {
  term_coeff_t coeff{};
  VarArray vars;

  TermImpl() noexcept = default;
  explicit TermImpl(term_coeff_t c) : coeff(std::move(c)) {}
  TermImpl(term_coeff_t c, VarArray v) : coeff(std::move(c)), vars(std::move(v)) {}
  // Product term: coefficient product, a's literals followed by b's.
  TermImpl(const TermImpl& a, const TermImpl& b) : coeff(a.coeff * b.coeff), vars(a.vars) {
    vars.append(b.vars);
  }
  // Scaled copy: coefficient t.coeff * k, a copy of t's literals.
  TermImpl(const TermImpl& t, const term_coeff_t& k) : coeff(t.coeff * k), vars(t.vars) {}
#if ZELK_MAXDEG > 0
  // A fixed list owns nothing: terms copy and move as flat values.
  TermImpl(const TermImpl&) = default;
  TermImpl(TermImpl&&) noexcept = default;
  TermImpl& operator=(const TermImpl&) = default;
  TermImpl& operator=(TermImpl&&) noexcept = default;
#else
  TermImpl(const TermImpl&) = default;
  TermImpl(TermImpl&& other) noexcept : coeff(std::move(other.coeff)), vars(std::move(other.vars)) {
    other.vars.slot[0] = other.vars.slot[1] = kNoVar;
  }
  TermImpl& operator=(const TermImpl&) = default;
  TermImpl& operator=(TermImpl&& other) noexcept {
    if (this == &other) return *this;
    coeff = std::move(other.coeff);
    vars = std::move(other.vars);
    other.vars.slot[0] = other.vars.slot[1] = kNoVar;
    return *this;
  }
#endif

  uint32_t degree() const noexcept { return vars.degree(); }
};

}  // namespace zelk
