/*
 * Adds up array elements by appending their terms to expressions, with each source read through
 * flat row-major offsets. Sums along an axis first turn the shape into a start offset and a step
 * per line, then fill one result element per line, so parallel work there is divided by output.
 * Whole-array sums of expressions and list sums share one helper that divides the items instead
 * and joins the partial sums in item order. Nearly every path counts the incoming terms before
 * appending, so the term storage is reserved once.
 */
#include "array_sums.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "array_create.hpp"
#include "array_reshape.hpp"
#include "element_rules.hpp"
#include "expr_accumulate.hpp"
#include "fatal.hpp"
#include "own_threads.hpp"
#include "partial_merge.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace {

// Counted in items, not in terms: 9,999 long expressions are still summed serially, 10,000 short
// ones are split.
constexpr uint64_t kThreadedSumMin = 10000;

// Geometry of the lines along one axis: the result has the source's axes but
// the summed one; output o's line starts at line_start(o) and steps by step.
struct AxisLines {
  std::vector<uint64_t> source_strides;  // row-major strides of the source
  std::vector<uint64_t> result_shape;
  std::vector<uint64_t> result_strides;
  uint64_t axis = 0;
  uint64_t length = 0;  // extent of the axis
  uint64_t step = 0;    // stride of the axis
  uint64_t outputs = 1;

  // For shape {2, 3, 4} and axis 1 the source strides are {12, 4, 1}, the result shape {2, 4} with
  // strides {4, 1}, length 3, step 4 and outputs 8. A one-axis source leaves an empty result shape
  // and outputs at 1.
  AxisLines(const uint64_t* shape, uint64_t ndim, int32_t ax, const char* who) {
    // Has to come first: it rejects ndim 0, for which ndim - 1 below would wrap around.
    axis = checked_axis(ax, ndim, who);
    source_strides.assign(ndim, 1);
    for (uint64_t k = ndim - 1; k > 0; --k) source_strides[k - 1] = source_strides[k] * shape[k];
    for (uint64_t k = 0; k < ndim; ++k) {
      if (k != axis) result_shape.push_back(shape[k]);
    }
    result_strides.assign(result_shape.size(), 1);
    for (uint64_t k = result_shape.size(); k > 1; --k) result_strides[k - 2] = result_strides[k - 1] * result_shape[k - 1];
    for (uint64_t e : result_shape) outputs *= e;
    length = shape[axis];
    step = source_strides[axis];
  }

  // Splits o into result coordinates and weighs each with the source stride of its axis; j trails
  // d by one once the summed axis is passed. In the {2, 3, 4} example o = 5 is coordinates (1, 1),
  // so the line starts at 12 + 1 = 13 and visits 13, 17 and 21. Needs o < outputs, which also
  // rules out a zero divisor, since a zero result extent leaves no outputs.
  uint64_t line_start(uint64_t o) const noexcept {
    uint64_t base = 0;
    uint64_t j = 0;
    for (uint64_t d = 0; d < source_strides.size(); ++d) {
      if (d == axis) continue;
      base += (o / result_strides[j]) * source_strides[d];
      o %= result_strides[j];
      ++j;
    }
    return base;
  }
};

// Sums items [0, n) as sum_range(partial, begin, end) does, in one contiguous
// range per configured thread when the list is large.
template <class SumRange>
ExprImpl threaded_sum(uint64_t n, SumRange&& sum_range) {
  const uint32_t threads = detail::num_threads();
  if (threads < 2 || n < kThreadedSumMin) {
    ExprImpl result;
    sum_range(result, 0, n);
    return result;
  }
  std::vector<ExprImpl> partials(threads);
  // One chunk per range; 128-bit products, since t * n may pass 64 bits.
  detail::run_on_own_threads(threads, threads, [&](uint32_t, uint64_t first, uint64_t last) {
    for (uint64_t t = first; t < last; ++t) {
      // Neighbouring ranges share a bound, so no item is skipped or taken twice: 10,000 items on 3
      // threads give [0, 3333), [3333, 6666) and [6666, 10000).
      const auto begin = static_cast<uint64_t>(static_cast<unsigned __int128>(t) * n / threads);
      const auto end = static_cast<uint64_t>(static_cast<unsigned __int128>(t + 1) * n / threads);
      sum_range(partials[t], begin, end);
    }
  });
  ExprImpl result;
  // The partials lie in range order, which keeps the terms in the order of the serial sum.
  merge_partials_into(result, partials, 1);
  return result;
}

}  // namespace

std::optional<std::string> raw_kind_problem(int32_t code, const char* who) {
  if (code >= 0 && code <= 2) return std::nullopt;
  return std::string(who) + ": unknown element kind code " + std::to_string(code);
}

// The check precedes the cast, so a switch over the returned kind needs no default case.
RawKind checked_raw_kind(int32_t code, const char* who) {
  if (auto problem = raw_kind_problem(code, who)) fatal(*problem);
  return static_cast<RawKind>(code);
}

// Terms that the elements at base + t * step, t < length, add to a sum.
template <class T>
uint64_t line_terms(const T* data, uint64_t base, uint64_t length, uint64_t step) {
  // Expressions have to be visited one by one because their term counts differ; integers bring no
  // terms, and a variable or term counts as one.
  if constexpr (std::is_same_v<T, ExprImpl>) {
    uint64_t n = 0;
    for (uint64_t t = 0; t < length; ++t) n += data[base + t * step].term_count();
    return n;
  } else if constexpr (std::is_same_v<T, coeff_t>) {
    return 0;
  } else {
    return length;
  }
}

