#include "einsum.hpp"

#include <memory>
#include <string>

#include "array_create.hpp"
#include "einsum_product.hpp"
#include "expr_accumulate.hpp"
#include "fatal.hpp"
#include "own_threads.hpp"
#include "partial_merge.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace {

constexpr uint64_t kSplitMaxOutputs = 9999;
constexpr uint64_t kSplitMinWork = 99999;
// Term arrays are presized for one term per tuple only while all of them
// together stay within this many bytes; beyond it they grow as terms come
// (same terms, same order).
constexpr unsigned __int128 kPresizeBudgetBytes = uint64_t{2} << 30;

// What the kernels read: the plan, the inputs' tags and element blocks.
struct Contraction {
  const EinsumPlan& plan;
  std::vector<int32_t> tags;
  std::vector<const void*> data;
  bool expr_path = false;  // some input is an expression array

  Contraction(const EinsumPlan& p, int32_t n, const int32_t* t, const void* const* inputs) : plan(p) {
    for (int32_t k = 0; k < n; ++k) {
      tags.push_back(t[k]);
      switch (t[k]) {
        case 0: data.push_back(static_cast<const ArrayVar*>(inputs[k])->data); break;
        case 1: data.push_back(static_cast<const ArrayInt*>(inputs[k])->data); break;
        case 2: data.push_back(static_cast<const ArrayTerm*>(inputs[k])->data); break;
        default: data.push_back(static_cast<const ArrayExpr*>(inputs[k])->data); expr_path = true; break;
      }
    }
  }
  size_t inputs() const noexcept { return tags.size(); }

  // Base offset of every input for result element i.
  void input_offsets(uint64_t i, std::vector<uint64_t>& base) const {
    const auto& e = plan.output_extents;
    std::vector<uint64_t> idx(e.size());
    for (size_t j = e.size(); j-- > 0;) {
      idx[j] = i % e[j];
      i /= e[j];
    }
    base.assign(inputs(), 0);
    for (size_t k = 0; k < inputs(); ++k) {
      for (const auto& [pos, stride] : plan.output_strides[k]) base[k] += idx[pos] * stride;
    }
  }

  // Calls visit(offsets) for every contraction tuple t in [from, to), in
  // order, offsets being every input's element offset.
  template <class Visit>
  void walk(uint64_t from, uint64_t to, const std::vector<uint64_t>& base, Visit&& visit) const {
    const auto& e = plan.contraction_extents;
    std::vector<uint64_t> idx(e.size(), 0);
    uint64_t f = from;
    for (size_t j = e.size(); j-- > 0 && f != 0;) {
      idx[j] = f % e[j];
      f /= e[j];
    }
    std::vector<uint64_t> off(inputs());
    for (uint64_t t = from; t < to; ++t) {
      for (size_t k = 0; k < inputs(); ++k) {
        uint64_t o = base[k];
        for (const auto& [pos, stride] : plan.contraction_strides[k]) o += idx[pos] * stride;
        off[k] = o;
      }
      visit(off);
      for (size_t j = e.size(); j-- > 0;) {
        if (++idx[j] < e[j]) break;
        idx[j] = 0;
      }
    }
  }

  template <class T>
  const T& at(size_t k, uint64_t offset) const noexcept {
    return static_cast<const T*>(data[k])[offset];
  }

  // acc += the products of tuples [from, to). A product whose coefficient
  // is 0 adds no term, on the term path and on the expression path alike.
  void contract_range(uint64_t from, uint64_t to, const std::vector<uint64_t>& base, ExprImpl& acc) const {
    if (expr_path) {
      TupleProduct p;
      walk(from, to, base, [&](const std::vector<uint64_t>& off) {
        p.start();
        for (size_t k = 0; k < inputs() && !p.vanished(); ++k) {
          switch (tags[k]) {
            case 0: p.mul_var(at<vindex_t>(k, off[k])); break;
            case 1: p.mul_int(at<coeff_t>(k, off[k])); break;
            case 2: p.mul_term(at<TermImpl>(k, off[k])); break;
            default: p.mul_expr(at<ExprImpl>(k, off[k])); break;
          }
        }
        p.add_to(acc);
      });
      return;
    }
    walk(from, to, base, [&](const std::vector<uint64_t>& off) {
      TermImpl term(term_coeff_t(1));
      for (size_t k = 0; k < inputs(); ++k) {
        switch (tags[k]) {
          case 0: term.vars.add(at<vindex_t>(k, off[k])); break;
          case 1: term.coeff *= at<coeff_t>(k, off[k]); break;
          default: {
            const TermImpl& t = at<TermImpl>(k, off[k]);
            term.coeff *= t.coeff;
            if (term.coeff == 0) return;
            term.vars.append(t.vars);
            break;
          }
        }
        if (term.coeff == 0) return;  // the product vanishes: no term at all
      }
      if (term.degree() == 0) {
        add_to(acc.constant, term.coeff);
      } else {
        acc.iadd_term_move(std::move(term));
      }
    });
  }

  // acc += the integer products of tuples [from, to).
  void contract_range_int(uint64_t from, uint64_t to, const std::vector<uint64_t>& base, coeff_t& acc) const {
    walk(from, to, base, [&](const std::vector<uint64_t>& off) {
      coeff_t p = 1;
      for (size_t k = 0; k < inputs() && p != 0; ++k) p *= at<coeff_t>(k, off[k]);
      if (p != 0) acc += p;
    });
  }
};

