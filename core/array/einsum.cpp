#include "einsum.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "array_create.hpp"
#include "einsum_order.hpp"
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

void run_per_element(const Contraction& c, bool presize_terms, ArrayExpr& result) {
  const uint64_t m = c.plan.output_count;
  const uint64_t r = c.plan.contraction_count;
  const bool presize = presize_terms && r > 1 && einsum_presize_fits(m, r - 1);
  detail::par_for_impl(m, m, [&](uint64_t i) {
    std::vector<uint64_t> base;
    c.input_offsets(i, base);
    ExprImpl& e = result.data[i];
    if (presize && e.capacity < r - 1) e.reserve_terms(r - 1);
    c.contract_range(0, r, base, e);
  });
}

void run_per_element(const Contraction& c, bool, ArrayInt& result) {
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

void run_split(const Contraction& c, uint32_t threads, bool presize_terms, ArrayExpr& result) {
  run_split<ExprImpl>(
      c, threads,
      [&](ExprImpl& partial, uint64_t from, uint64_t to, const std::vector<uint64_t>& base) {
        if (presize_terms && to - from > 1 && einsum_presize_fits(1, to - from - 1)) {
          partial.reserve_terms(to - from - 1);
        }
        c.contract_range(from, to, base, partial);
      },
      [&](uint64_t i, std::vector<ExprImpl>& partials) { merge_partials_into(result.data[i], partials, threads); });
}

void run_split(const Contraction& c, uint32_t threads, bool, ArrayInt& result) {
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

// The result array of the plan, filled. With presize_terms, every term array
// is first sized for one term per tuple (the common case of a result); an
// intermediate of a pairwise contraction, whose elements mostly hold far
// fewer terms, grows its term arrays as terms come instead.
template <class T>
std::unique_ptr<ArrayImpl<T>> contract_into(const EinsumPlan& plan, const Contraction& c, bool presize_terms = true) {
  std::unique_ptr<ArrayImpl<T>> result(
      array_create_zero<T>(plan.output_extents.data(), plan.output_extents.size(), "zelk_einsum"));
  const uint32_t threads = detail::num_threads();
  if (einsum_splits(plan.output_count, plan.contraction_count, threads)) {
    run_split(c, threads, presize_terms, *result);
  } else {
    run_per_element(c, presize_terms, *result);
  }
  return result;
}

uint64_t product_of(const std::vector<uint64_t>& extents) noexcept {
  uint64_t n = 1;
  for (uint64_t e : extents) n *= e;
  return n;
}

// An operand of a pairwise contraction: an input, or an intermediate array
// of this call (owned here, tag 1 or 3).
struct Operand {
  std::vector<EinsumLabel> labels;
  int32_t tag = 0;
  const void* handle = nullptr;
  std::unique_ptr<ArrayInt> ints;
  std::unique_ptr<ArrayExpr> exprs;
};

// The average number of terms an element brings into a product (see
// EinsumOperandEstimate).
double density_of(int32_t tag, const void* handle) {
  auto average = [](const auto& a, auto&& weight) {
    double sum = 0;
    for (uint64_t i = 0; i < a.size; ++i) sum += weight(a.data[i]);
    return a.size == 0 ? 0.0 : sum / static_cast<double>(a.size);
  };
  switch (tag) {
    case 0: return 1;
    case 1: return average(*static_cast<const ArrayInt*>(handle), [](const coeff_t& v) { return v != 0 ? 1.0 : 0.0; });
    case 2:
      return average(*static_cast<const ArrayTerm*>(handle),
                     [](const TermImpl& t) { return t.coeff != 0 ? 1.0 : 0.0; });
    default:
      return average(*static_cast<const ArrayExpr*>(handle), [](const ExprImpl& e) {
        return static_cast<double>(e.term_count()) + (e.constant != 0 ? 1.0 : 0.0);
      });
  }
}

// Contracts the operands into an array with the given output labels. The
// integer operands go first: a zero among them ends a tuple's product before
// any term is built, and a product's literals keep the order of the others.
template <class T>
std::unique_ptr<ArrayImpl<T>> contract_operands(std::vector<const Operand*> ops, const std::vector<EinsumLabel>& output,
                                                bool presize_terms) {
  std::stable_partition(ops.begin(), ops.end(), [](const Operand* op) { return op->tag == 1; });
  std::vector<std::vector<EinsumLabel>> labels;
  std::vector<int32_t> tags;
  std::vector<const void*> handles;
  for (const Operand* op : ops) {
    labels.push_back(op->labels);
    tags.push_back(op->tag);
    handles.push_back(op->handle);
  }
  EinsumPlan plan = einsum_plan_of_labels(std::move(labels), &output, tags.data(), handles.data(), "");
  plan.output_count = product_of(plan.output_extents);
  const Contraction c(plan, static_cast<int32_t>(tags.size()), tags.data(), handles.data());
  return contract_into<T>(plan, c, presize_terms);
}

// Whether contracting pairs gives the values of one pass. A pair's
// intermediate sums products that one pass would add one by one; that is
// the same wherever coefficients and energies share one ring (one width, or
// exact), and wherever every product holds a literal (terms keep the
// coefficient width, nothing reaches the constant). One pass without an
// expression input forms each constant product at the coefficient width and
// widens it, which sums of such products at the energy width would not.
bool pairs_keep_values(bool expr_output, int32_t n, const int32_t* tags) {
  if constexpr (std::is_same_v<coeff_t, energy_t>) return true;
  if (!expr_output) return true;
  return std::any_of(tags, tags + n, [](int32_t t) { return t == 0; });
}

// Contracts pairs in the order einsum_next_pair chooses, then the remaining
// operands in one pass into the result. Null when no pair is worth it (the
// caller then runs one pass over the inputs).
template <class T>
std::unique_ptr<ArrayImpl<T>> contract_pairwise(const EinsumPlan& plan, int32_t n, const int32_t* tags,
                                                const void* const* inputs, bool forced) {
  std::vector<Operand> ops(static_cast<size_t>(n));
  std::vector<EinsumOperandEstimate> estimates(static_cast<size_t>(n));
  for (size_t k = 0; k < ops.size(); ++k) {
    ops[k].labels = plan.input_labels[k];
    ops[k].tag = tags[k];
    ops[k].handle = inputs[k];
    estimates[k] = {ops[k].labels, density_of(tags[k], inputs[k]), tags[k] == 1};
  }
  bool paired = false;
  while (auto pair = einsum_next_pair(estimates, plan.extent_of, plan.output_labels, forced)) {
    Operand merged;
    merged.labels = pair->kept;
    const std::vector<const Operand*> two = {&ops[pair->a], &ops[pair->b]};
    if (ops[pair->a].tag == 1 && ops[pair->b].tag == 1) {
      merged.ints = contract_operands<coeff_t>(two, merged.labels, false);
      merged.tag = 1;
      merged.handle = merged.ints.get();
    } else {
      merged.exprs = contract_operands<ExprImpl>(two, merged.labels, false);
      merged.tag = 3;
      merged.handle = merged.exprs.get();
    }
    estimates[pair->a] = {merged.labels, density_of(merged.tag, merged.handle), merged.tag == 1};
    estimates.erase(estimates.begin() + static_cast<std::ptrdiff_t>(pair->b));
    ops[pair->a] = std::move(merged);
    ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(pair->b));
    paired = true;
  }
  if (!paired) return nullptr;
  std::vector<const Operand*> rest;
  for (const Operand& op : ops) rest.push_back(&op);
  return contract_operands<T>(rest, plan.output_labels, true);
}

template <class T>
void* contract(const EinsumPlan& plan, int32_t n, const int32_t* tags, const void* const* inputs, EinsumOrder order) {
  if (n >= 3 && order != EinsumOrder::one_pass && pairs_keep_values(std::is_same_v<T, ExprImpl>, n, tags)) {
    if (auto r = contract_pairwise<T>(plan, n, tags, inputs, order == EinsumOrder::pairwise)) return r.release();
  }
  const Contraction c(plan, n, tags, inputs);
  return contract_into<T>(plan, c).release();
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
             bool expr_output, uint64_t out_dim, EinsumOrder order) {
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
  // Wraps only for a shape the result refuses.
  plan.output_count = product_of(plan.output_extents);
  if (expr_output) return contract<ExprImpl>(plan, n_inputs, tags, inputs, order);
  return contract<coeff_t>(plan, n_inputs, tags, inputs, order);
}

}  // namespace zelk
