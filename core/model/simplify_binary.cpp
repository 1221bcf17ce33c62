#include "simplify_binary.hpp"

#include <boost/sort/sort.hpp>

#include <atomic>
#include <memory>

#include "large_pages.hpp"
#include "own_threads.hpp"
#include "short_keys.hpp"
#include "simplify.hpp"
#include "var_registry.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace detail {

namespace {

inline bool negated(vindex_t l) { return (l & kNegBit) != 0; }

// Terms of one or two distinct-or-repeated literals: after this no negated
// literal is left.
void rewrite_short(TermImpl& t, BinaryAccumulator& acc) {
  VarArray& v = t.vars;
  const term_coeff_t& c = t.coeff;
  if (v.degree() == 1) {
    if (negated(v.slot[0])) {  // ~x = 1 - x
      add_to(acc.constant, c);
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
        add_to(acc.constant, c);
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
    add_to(acc.constant, c);
    acc.extras.push_back(ExtraTerm1{term_coeff_t(-c), x});
    acc.extras.push_back(ExtraTerm1{term_coeff_t(-c), y});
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

namespace {

using detail::ShortKey;

// The binary normal form of a term of degree at most 2, found without
// changing the term: the same rules as rewrite_binary_term.
struct ShortRewrite {
  uint32_t degree = 0;  // after the rewrite; ShortKey::kDropped for nothing
  uint32_t key0 = 0, key1 = 0;
  bool negate = false;       // the coefficient changes sign
  bool to_constant = false;  // the coefficient is added to the constant
  uint32_t extra_count = 0;
  vindex_t extra_var[2] = {kNoVar, kNoVar};
  bool extra_negate = false;  // the extras carry -c instead of c
};

ShortRewrite rewrite_short_term(const TermImpl& t, uint32_t d) {
  ShortRewrite r;
  const VarArray& v = t.vars;
  if (t.coeff == 0) {
    r.degree = ShortKey::kDropped;
    return r;
  }
  if (d == 0) return r;
  const auto negated = [](vindex_t l) { return (l & kNegBit) != 0; };
  if (d == 1) {
    const vindex_t a = v.slot[0];
    r.negate = r.to_constant = negated(a);  // ~x = 1 - x
    r.degree = 1;
    r.key0 = literal_key(var_of(a));
    return r;
  }
  const vindex_t a = v.slot[0];
  const vindex_t b = v.slot[1];
  const vindex_t x = var_of(a);
  const vindex_t y = var_of(b);
  if (x == y) {
    if (a != b) {  // x*~x = 0
      r.degree = ShortKey::kDropped;
      return r;
    }
    r.negate = r.to_constant = negated(a);  // ~x*~x = 1 - x
    r.degree = 1;
    r.key0 = literal_key(x);
    return r;
  }
  if (!negated(a) && negated(b)) {  // x*(1 - y) = x - x*y
    r.extra_count = 1;
    r.extra_var[0] = x;
    r.negate = true;
  } else if (negated(a) && !negated(b)) {  // (1 - x)*y = y - x*y
    r.extra_count = 1;
    r.extra_var[0] = y;
    r.negate = true;
  } else if (negated(a) && negated(b)) {  // (1 - x)(1 - y) = 1 - x - y + x*y
    r.to_constant = true;
    r.extra_count = 2;
    r.extra_var[0] = x;
    r.extra_var[1] = y;
    r.extra_negate = true;
  }
  const uint32_t kx = literal_key(x), ky = literal_key(y);
  r.degree = 2;
  r.key0 = kx < ky ? kx : ky;
  r.key1 = kx < ky ? ky : kx;
  return r;
}

// Binary simplification of an expression whose terms all have degree at most
// 2, with no working copy of its terms: compact keys of the rewritten terms
// (and of the linear terms that negated literals expand into) are sorted and
// merged, reading large coefficients from the expression itself. The result
// is the one the general path gives. Returns false, leaving out untouched,
// when a term has degree 3 or more or there are too many terms for the keys.
//
// A first pass over the terms counts the extra linear terms and, when every
// variable is registered (so that literal keys are bounded), the keys of each
// bucket of the bucketed sort; the second pass then writes every key into its
// bucket. Otherwise the keys are written in term order and sorted whole.
bool simplify_short_binary(const ExprImpl& e, ExprImpl& out) {
  const uint64_t n = e.term_count();
  if (n > ShortKey::kMaxPosition) return false;
  const uint64_t C = std::min<uint64_t>(256, std::max<uint64_t>(1, n / 16384));
  const uint64_t L = (n + C - 1) / C;
  const uint64_t key_bound = 2 * VarRegistry::instance().count();
  detail::BucketedKeys buckets(n, key_bound, static_cast<uint32_t>(C));
  std::atomic<bool> bucketed{buckets.fits()};
  std::vector<uint64_t> extra_offset(C + 1, 0);
  std::atomic<bool> all_short{true};
  detail::par_for_impl(C, n, [&](uint64_t k) {
    uint64_t extras = 0;
    bool in_bound = bucketed.load(std::memory_order_relaxed);
    const auto count = [&](uint32_t degree, uint32_t key0, uint32_t key1) {
      if (!in_bound) return;
      if (key0 >= key_bound || key1 >= key_bound) {
        in_bound = false;
        bucketed.store(false, std::memory_order_relaxed);
        return;
      }
      buckets.count(static_cast<uint32_t>(k), buckets.bucket_of(degree, key0, key1));
    };
    for (uint64_t i = k * L; i < std::min(n, (k + 1) * L); ++i) {
      const TermImpl& t = e.term_at(i);
      const uint32_t d = t.vars.degree();
      if (d > 2) {
        all_short.store(false, std::memory_order_relaxed);
        return;
      }
      const ShortRewrite r = rewrite_short_term(t, d);
      count(r.degree, r.key0, r.key1);
      for (uint32_t j = 0; j < r.extra_count; ++j) count(1, literal_key(r.extra_var[j]), 0);
      extras += r.extra_count;
    }
    extra_offset[k + 1] = extras;
  });
  if (!all_short.load()) return false;
  for (uint64_t k = 0; k < C; ++k) extra_offset[k + 1] += extra_offset[k];
  const uint64_t X = extra_offset[C];
  const uint64_t total = n + X;
  if (total > ShortKey::kMaxPosition) return false;

  const bool in_buckets = bucketed.load();
  std::unique_ptr<ShortKey[]> keys;
  if (in_buckets) {
    buckets.plan();
  } else {
    keys.reset(new ShortKey[total]);
    detail::advise_huge_pages(keys.get(), total * sizeof(ShortKey));
  }
  // Key of source position p (term i, or extra linear term n + j) from writer k.
  const auto emit = [&](uint64_t k, uint64_t p, const ShortKey& key) {
    if (in_buckets) {
      const uint32_t key0 = static_cast<uint32_t>(key.hi), key1 = static_cast<uint32_t>(key.lo >> 32);
      buckets.put(static_cast<uint32_t>(k), buckets.bucket_of(key.degree(), key0, key1), key);
    } else {
      keys[p] = key;
    }
  };
  std::vector<term_coeff_t> extras(X);
  std::vector<energy_t> consts(C);
  detail::par_for_impl(C, n, [&](uint64_t k) {
    uint64_t next_extra = extra_offset[k];
    for (uint64_t i = k * L; i < std::min(n, (k + 1) * L); ++i) {
      const TermImpl& t = e.term_at(i);
      const ShortRewrite r = rewrite_short_term(t, t.vars.degree());
      if (r.to_constant) add_to(consts[k], t.coeff);
      emit(k, i, detail::short_key(r.degree, r.key0, r.key1, t.coeff, r.negate, uint32_t(i)));
      for (uint32_t j = 0; j < r.extra_count; ++j) {
        const uint64_t p = n + next_extra;
        const ShortKey key = detail::short_key(1, literal_key(r.extra_var[j]), 0, t.coeff, r.extra_negate, uint32_t(p));
        if (!key.has_inline()) extras[next_extra] = t.coeff;
        emit(k, p, key);
        ++next_extra;
      }
    }
  });

  energy_t constant = e.constant;
  for (const energy_t& c : consts) constant += c;
  const uint32_t T = detail::threads_for(total);
  if (in_buckets) {
    buckets.sort(detail::in_loop_body() ? 1 : detail::num_threads());
  } else {
    detail::sort_short_keys(keys, total);
  }
  const uint32_t chunks = (T >= 2 && total >= detail::kParallelMinSize) ? T : 1;
  const auto source_coeff = [&](uint32_t p) -> const term_coeff_t& { return p < n ? e.term_at(p).coeff : extras[p - n]; };
  out = detail::merge_short_keys(in_buckets ? buckets.keys() : keys.get(), total, std::move(constant), chunks,
                                 source_coeff);
  return true;
}

}  // namespace

ExprImpl expr_simplify_as_binary(const ExprImpl& e) {
  {
    ExprImpl out;
    if (simplify_short_binary(e, out)) return out;
  }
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
      term_coeff_t sum = std::move(extras[i].coeff);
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