// Bounds of range j of T over [0, r): [j r / T, (j + 1) r / T), in 128 bits.
uint64_t range_bound(uint64_t j, uint64_t r, uint32_t t) noexcept {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(j) * r / t);
}

void run_per_element(const Contraction& c, ArrayExpr& result) {
  const uint64_t m = c.plan.output_count;
  const uint64_t r = c.plan.contraction_count;
  const bool presize = r > 1 && einsum_presize_fits(m, r - 1);
  detail::par_for_impl(m, m, [&](uint64_t i) {
    std::vector<uint64_t> base;
    c.input_offsets(i, base);
    ExprImpl& e = result.data[i];
    if (presize && e.capacity < r - 1) e.reserve_terms(r - 1);
    c.contract_range(0, r, base, e);
  });
}

void run_per_element(const Contraction& c, ArrayInt& result) {
  const uint64_t m = c.plan.output_count;
  detail::par_for_impl(m, m, [&](uint64_t i) {
    std::vector<uint64_t> base;
    c.input_offsets(i, base);
    coeff_t s = 0;
    c.contract_range_int(0, c.plan.contraction_count, base, s);
    result.data[i] = std::move(s);
  });
}

// Every element's tuples split into `threads` ranges; thread j computes range
// j of every element, in element order, and the partials of each element are
// then joined in range order. One set of threads serves all elements.
template <class Partial, class Range, class Join>
void run_split(const Contraction& c, uint32_t threads, Range&& range, Join&& join) {
  const uint64_t m = c.plan.output_count;
  const uint64_t r = c.plan.contraction_count;
  std::vector<std::vector<Partial>> partials(m);
  for (auto& p : partials) p.resize(threads);
  detail::run_on_own_threads(threads, threads, [&](uint32_t, uint64_t first, uint64_t last) {
    std::vector<uint64_t> base;
    for (uint64_t j = first; j < last; ++j) {
      for (uint64_t i = 0; i < m; ++i) {
        c.input_offsets(i, base);
        range(partials[i][j], range_bound(j, r, threads), range_bound(j + 1, r, threads), base);
      }
    }
  });
  for (uint64_t i = 0; i < m; ++i) {
    join(i, partials[i]);
    std::vector<Partial>().swap(partials[i]);
  }
}

void run_split(const Contraction& c, uint32_t threads, ArrayExpr& result) {
  run_split<ExprImpl>(
      c, threads,
      [&](ExprImpl& partial, uint64_t from, uint64_t to, const std::vector<uint64_t>& base) {
        if (to - from > 1 && einsum_presize_fits(1, to - from - 1)) partial.reserve_terms(to - from - 1);
        c.contract_range(from, to, base, partial);
      },
      [&](uint64_t i, std::vector<ExprImpl>& partials) { merge_partials_into(result.data[i], partials, threads); });
}

void run_split(const Contraction& c, uint32_t threads, ArrayInt& result) {
  run_split<coeff_t>(
      c, threads,
      [&](coeff_t& partial, uint64_t from, uint64_t to, const std::vector<uint64_t>& base) {
        c.contract_range_int(from, to, base, partial);
      },
      [&](uint64_t i, std::vector<coeff_t>& partials) {
        coeff_t s = 0;
        for (const coeff_t& p : partials) s += p;
        result.data[i] = std::move(s);
      });
}

template <class T>
void* contract_into(const EinsumPlan& plan, const Contraction& c) {
  std::unique_ptr<ArrayImpl<T>> result(
      array_create_zero<T>(plan.output_extents.data(), plan.output_extents.size(), "zelk_einsum"));
  const uint32_t threads = detail::num_threads();
  if (einsum_splits(plan.output_count, plan.contraction_count, threads)) {
    run_split(c, threads, *result);
  } else {
    run_per_element(c, *result);
  }
  return result.release();
}

}  // namespace

bool einsum_presize_fits(uint64_t arrays, uint64_t slots) noexcept {
  // The slot count alone fits 128 bits; its size in bytes might not.
  return static_cast<unsigned __int128>(arrays) * slots <= kPresizeBudgetBytes / sizeof(TermImpl);
}

bool einsum_splits(uint64_t outputs, uint64_t tuples, uint32_t threads) noexcept {
  return outputs <= kSplitMaxOutputs && threads > 1 && outputs != 0 && tuples != 0 &&
         static_cast<unsigned __int128>(outputs) * tuples > kSplitMinWork;
}

void* einsum(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs,
             bool expr_output, uint64_t out_dim) {
  EinsumPlan plan = einsum_plan(subscript, n_inputs, tags, inputs);
  const uint64_t n_out = plan.output_labels.size();
  if (out_dim != n_out) {
    fatal("einsum: OutDim mismatch \u2014 subscript \"" + std::string(subscript) + "\" produces " +
          std::to_string(n_out) + " output axis(es), but the call was einsum<" + std::to_string(out_dim) + ">()");
  }
  if (!expr_output) {
    for (int32_t j = 0; j < n_inputs; ++j) {
      if (tags[j] != 1) {
        fatal("einsum: int output requires all inputs to be coeff_t (input " + std::to_string(j) +
              " has type tag " + std::to_string(tags[j]) + ")");
      }
    }
  }
  // The output count fits 64 bits: the result's shape was accepted.
  plan.output_count = 1;
  for (uint64_t e : plan.output_extents) plan.output_count *= e;
  const Contraction c(plan, n_inputs, tags, inputs);
  if (expr_output) return contract_into<ExprImpl>(plan, c);
  return contract_into<coeff_t>(plan, c);
}

}  // namespace zelk
