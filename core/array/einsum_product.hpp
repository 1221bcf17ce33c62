// The product of one contraction tuple when some input is an expression
// array: the terms that multiplying expressions would expand it into (the
// same terms in the same order, Parts of ExprImpl's products), built in two
// scratch lists that are reused from tuple to tuple, without the terms whose
// coefficient is 0. A product that has become 0 with no terms stays 0, so
// the remaining inputs of its tuple are not read.
#pragma once
#include <utility>
#include <vector>

#include "expr.hpp"
#include "expr_accumulate.hpp"

namespace zelk {

class TupleProduct {
 public:
  // The product 1.
  void start() {
    constant_ = 1;
    terms_.clear();
  }
  bool vanished() const { return terms_.empty() && constant_ == 0; }

  // Times a literal: the constant becomes the term c0 * x, every term gains x.
  void mul_var(vindex_t x) {
    next_.clear();
    if (constant_ != 0) keep(TermImpl(term_coeff_t(coeff_t(constant_)), VarArray(x)));
    for (TermImpl& t : terms_) {
      t.vars.add(x);
      next_.push_back(std::move(t));
    }
    finish_product(energy_t(0));
  }

  // Times an integer: the constant at the energy width, the coefficients at
  // the coefficient width.
  void mul_int(const coeff_t& k) {
    constant_ *= energy_t(k);
    const term_coeff_t low(k);
    uint64_t w = 0;
    for (TermImpl& t : terms_) {
      t.coeff *= low;
      if (t.coeff != 0) {
        if (&terms_[w] != &t) terms_[w] = std::move(t);
        ++w;
      }
    }
    terms_.resize(w);
  }

  // Times a term: c0 * t first, then every term's literals followed by t's.
  void mul_term(const TermImpl& f) {
    next_.clear();
    if (constant_ != 0) keep(TermImpl(f, term_coeff_t(coeff_t(constant_))));
    for (TermImpl& t : terms_) {
      t.coeff *= f.coeff;
      if (t.coeff == 0) continue;
      t.vars.append(f.vars);
      next_.push_back(std::move(t));
    }
    finish_product(energy_t(0));
  }

  // Times an expression b: ca * b_j, then cb * a_i, then a_i * b_j row by
  // row (a_i outer), as the product of two expressions lists them.
  void mul_expr(const ExprImpl& b) {
    next_.clear();
    if (constant_ != 0) {
      const term_coeff_t ca{coeff_t(constant_)};
      b.for_each_term([&](const TermImpl& bj) { keep(TermImpl(bj, ca)); });
    }
    if (b.constant != 0) {
      const term_coeff_t cb{coeff_t(b.constant)};
      for (const TermImpl& ai : terms_) keep(TermImpl(ai, cb));
    }
    for (const TermImpl& ai : terms_) {
      b.for_each_term([&](const TermImpl& bj) {
        term_coeff_t c = ai.coeff * bj.coeff;
        if (c == 0) return;
        TermImpl p(std::move(c), ai.vars);
        p.vars.append(bj.vars);
        next_.push_back(std::move(p));
      });
    }
    finish_product(constant_ * b.constant);
  }

  // acc += the product; its terms are moved into acc in order.
  void add_to(ExprImpl& acc) {
    acc.constant += constant_;
    reserve_more(acc, terms_.size());
    for (TermImpl& t : terms_) acc.iadd_term_move(std::move(t));
    terms_.clear();
  }

 private:
  void keep(TermImpl&& t) {
    if (t.coeff != 0) next_.push_back(std::move(t));
  }
  void finish_product(energy_t constant) {
    constant_ = std::move(constant);
    terms_.swap(next_);
  }

  energy_t constant_{1};
  std::vector<TermImpl> terms_;
  std::vector<TermImpl> next_;
};

}  // namespace zelk
