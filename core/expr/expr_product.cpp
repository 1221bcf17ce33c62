// Products and squares of expressions. Each result is sized to its final term
// count before the first term is written; the terms are expanded in a fixed
// order and never merged.
#include <new>

#include "expr_product.hpp"
#include "presized_terms.hpp"

namespace zelk {

namespace {

// Term counts beyond 64 bits cannot be allocated.
uint64_t checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}
uint64_t checked_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}

// Positions [begin, begin + count) receive k * terms[i] of e.
void fill_scaled(PresizedTerms& out, uint64_t begin, const ExprImpl& e, const coeff_t& k) {
  out.fill(begin, e.term_count(), [&](uint64_t i) { return TermImpl(e.term_at(i), k); });
}

}  // namespace

namespace detail {

bool product_stage_is_large(uint64_t pairs) noexcept { return pairs > 9'999; }

bool square_rows_are_large(uint64_t n) noexcept {
  // n * (n - 1) > 19,999 without forming a product that could wrap.
  return n >= 2 && n - 1 > 19'999 / n;
}

}  // namespace detail

ExprImpl ExprImpl::mul(const ExprImpl& b) const {
  const ExprImpl& a = *this;
  const uint64_t n = a.term_count();
  const uint64_t m = b.term_count();
  const bool ca = a.constant != 0;
  const bool cb = b.constant != 0;
  const uint64_t pairs = checked_mul(n, m);
  PresizedTerms out(checked_add(checked_add(ca ? m : 0, cb ? n : 0), pairs));

  uint64_t s = 0;
  if (ca) {
    fill_scaled(out, s, b, coeff_t(a.constant));
    s += m;
  }
  if (cb) {
    fill_scaled(out, s, a, coeff_t(b.constant));
    s += n;
  }
  // Position s + i * m + j holds a_i * b_j whichever operand the rows run
  // over; the rows go over the longer one.
  const uint32_t threads = detail::own_threads_capped(detail::num_threads(), detail::product_stage_is_large(pairs));
  if (n < m) {
    out.fill_rows(out.size(), m, threads, [&](uint64_t j, StageWriter& w) {
      const TermImpl& bj = b.term_at(j);
      for (uint64_t i = 0; i < n; ++i) w.put(s + i * m + j, [&] { return TermImpl(a.term_at(i), bj); });
    });
  } else {
    out.fill_rows(out.size(), n, threads, [&](uint64_t i, StageWriter& w) {
      const TermImpl& ai = a.term_at(i);
      const uint64_t row = s + i * m;
      for (uint64_t j = 0; j < m; ++j) w.put(row + j, [&] { return TermImpl(ai, b.term_at(j)); });
    });
  }
  return std::move(out).finish(a.constant * b.constant);
}

ExprImpl ExprImpl::mul_term(const TermImpl& t) const {
  const uint64_t n = term_count();
  const bool c0 = constant != 0;
  PresizedTerms out(checked_add(n, c0 ? 1 : 0));
  uint64_t s = 0;
  if (c0) {
    out.fill(0, 1, [&](uint64_t) { return TermImpl(t, coeff_t(constant)); });
    s = 1;
  }
  out.fill(s, n, [&](uint64_t i) { return TermImpl(term_at(i), t); });
  return std::move(out).finish(energy_t(0));
}

ExprImpl ExprImpl::mul_var(vindex_t x) const {
  const uint64_t n = term_count();
  const bool c0 = constant != 0;
  PresizedTerms out(checked_add(n, c0 ? 1 : 0));
  uint64_t s = 0;
  if (c0) {
    out.fill(0, 1, [&](uint64_t) { return TermImpl(coeff_t(constant), VarArray(x)); });
    s = 1;
  }
  out.fill(s, n, [&](uint64_t i) {
    TermImpl t(term_at(i));
    t.vars.add(x);
    return t;
  });
  return std::move(out).finish(energy_t(0));
}

ExprImpl ExprImpl::sqr() const {
  const uint64_t n = term_count();
  const uint64_t f = constant != 0 ? 1 : 0;
  // n * (n + 1) / 2 + f * n, halving the even factor first.
  const uint64_t half_pairs = n % 2 == 0 ? checked_mul(n / 2, n + 1) : checked_mul(n, (n + 1) / 2);
  PresizedTerms out(checked_add(half_pairs, f * n));
  const coeff_t twice_c0 = coeff_t(constant * 2);
  const uint32_t threads = detail::own_threads_capped(detail::num_threads(), detail::square_rows_are_large(n));
  out.fill_rows(out.size(), n, threads, [&](uint64_t i, StageWriter& w) {
    // Row i starts after the rows before it: row k holds n - k + f terms.
    uint64_t p = i * n - i * (i - 1) / 2 + f * i;
    const TermImpl& ei = term_at(i);
    w.put(p++, [&] { return TermImpl(ei, ei); });
    if (f) w.put(p++, [&] { return TermImpl(ei, twice_c0); });
    for (uint64_t j = i + 1; j < n; ++j) {
      w.put(p++, [&] {
        TermImpl t(ei, term_at(j));
        t.coeff *= 2;
        return t;
      });
    }
  });
  return std::move(out).finish(constant * constant);
}

}  // namespace zelk
