// Helpers for tests of simplification, models and evaluation: random
// polynomials over a few registered variables and brute-force values.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "expr.hpp"
#include "var_registry.hpp"

namespace zelk::testing {

// n fresh registry variables, consecutive ids.
inline std::vector<vindex_t> fresh_vars(uint32_t n) {
  std::vector<vindex_t> ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(VarRegistry::instance().add_var("v"));
  return ids;
}

inline TermImpl make_term(long c, std::initializer_list<vindex_t> literals) {
  TermImpl t{coeff_t(c)};
  for (vindex_t l : literals) t.vars.add(l);
  return t;
}

inline ExprImpl make_expr(long constant, std::initializer_list<TermImpl> terms) {
  ExprImpl e;
  e.constant = constant;
  for (const TermImpl& t : terms) e.iadd_term(t);
  return e;
}

// Random expression: terms of degree 0..max_degree over vars, literals
// negated with probability 1/3, repeats allowed, some zero coefficients.
inline ExprImpl random_expr(std::mt19937_64& rng, const std::vector<vindex_t>& vars, uint32_t terms,
                            uint32_t max_degree) {
  std::uniform_int_distribution<uint32_t> degree(0, max_degree);
  std::uniform_int_distribution<size_t> pick(0, vars.size() - 1);
  std::uniform_int_distribution<int> coeff(-6, 6);
  std::uniform_int_distribution<int> third(0, 2);
  ExprImpl e;
  e.constant = coeff(rng);
  for (uint32_t i = 0; i < terms; ++i) {
    TermImpl t{coeff_t(coeff(rng))};
    const uint32_t d = degree(rng);
    for (uint32_t j = 0; j < d; ++j) t.vars.add(vars[pick(rng)] | (third(rng) == 0 ? kNegBit : 0));
    e.iadd_term_move(std::move(t));
  }
  return e;
}

// Value of e when variable vars[k] has value values[k]; a negated literal
// reads as negate(value).
template <class Negate>
energy_t value_of(const ExprImpl& e, const std::vector<vindex_t>& vars, const std::vector<long>& values,
                  Negate negate) {
  energy_t v = e.constant;
  e.for_each_term([&](const TermImpl& t) {
    coeff_t p(t.coeff);
    for (uint32_t j = 0; j < t.degree(); ++j) {
      const vindex_t l = t.vars[j];
      long x = 0;
      for (size_t k = 0; k < vars.size(); ++k)
        if (vars[k] == var_of(l)) x = values[k];
      p *= (l & kNegBit) ? negate(x) : x;
    }
    v += energy_t(p);
  });
  return v;
}

inline energy_t binary_value(const ExprImpl& e, const std::vector<vindex_t>& vars, uint64_t mask) {
  std::vector<long> values(vars.size());
  for (size_t k = 0; k < vars.size(); ++k) values[k] = (mask >> k) & 1;
  return value_of(e, vars, values, [](long x) { return 1 - x; });
}

inline energy_t spin_value(const ExprImpl& e, const std::vector<vindex_t>& vars, uint64_t mask) {
  std::vector<long> values(vars.size());
  for (size_t k = 0; k < vars.size(); ++k) values[k] = ((mask >> k) & 1) ? 1 : -1;
  return value_of(e, vars, values, [](long x) { return -x; });
}

// Terms as text, in order, with the constant first: for exact comparisons.
inline std::string dump(const ExprImpl& e) {
  std::string s = e.constant.str();
  e.for_each_term([&](const TermImpl& t) {
    s += " | ";
    s += t.coeff.str();
    for (uint32_t j = 0; j < t.degree(); ++j) {
      s += ' ';
      s += std::to_string(t.vars[j]);
    }
  });
  return s;
}

// e with every coefficient and the constant multiplied by k.
inline ExprImpl scaled(const ExprImpl& e, long k) {
  ExprImpl r;
  r.constant = e.constant * k;
  e.for_each_term([&](const TermImpl& t) { r.iadd_term(TermImpl(t.coeff * k, t.vars)); });
  return r;
}

// e's terms repeated k times (and k times its constant): the same value as
// scaled(e, k) but k times as many terms.
inline ExprImpl repeated(const ExprImpl& e, uint32_t k) {
  ExprImpl r;
  r.constant = e.constant * k;
  for (uint32_t i = 0; i < k; ++i) e.for_each_term([&](const TermImpl& t) { r.iadd_term(t); });
  return r;
}

}  // namespace zelk::testing