// A summed axis of extent 0 still yields its outputs, each an empty expression.
template <class T>
ArrayExpr* array_vector_sum(const ArrayImpl<T>& a, int32_t axis, const char* who) {
  const AxisLines lines(a.shape.data(), a.ndim(), axis, who);
  auto r = array_shell<ExprImpl>(lines.result_shape.data(), lines.result_shape.size(), who);
  return array_fill(std::move(r), true, [&](uint64_t o) {
    ExprImpl acc;
    const uint64_t base = lines.line_start(o);
    reserve_more(acc, line_terms(a.data, base, lines.length, lines.step));
    for (uint64_t t = 0; t < lines.length; ++t) add_into(acc, a.data[base + t * lines.step]);
    return acc;
  });
}

// The element kind fixes the layout of data: a block of pointers for expressions, but the values
// themselves for variables and terms.
void raw_vector_sum(const void* data, int32_t kind, const uint64_t* shape, uint64_t ndim, int32_t axis,
                    ExprImpl** out, const char* who) {
  const RawKind k = checked_raw_kind(kind, who);
  const AxisLines lines(shape, ndim, axis, who);
  const uint64_t d = lines.outputs;
  // Built aside, so that a failure releases everything built so far.
  std::vector<std::unique_ptr<ExprImpl>> built(d);
  detail::par_for_impl(d, d, [&](uint64_t o) { built[o] = std::make_unique<ExprImpl>(); });
  // Writes only to built[o], so different outputs can be summed at the same time without locking.
  auto add_line = [&](uint64_t o) {
    ExprImpl& acc = *built[o];
    const uint64_t base = lines.line_start(o);
    uint64_t terms = lines.length;
    if (k == RawKind::Expr) {
      terms = 0;
      for (uint64_t t = 0; t < lines.length; ++t) terms += static_cast<const ExprImpl* const*>(data)[base + t * lines.step]->term_count();
    }
    reserve_more(acc, terms);
    for (uint64_t t = 0; t < lines.length; ++t) {
      const uint64_t p = base + t * lines.step;
      switch (k) {
        case RawKind::Expr: acc.iadd_expr(*static_cast<const ExprImpl* const*>(data)[p]); break;
        case RawKind::Var: acc.iadd_var(static_cast<const vindex_t*>(data)[p]); break;
        case RawKind::Term: acc.iadd_term(static_cast<const TermImpl*>(data)[p]); break;
      }
    }
  };
  const uint32_t threads = detail::num_threads();
  // Measures the whole block, yet the threads divide outputs and never a single line: with d = 1
  // one thread does all the work.
  const bool large = static_cast<unsigned __int128>(d) * lines.length > 9999;
  detail::run_on_own_threads(d, threads >= 2 && large ? threads : 1, [&](uint32_t, uint64_t first, uint64_t last) {
    for (uint64_t o = first; o < last; ++o) add_line(o);
  });
  // Reached only after every line is summed; ownership of each expression passes to the caller
  // here.
  for (uint64_t o = 0; o < d; ++o) out[o] = built[o].release();
}

template <class T>
ExprImpl array_total(const ArrayImpl<T>& a) {
  const uint64_t n = a.size;
  if constexpr (std::is_same_v<T, ExprImpl>) {
    // Only expression arrays go through the threaded helper; the other element kinds are summed
    // serially.
    return threaded_sum(n, [&](ExprImpl& acc, uint64_t begin, uint64_t end) {
      reserve_more(acc, line_terms(a.data, begin, end - begin, 1));
      for (uint64_t i = begin; i < end; ++i) acc.iadd_expr(a.data[i]);
    });
  } else if constexpr (std::is_same_v<T, coeff_t>) {
    // A sum of values: each element is sign-extended and added at the energy
    // width.
    ExprImpl acc;
    for (uint64_t i = 0; i < n; ++i) acc.constant += a.data[i];
    return acc;
  } else {
    ExprImpl acc;
    reserve_more(acc, n);
    for (uint64_t i = 0; i < n; ++i) add_into(acc, a.data[i]);
    return acc;
  }
}

// Each of the n pointers is dereferenced twice, once to count and once to add, so none may be
// null. With n = 0 items is not read and the result is an empty expression.
ExprImpl expr_list_sum(const ExprImpl* const* items, uint64_t n) {
  return threaded_sum(n, [&](ExprImpl& acc, uint64_t begin, uint64_t end) {
    uint64_t terms = 0;
    for (uint64_t i = begin; i < end; ++i) terms += items[i]->term_count();
    reserve_more(acc, terms);
    for (uint64_t i = begin; i < end; ++i) acc.iadd_expr(*items[i]);
  });
}

// The template bodies are visible only in this source, so an element type declared extern in the
// header needs its line here too, or callers fail to link.
#define ZELK_ARRAY_SUMS_INSTANTIATE(T)                                                \
  template ArrayExpr* array_vector_sum<T>(const ArrayImpl<T>&, int32_t, const char*); \
  template ExprImpl array_total<T>(const ArrayImpl<T>&);
ZELK_ARRAY_SUMS_INSTANTIATE(vindex_t)
ZELK_ARRAY_SUMS_INSTANTIATE(coeff_t)
ZELK_ARRAY_SUMS_INSTANTIATE(TermImpl)
ZELK_ARRAY_SUMS_INSTANTIATE(ExprImpl)
#undef ZELK_ARRAY_SUMS_INSTANTIATE

}  // namespace zelk
