#include "simplify.hpp"

#include <boost/sort/sort.hpp>

#include <atomic>
#include <memory>

#include "large_pages.hpp"
#include "short_keys.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace detail {

void truncate_literals(VarArray& v, uint32_t k) noexcept { v.truncate(k); }

namespace {

// A chunk's merged terms: positions [begin, end) of the sorted vector.
struct Part {
  uint64_t begin;
  uint64_t end;
  bool empty() const noexcept { return begin == end; }
  uint64_t size() const noexcept { return end - begin; }
};

// Merges terms[lo, hi) in place: the merged terms are compacted to the front
// of the range. A sum that returns to 0 removes its term, so a later equal
// list starts afresh, which gives the same result as summing whole runs.
Part merge_chunk(std::vector<TermImpl>& terms, uint64_t lo, uint64_t hi, energy_t& constant) {
  uint64_t w = lo;
  for (uint64_t r = lo; r < hi; ++r) {
    TermImpl& t = terms[r];
    if (t.coeff == 0) continue;
    if (t.vars.empty()) {
      add_to(constant, t.coeff);
      continue;
    }
    if (w > lo && terms[w - 1].vars == t.vars) {
      terms[w - 1].coeff += t.coeff;
      if (terms[w - 1].coeff == 0) --w;
      continue;
    }
    if (w != r) terms[w] = std::move(t);
    ++w;
  }
  return Part{lo, w};
}

}  // namespace

ExprImpl merge_sorted_terms(std::vector<TermImpl>& terms, energy_t constant, uint32_t chunks) {
  const uint64_t n = terms.size();
  const uint64_t T = chunks < 1 ? 1 : chunks;
  const uint64_t L = (n + T - 1) / T;
  std::vector<Part> parts(T);
  std::vector<energy_t> consts(T);
  par_for_impl(T, n, [&](uint64_t k) {
    const uint64_t lo = std::min(k * L, n);
    const uint64_t hi = std::min(lo + L, n);
    parts[k] = merge_chunk(terms, lo, hi, consts[k]);
  });

  // Border join. A term carried into an empty chunk stays where it is: a
  // part is only a range of the vector, so the carry is a change of ranges.
  for (uint64_t k = 1; k < T; ++k) {
    Part& a = parts[k - 1];
    Part& b = parts[k];
    if (a.empty()) continue;
    if (b.empty()) {
      b = Part{a.end - 1, a.end};
      --a.end;
    } else if (terms[a.end - 1].vars == terms[b.begin].vars) {
      terms[b.begin].coeff += terms[a.end - 1].coeff;
      --a.end;
      if (terms[b.begin].coeff == 0) ++b.begin;
    }
  }

  ExprImpl result;
  result.constant = std::move(constant);
  for (uint64_t k = 0; k < T; ++k) result.constant += consts[k];
  std::vector<uint64_t> offset(T + 1, 0);
  for (uint64_t k = 0; k < T; ++k) offset[k + 1] = offset[k] + parts[k].size();
  const uint64_t m = offset[T];
  if (m >= 2) result.reserve_terms(m - 1);
  par_for_impl(T, m, [&](uint64_t k) {
    for (uint64_t j = 0; j < parts[k].size(); ++j) {
      result.set_term_move(offset[k] + j, std::move(terms[parts[k].begin + j]));
    }
  });
  result.count = m >= 1 ? m - 1 : 0;
  return result;
}

}  // namespace detail

ExprImpl merge_terms(std::vector<TermImpl>& terms, energy_t constant) {
  if (terms.empty()) {
    ExprImpl result;
    result.constant = std::move(constant);
    return result;
  }
  const uint64_t n = terms.size();
  const uint32_t T = detail::threads_for(n);
  const uint32_t chunks = (T >= 2 && n >= detail::kParallelMinSize) ? T : 1;
  // Lists of at most two literals (the common case) are sorted through
  // compact keys; longer ones by comparing the terms themselves.
  if (n <= detail::ShortKey::kMaxPosition) {
    std::unique_ptr<detail::ShortKey[]> keys(new detail::ShortKey[n]);
    detail::advise_huge_pages(keys.get(), n * sizeof(detail::ShortKey));
    std::atomic<bool> all_short{true};
    detail::par_for_impl(n, n, [&](uint64_t i) {
      const TermImpl& t = terms[i];
      const uint32_t d = t.vars.degree();
      if (d > 2) {
        all_short.store(false, std::memory_order_relaxed);
        return;
      }
      keys[i] = t.coeff == 0 ? detail::ShortKey::make(detail::ShortKey::kDropped, 0, 0, 0)
                             : detail::short_key(d, d >= 1 ? literal_key(t.vars.slot[0]) : 0,
                                                 d == 2 ? literal_key(t.vars.slot[1]) : 0, t.coeff, false, uint32_t(i));
    });
    if (all_short.load()) {
      detail::sort_short_keys(keys, n);
      return detail::merge_short_keys(keys.get(), n, std::move(constant), chunks,
                                      [&](uint32_t p) -> const term_coeff_t& { return terms[p].coeff; });
    }
  }
  boost::sort::block_indirect_sort(
      terms.begin(), terms.end(),
      [](const TermImpl& a, const TermImpl& b) { return a.vars < b.vars; }, detail::num_threads());
  return detail::merge_sorted_terms(terms, std::move(constant), chunks);
}

ExprImpl expr_simplify(const ExprImpl& e) {
  const uint64_t n = e.term_count();
  std::vector<TermImpl> work(n);
  detail::par_for_impl(n, n, [&](uint64_t i) {
    work[i] = e.term_at(i);
    work[i].vars.sort();
  });
  return merge_terms(work, e.constant);
}

namespace {

// Spin normal form of one term: negations become signs, pairs of equal
// literals cancel (s*s = 1).
void spin_normalize(const TermImpl& src, TermImpl& dst) {
  if (src.coeff == 0) return;  // dst stays a zero term, dropped by the merge
  dst.vars = src.vars;
  const uint32_t d = dst.vars.degree();
  uint32_t negated = 0;
  for (uint32_t i = 0; i < d; ++i) {
    if (dst.vars[i] & kNegBit) {
      dst.vars[i] &= ~kNegBit;
      ++negated;
    }
  }
  dst.coeff = (negated & 1) ? term_coeff_t(-src.coeff) : src.coeff;
  dst.vars.sort();
  uint32_t w = 0;
  for (uint32_t i = 0; i < d;) {
    uint32_t j = i;
    while (j < d && dst.vars[j] == dst.vars[i]) ++j;
    if ((j - i) & 1) dst.vars[w++] = dst.vars[i];
    i = j;
  }
  detail::truncate_literals(dst.vars, w);
}

}  // namespace

ExprImpl expr_simplify_as_spin(const ExprImpl& e) {
  const uint64_t n = e.term_count();
  std::vector<TermImpl> work(n);
  detail::par_for_impl(n, n, [&](uint64_t i) { spin_normalize(e.term_at(i), work[i]); });
  return merge_terms(work, e.constant);
}

}  // namespace zelk
