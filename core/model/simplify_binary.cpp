#include "simplify_binary.hpp"

#include <boost/sort/sort.hpp>

#include "own_threads.hpp"
#include "simplify.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace detail {

namespace {

inline bool negated(vindex_t l) { return (l & kNegBit) != 0; }

// Terms of one or two distinct-or-repeated literals: after this no negated
// literal is left.
void rewrite_short(TermImpl& t, BinaryAccumulator& acc) {
  VarArray& v = t.vars;
  const coeff_t& c = t.coeff;
  if (v.degree() == 1) {
    if (negated(v.slot[0])) {  // ~x = 1 - x
      acc.constant += energy_t(c);
      t.coeff = -t.coeff;
      v.slot[0] = var_of(v.slot[0]);
    }
    return;
  }
  const vindex_t a = v.slot[0];
  const vindex_t b = v.slot[1];
  const vindex_t x = var_of(a);
  const vindex_t y = var_of(b);
  if (x == y) {
    if (a == b) {
      if (negated(a)) {  // ~x*~x = 1 - x
        acc.constant += energy_t(c);
        t.coeff = -t.coeff;
      }
      truncate_literals(v, 1);
      v.slot[0] = x;
    } else {  // x*~x = 0
      t.coeff = 0;
    }
    return;
  }
  if (!negated(a) && negated(b)) {  // x*(1 - y) = x - x*y
    acc.extras.push_back(ExtraTerm1{c, x});
    t.coeff = -t.coeff;
  } else if (negated(a) && !negated(b)) {  // (1 - x)*y = y - x*y
    acc.extras.push_back(ExtraTerm1{c, y});
    t.coeff = -t.coeff;
  } else if (negated(a) && negated(b)) {  // (1 - x)(1 - y) = 1 - x - y + x*y
    acc.constant += energy_t(c);
    acc.extras.push_back(ExtraTerm1{coeff_t(-c), x});
    acc.extras.push_back(ExtraTerm1{coeff_t(-c), y});
  }
  v.slot[0] = x;
  v.slot[1] = y;
  v.sort();
}

}  // namespace

void rewrite_binary_term(TermImpl& t, BinaryAccumulator& acc) {
  if (t.coeff == 0) return;
  const uint32_t d = t.vars.degree();
  if (d == 0) return;
  if (d <= 2) {
    rewrite_short(t, acc);
    return;
  }
  VarArray& v = t.vars;
  v.sort();  // repeats side by side, x directly before ~x
  uint32_t w = 0;
  for (uint32_t i = 0; i < d;) {
    const vindex_t l = v[i];
    uint32_t j = i + 1;
    while (j < d && v[j] == l) ++j;
    if (j < d && v[j] == (l ^ kNegBit)) {  // x * ~x
      t.coeff = 0;
      return;
    }
    v[w++] = l;
    i = j;
  }
  truncate_literals(v, w);
  if (w <= 2) rewrite_short(t, acc);
}

}  // namespace detail

namespace {

using detail::BinaryAccumulator;
using detail::ExtraTerm1;

// Rewrites every work-list term; large lists on threads of their own that
// claim chunks through one counter. Returns one accumulator per thread.
std::vector<BinaryAccumulator> rewrite_all(std::vector<TermImpl>& work) {
  const uint64_t n = work.size();
  const uint32_t T = detail::num_threads();
  if (T < 2 || n < detail::kParallelMinSize) {
    std::vector<BinaryAccumulator> accs(1);
    for (TermImpl& t : work) detail::rewrite_binary_term(t, accs[0]);
    return accs;
  }
  std::vector<BinaryAccumulator> accs(T);
  detail::run_on_own_threads(n, T, [&](uint32_t worker, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) detail::rewrite_binary_term(work[i], accs[worker]);
  });
  return accs;
}

}  // namespace

ExprImpl expr_simplify_as_binary(const ExprImpl& e) {
  const uint64_t n = e.term_count();
  std::vector<TermImpl> work(n);
  detail::par_for_impl(n, n, [&](uint64_t i) { work[i] = e.term_at(i); });

  std::vector<BinaryAccumulator> accs = rewrite_all(work);

  energy_t constant = e.constant;
  uint64_t extra_count = 0;
  for (const BinaryAccumulator& acc : accs) {
    constant += acc.constant;
    extra_count += acc.extras.size();
  }
  if (extra_count > 0) {
    std::vector<ExtraTerm1> extras;
    extras.reserve(extra_count);
    for (BinaryAccumulator& acc : accs) {
      for (ExtraTerm1& x : acc.extras) extras.push_back(std::move(x));
      acc.extras = {};
    }
    boost::sort::block_indirect_sort(
        extras.begin(), extras.end(),
        [](const ExtraTerm1& a, const ExtraTerm1& b) { return a.var < b.var; }, detail::num_threads());
    uint64_t merged = 0;
    for (uint64_t i = 0; i < extras.size();) {
      coeff_t sum = std::move(extras[i].coeff);
      uint64_t j = i + 1;
      for (; j < extras.size() && extras[j].var == extras[i].var; ++j) sum += extras[j].coeff;
      if (sum != 0) extras[merged++] = ExtraTerm1{std::move(sum), extras[i].var};
      i = j;
    }
    work.reserve(n + merged);
    for (uint64_t i = 0; i < merged; ++i) {
      work.emplace_back(std::move(extras[i].coeff), VarArray(extras[i].var));
    }
  }
  return merge_terms(work, std::move(constant));
}

}  // namespace zelk
