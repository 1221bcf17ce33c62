// Tensor contraction against a plain nested-loop reference, for every input
// kind, repeated and diagonal labels, implicit outputs, both ways of running
// (one task per result element, or one element split over threads) and the
// usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "einsum.hpp"
#include "einsum_order.hpp"
#include "simplify.hpp"
#include "whole_testing.hpp"
#include "worker_pool.hpp"

namespace zelk::test {
namespace {

enum Tag : int32_t { V = 0, I = 1, T = 2, E = 3 };

// One input of any kind, owning its array.
struct Input {
  int32_t tag;
  std::vector<uint64_t> shape;
  std::shared_ptr<void> handle;
  const void* get() const { return handle.get(); }
};

uint64_t count_of(const std::vector<uint64_t>& shape) {
  uint64_t n = 1;
  for (uint64_t e : shape) n *= e;
  return n;
}

// Inputs with varied contents: negated literals, integers beyond 64 bits
// and zeros, terms of several literals (optionally some without literals),
// expressions with constants.
Input make_input(int32_t tag, const std::vector<uint64_t>& shape, uint64_t seed, bool literal_free_terms = false) {
  const uint64_t n = count_of(shape);
  const uint32_t first = zelk_new_var_array("ein", &n, 1);
  auto lit = [&](uint64_t i) { return (first + static_cast<uint32_t>(i)) | ((i + seed) % 3 == 0 ? kNegBit : 0); };
  Input in{tag, shape, nullptr};
  switch (tag) {
    case V: {
      std::vector<uint32_t> lits(n);
      for (uint64_t i = 0; i < n; ++i) lits[i] = lit(i);
      in.handle.reset(zelk_array_var_create_data(lits.data(), shape.data(), shape.size()),
                      [](void* p) { zelk_array_var_destroy(static_cast<ArrayVar*>(p)); });
      break;
    }
    case I: {
      std::vector<Big> values(n);
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = i + seed;
        values[i] = k % 5 == 0 ? Big(0) : (k % 7 == 0 ? (Big(1) << 70) + k : Big(static_cast<long>(k % 9) - 4));
      }
      in.handle.reset(IntKind::create_data(values, shape.data(), shape.size()),
                      [](void* p) { zelk_array_int_destroy(static_cast<ArrayInt*>(p)); });
      break;
    }
    case T: {
      std::vector<TermImpl> terms;
      for (uint64_t i = 0; i < n; ++i) {
        TermImpl t(coeff_t(static_cast<long>((i + seed) % 4) - 1), VarArray(lit(i)));
        if (i % 2) t.vars.add(lit(i + 1));
        // Now and then a term without literals and a coefficient beyond 64 bits.
        if (literal_free_terms && (i + seed) % 3 == 1) t = TermImpl(coeff_t((Big(1) << 66) - 3));
        terms.push_back(std::move(t));
      }
      std::vector<const TermImpl*> handles;
      for (const TermImpl& t : terms) handles.push_back(&t);
      in.handle.reset(zelk_array_term_create_data(handles.data(), shape.data(), shape.size()),
                      [](void* p) { zelk_array_term_destroy(static_cast<ArrayTerm*>(p)); });
      break;
    }
    default: {
      std::vector<ExprImpl> es(n);
      for (uint64_t i = 0; i < n; ++i) {
        es[i].constant = static_cast<long>((i + seed) % 3);
        es[i].iadd_var(lit(i));
        if (i % 2) es[i].iadd_term_move(TermImpl(coeff_t(-2), VarArray(lit(i + 1))));
      }
      in.handle.reset(expr_array(es, shape).release(),
                      [](void* p) { zelk_array_expr_destroy(static_cast<ArrayExpr*>(p)); });
    }
  }
  return in;
}

// The reference: every output tuple, every contraction tuple in row-major
// order, the product of the selected elements built as the contraction
// defines it: with an expression input through the expression products,
// of which only the terms with a coefficient other than 0 are added.
struct Reference {
  std::vector<uint64_t> shape;
  std::vector<ExprValue> exprs;
  std::vector<Big> ints;
};

Reference reference(const std::vector<std::string>& labels, const std::string& output, const std::vector<Input>& in) {
  std::map<signed char, uint64_t> extent;
  for (size_t k = 0; k < in.size(); ++k) {
    for (size_t a = 0; a < labels[k].size(); ++a) extent[static_cast<signed char>(labels[k][a])] = in[k].shape[a];
  }
  std::vector<signed char> contraction;
  for (const auto& [c, e] : extent) {
    if (output.find(static_cast<char>(c)) == std::string::npos) contraction.push_back(c);
  }
  Reference r;
  for (char c : output) r.shape.push_back(extent[static_cast<signed char>(c)]);
  const uint64_t m = count_of(r.shape);
  std::vector<uint64_t> cext;
  for (signed char c : contraction) cext.push_back(extent[c]);
  const uint64_t tuples = count_of(cext);
  const bool expr_path = std::any_of(in.begin(), in.end(), [](const Input& x) { return x.tag == E; });
  for (uint64_t o = 0; o < m; ++o) {
    std::map<signed char, uint64_t> value;
    uint64_t rest = o;
    for (size_t j = output.size(); j-- > 0;) {
      value[static_cast<signed char>(output[j])] = rest % r.shape[j];
      rest /= r.shape[j];
    }
    ExprImpl acc;
    Big int_acc = 0;
    for (uint64_t t = 0; t < tuples; ++t) {
      uint64_t tr = t;
      for (size_t j = contraction.size(); j-- > 0;) {
        value[contraction[j]] = tr % cext[j];
        tr /= cext[j];
      }
      // Output labels that repeat take the index of their last axis.
      for (size_t j = 0; j < output.size(); ++j) {
        uint64_t rj = o;
        for (size_t q = output.size(); q-- > j + 1;) rj /= r.shape[q];
        if (output.find_last_of(output[j]) == j) value[static_cast<signed char>(output[j])] = rj % r.shape[j];
      }
      std::vector<uint64_t> off(in.size(), 0);
      for (size_t k = 0; k < in.size(); ++k) {
        uint64_t stride = 1;
        for (size_t a = labels[k].size(); a-- > 0;) {
          off[k] += value[static_cast<signed char>(labels[k][a])] * stride;
          stride *= in[k].shape[a];
        }
      }
      Big ip = 1;
      ExprImpl p;
      p.constant = 1;
      TermImpl term(coeff_t(1));
      bool zero = false;
      for (size_t k = 0; k < in.size(); ++k) {
        const void* h = in[k].get();
        switch (in[k].tag) {
          case V: {
            const uint32_t x = static_cast<const ArrayVar*>(h)->data[off[k]];
            p = p.mul_var(x);
            term.vars.add(x);
            break;
          }
          case I: {
            const coeff_t& c = static_cast<const ArrayInt*>(h)->data[off[k]];
            ip *= Big(c);
            p.imul_int(c);
            term.coeff *= c;
            break;
          }
          case T: {
            const TermImpl& x = static_cast<const ArrayTerm*>(h)->data[off[k]];
            p = p.mul_term(x);
            term.coeff *= x.coeff;
            term.vars.append(x.vars);
            break;
          }
          default:
            p = p.mul(static_cast<const ArrayExpr*>(h)->data[off[k]]);
        }
        zero = zero || term.coeff == 0;
      }
      int_acc += ip;
      if (expr_path) {
        acc.constant += p.constant;
        p.for_each_term([&](const TermImpl& t) {
          if (t.coeff != 0) acc.iadd_term(t);
        });
      } else if (!zero) {
        if (term.degree() == 0) {
          acc.constant += energy_t(term.coeff);
        } else {
          acc.iadd_term(term);
        }
      }
    }
    r.exprs.push_back(expr_value(acc));
    r.ints.push_back(int_acc);
  }
  return r;
}

std::vector<std::string> split_groups(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Runs the subscript "<groups>-><output>" (the explicit output of the
// reference) as written in `call`, and compares every element.
void expect_matches_reference(const std::string& call, const std::string& groups, const std::string& output,
                              const std::vector<Input>& in) {
  SCOPED_TRACE(call);
  const Reference ref = reference(split_groups(groups), output, in);
  std::vector<int32_t> tags;
  std::vector<const void*> handles;
  for (const Input& x : in) {
    tags.push_back(x.tag);
    handles.push_back(x.get());
  }
  auto r = own(static_cast<ArrayExpr*>(
      zelk_einsum(call.c_str(), static_cast<int32_t>(in.size()), tags.data(), handles.data(), 1, output.size())));
  ASSERT_EQ(r->shape, ref.shape);
  for (uint64_t i = 0; i < r->size; ++i) ASSERT_EQ(expr_value(r->data[i]), ref.exprs[i]) << "element " << i;
  if (std::all_of(tags.begin(), tags.end(), [](int32_t t) { return t == I; })) {
    auto ri = own(static_cast<ArrayInt*>(
        zelk_einsum(call.c_str(), static_cast<int32_t>(in.size()), tags.data(), handles.data(), 0, output.size())));
    ASSERT_EQ(ri->shape, ref.shape);
    for (uint64_t i = 0; i < ri->size; ++i) ASSERT_EQ(Big(ri->data[i]), ref.ints[i]) << "element " << i;
  }
}

// A subscript as called, its groups and explicit output for the
// reference, and the kinds and shapes of its inputs.
struct EinsumCase {
  std::string call, groups, output;
  std::vector<std::pair<int32_t, std::vector<uint64_t>>> inputs;
};

void run_against_reference(const std::vector<EinsumCase>& cases, uint64_t seed) {
  for (const EinsumCase& c : cases) {
    std::vector<Input> in;
    for (const auto& [tag, shape] : c.inputs) in.push_back(make_input(tag, shape, ++seed));
    expect_matches_reference(c.call, c.groups, c.output, in);
  }
}

TEST(Einsum, SmallCasesOfEveryKindAgainstTheReference) {
  const std::vector<EinsumCase> cases = {
      {"ij,jk->ik", "ij,jk", "ik", {{V, {2, 3}}, {I, {3, 4}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{I, {2, 3}}, {I, {3, 4}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{T, {2, 3}}, {E, {3, 2}}}},
      {"i,i->i", "i,i", "i", {{V, {4}}, {V, {4}}}},
      {"i,j->ij", "i,j", "ij", {{V, {2}}, {I, {3}}}},
      {"i,i", "i,i", "", {{V, {5}}, {T, {5}}}},
      {"ij->ji", "ij", "ji", {{V, {2, 3}}}},
      {"ji", "ji", "ij", {{T, {2, 3}}}},
      {"ii->i", "ii", "i", {{E, {3, 3}}}},
      {"ii", "ii", "", {{I, {3, 3}}}},
      {"ij", "ij", "ij", {{V, {2, 2}}}},
      {",i->i", ",i", "i", {{E, {}}, {V, {3}}}},
      {"i->ii", "i", "ii", {{V, {3}}}},
      {"ba,ac", "ba,ac", "bc", {{V, {2, 3}}, {I, {3, 2}}}},
      {"bA,A", "bA,A", "b", {{I, {2, 3}}, {I, {3}}}},
      {"Zb,a", "Zb,a", "Zab", {{V, {2, 2}}, {V, {2}}}},
      {"ij,jk, ->ignored", "ij,jk", "ik", {{V, {2, 2}}, {E, {2, 2}}}},
      {" i j ,\tj\nk -> i k ", "ij,jk", "ik", {{I, {2, 3}}, {T, {3, 2}}}},
      {"ij,jk,k,i->ik", "ij,jk,k,i", "ik", {{V, {2, 2}}, {T, {2, 3}}, {I, {3}}, {E, {2}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{V, {2, 0}}, {I, {0, 3}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{I, {2, 0}}, {I, {0, 3}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{V, {0, 2}}, {I, {2, 3}}}},
  };
  run_against_reference(cases, 0);
}

TEST(Einsum, ExactProductsOfTheSmallForms) {
  Own<ArrayVar> x = var_array({2}, "ex");
  const int32_t vv[2] = {V, V};
  const void* same[2] = {x.get(), x.get()};
  // i,i->: x_i x_i, the literal twice, in ascending i.
  auto d = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, vv, same, 1, 0)));
  EXPECT_EQ(expr_value(d->data[0]), (ExprValue{0, {{1, {x->data[0], x->data[0]}}, {1, {x->data[1], x->data[1]}}}, -1}));
  // (x + 1)(x + 1) over one-element expression arrays: 1, then x, x, x x.
  ExprImpl e = var_expr(x->data[0]);
  e.constant = 1;
  Own<ArrayExpr> a = expr_array({e}, {1});
  const int32_t ee[2] = {E, E};
  const void* aa[2] = {a.get(), a.get()};
  auto sq = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, ee, aa, 1, 0)));
  const uint32_t v = x->data[0];
  EXPECT_EQ(expr_value(sq->data[0]), (ExprValue{1, {{1, {v}}, {1, {v}}, {1, {v, v}}}, -1}));
  // A zero integer factor leaves no trace without an expression input.
  Own<ArrayInt> zero = int_array({0, 3}, {2});
  const int32_t vi[2] = {V, I};
  const void* xz[2] = {x.get(), zero.get()};
  auto z = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, vi, xz, 1, 0)));
  EXPECT_EQ(expr_value(z->data[0]), (ExprValue{0, {{3, {x->data[1]}}}, -1}));
}

// Zero factors, zero coefficients inside expression and term elements, and
// products that cancel leave no term on any path, in both modes.
TEST(Einsum, ZeroProductsLeaveNoTermOnAnyPath) {
  Own<ArrayVar> x = var_array({3}, "zx");
  const uint32_t v0 = x->data[0], v1 = x->data[1], v2 = x->data[2];
  // Elements with a zero array term (0 * v1 after the head) and a constant.
  std::vector<ExprImpl> es(3);
  for (uint64_t i = 0; i < 3; ++i) {
    es[i].constant = static_cast<long>(i);
    es[i].iadd_var(x->data[i]);
    es[i].iadd_term_move(TermImpl(term_coeff_t(0), VarArray(v1)));
    es[i].iadd_term_move(TermImpl(term_coeff_t(-2), VarArray(v2)));
  }
  Own<ArrayExpr> ex = expr_array(es, {3});
  Own<ArrayInt> c = int_array({0, 5, 0}, {3});
  std::vector<TermImpl> ts;
  ts.emplace_back(term_coeff_t(0), VarArray(v0));
  ts.emplace_back(term_coeff_t(3), VarArray(v1));
  ts.emplace_back(term_coeff_t(0), VarArray(v2));
  std::vector<const TermImpl*> th = {&ts[0], &ts[1], &ts[2]};
  auto t = own(zelk_array_term_create_data(th.data(), std::vector<uint64_t>{3}.data(), 1));
  struct Case {
    std::vector<int32_t> tags;
    std::vector<const void*> inputs;
    ExprValue want;
  };
  const std::vector<Case> cases = {
      // sum_i e_i * c_i: only i = 1 counts, its zero term stays out.
      {{E, I}, {ex.get(), c.get()}, {5, {{5, {v1}}, {-10, {v2}}}, -1}},
      {{I, E}, {c.get(), ex.get()}, {5, {{5, {v1}}, {-10, {v2}}}, -1}},
      // sum_i e_i * t_i: only t_1 = 3 v1 is not zero.
      {{E, T}, {ex.get(), t.get()}, {0, {{3, {v1}}, {3, {v1, v1}}, {-6, {v2, v1}}}, -1}},
      // sum_i e_i * e_i: the zero term times anything leaves nothing.
      {{E, E},
       {ex.get(), ex.get()},
       {5,
        {{1, {v0, v0}}, {-2, {v0, v2}}, {-2, {v2, v0}}, {4, {v2, v2}},                         // i = 0
         {1, {v1}}, {-2, {v2}}, {1, {v1}}, {-2, {v2}},                                         // i = 1
         {1, {v1, v1}}, {-2, {v1, v2}}, {-2, {v2, v1}}, {4, {v2, v2}},                         //
         {2, {v2}}, {-4, {v2}}, {2, {v2}}, {-4, {v2}},                                         // i = 2
         {1, {v2, v2}}, {-2, {v2, v2}}, {-2, {v2, v2}}, {4, {v2, v2}}},
        -1}},
      // Without an expression input (term path) the same rule.
      {{V, T}, {x.get(), t.get()}, {0, {{3, {v1, v1}}}, -1}},
  };
  for (const Case& k : cases) {
    auto r = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, k.tags.data(), k.inputs.data(), 1, 0)));
    EXPECT_EQ(expr_value(r->data[0]), k.want) << "tags " << k.tags[0] << k.tags[1];
  }
  // An expression array times a sparse integer matrix, the first step of a
  // two-step contraction: two terms per non-zero entry, in both modes.
  const uint64_t n = 400;
  Own<ArrayVar> y = var_array({n}, "zy");
  std::vector<ExprImpl> ys;
  for (uint64_t j = 0; j < n; ++j) {
    ys.push_back(var_expr(y->data[j]));
    ys.back().iadd_term_move(TermImpl(term_coeff_t(-2), VarArray(y->data[(j + 1) % n])));
  }
  Own<ArrayExpr> ye = expr_array(ys, {n});
  std::vector<Big> shift(n * n, 0);
  for (uint64_t i = 0; i < n; ++i) shift[i * n + (i + 1) % n] = 7;
  Own<ArrayInt> s = int_array(shift, {n, n});
  const int32_t ei[2] = {E, I};
  const void* ys_s[2] = {ye.get(), s.get()};
  auto next = own(static_cast<ArrayExpr*>(zelk_einsum("j,ij->i", 2, ei, ys_s, 1, 1)));
  for (uint64_t i = 0; i < n; ++i) {
    ASSERT_EQ(expr_value(next->data[i]),
              (ExprValue{0, {{7, {y->data[(i + 1) % n]}}, {-14, {y->data[(i + 2) % n]}}}, -1}))
        << "row " << i;
  }
  // One element over all n * n tuples: split mode when threads allow.
  auto total = own(static_cast<ArrayExpr*>(zelk_einsum("j,ij->", 2, ei, ys_s, 1, 0)));
  EXPECT_EQ(total->data[0].term_count(), 2 * n);
  total->data[0].for_each_term([](const TermImpl& term) { EXPECT_TRUE(term.coeff == 7 || term.coeff == -14); });
}

// Sizes on both sides of the split threshold (M x R > 99,999 with M below
// 10,000), run with the configured thread count of this process.
TEST(Einsum, BothModesAroundTheThresholdsGiveTheReference) {
  const std::vector<EinsumCase> cases = {
      {"i,i->", "i,i", "", {{V, {99999}}, {I, {99999}}}},
      {"i,i->", "i,i", "", {{V, {100000}}, {I, {100000}}}},
      {"i,i->", "i,i", "", {{I, {100001}}, {I, {100001}}}},
      {"ij,j->i", "ij,j", "i", {{V, {9999, 11}}, {I, {11}}}},
      {"ij,j->i", "ij,j", "i", {{V, {10000, 11}}, {I, {11}}}},
      {"i,i->", "i,i", "", {{E, {100001}}, {V, {100001}}}},
      {"ij,jk->ik", "ij,jk", "ik", {{T, {3, 40000}}, {I, {40000, 1}}}},
  };
  run_against_reference(cases, 100);
}

TEST(Einsum, RepeatedRunsGiveTheSameTermsAndSplitElementsLeaveTheHeadEmpty) {
  Own<ArrayVar> x = var_array({120000}, "rr");
  Own<ArrayVar> y = var_array({120000}, "rs");
  const int32_t vv[2] = {V, V};
  const void* xy[2] = {x.get(), y.get()};
  auto first = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, vv, xy, 1, 0)));
  auto second = own(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, vv, xy, 1, 0)));
  EXPECT_EQ(expr_value(first->data[0]), expr_value(second->data[0]));
  if (einsum_splits(1, 120000, detail::num_threads())) {
    EXPECT_TRUE(first->data[0].head_empty());
    zelk_expr_iadd_var(&first->data[0], 7);
    EXPECT_EQ(term_value(first->data[0].term_at(0)), (TermValue{1, {7}}));
  }
}

TEST(Einsum, SplitDecisionUsesWideProducts) {
  EXPECT_TRUE(einsum_splits(1, 100000, 2));
  EXPECT_FALSE(einsum_splits(1, 99999, 2));
  EXPECT_FALSE(einsum_splits(10000, 100, 2));
  EXPECT_TRUE(einsum_splits(9999, 11, 4));
  EXPECT_FALSE(einsum_splits(1, 100000, 1));
  EXPECT_FALSE(einsum_splits(0, 100000, 4));
  EXPECT_FALSE(einsum_splits(5, 0, 4));
  // 9,999 x 2^63 wraps to a small number in 64 bits.
  EXPECT_TRUE(einsum_splits(9999, uint64_t{1} << 63, 4));
  EXPECT_TRUE(einsum_splits(2, uint64_t{1} << 63, 4));
}

TEST(Einsum, PresizingStaysWithinItsBudget) {
  EXPECT_TRUE(einsum_presize_fits(90000, 299));
  EXPECT_FALSE(einsum_presize_fits(1, uint64_t{1} << 40));
  // 2^40 x 2^40 slots wrap to 0 in 64 bits.
  EXPECT_FALSE(einsum_presize_fits(uint64_t{1} << 40, uint64_t{1} << 40));
  EXPECT_FALSE(einsum_presize_fits(UINT64_MAX, UINT64_MAX));
}

// Contracts the inputs both ways: in one pass and pair by pair. Element by
// element, the two give the same polynomial once like terms are merged, and
// the same shape; an all-integer contraction the same integers.
void expect_pairs_match_one_pass(const std::string& subscript, uint64_t out_dim, const std::vector<Input>& in,
                                 EinsumOrder order = EinsumOrder::pairwise) {
  SCOPED_TRACE(subscript);
  std::vector<int32_t> tags;
  std::vector<const void*> handles;
  for (const Input& x : in) {
    tags.push_back(x.tag);
    handles.push_back(x.get());
  }
  const auto n = static_cast<int32_t>(in.size());
  auto one = own(static_cast<ArrayExpr*>(
      einsum(subscript.c_str(), n, tags.data(), handles.data(), true, out_dim, EinsumOrder::one_pass)));
  auto pairs =
      own(static_cast<ArrayExpr*>(einsum(subscript.c_str(), n, tags.data(), handles.data(), true, out_dim, order)));
  ASSERT_EQ(pairs->shape, one->shape);
  ASSERT_EQ(pairs->size, one->size);
  for (uint64_t i = 0; i < one->size; ++i) {
    ASSERT_EQ(expr_value(expr_simplify(pairs->data[i])), expr_value(expr_simplify(one->data[i]))) << "element " << i;
  }
  if (std::all_of(tags.begin(), tags.end(), [](int32_t t) { return t == I; })) {
    auto one_int = own(static_cast<ArrayInt*>(
        einsum(subscript.c_str(), n, tags.data(), handles.data(), false, out_dim, EinsumOrder::one_pass)));
    auto pairs_int =
        own(static_cast<ArrayInt*>(einsum(subscript.c_str(), n, tags.data(), handles.data(), false, out_dim, order)));
    ASSERT_EQ(pairs_int->shape, one_int->shape);
    for (uint64_t i = 0; i < one_int->size; ++i) ASSERT_EQ(Big(pairs_int->data[i]), Big(one_int->data[i])) << i;
  }
}

// Random subscripts over three to five small inputs of every kind: repeated
// labels within an input (diagonals), zero-axis inputs, extents of 0,
// labels that only one input and the output carry, explicit outputs with and
// without labels (repeats included) and implicit ones.
TEST(Einsum, PairwiseContractionGivesTheOnePassPolynomial) {
  std::mt19937_64 rng(34);
  const std::string alphabet = "ijkAb";
  for (int round = 0; round < 400; ++round) {
    std::map<char, uint64_t> extent;
    for (char c : alphabet) extent[c] = rng() % 10 == 0 ? 0 : 1 + rng() % 3;
    const size_t n = 3 + rng() % 3;
    const bool all_int = rng() % 5 == 0;
    std::vector<std::string> groups(n);
    std::vector<Input> in;
    std::map<char, int> occurrences;
    double work = 1;  // index tuples times the most terms of a product
    for (size_t k = 0; k < n; ++k) {
      std::vector<uint64_t> shape;
      for (size_t a = rng() % 4; a > 0; --a) {
        const char c = alphabet[rng() % alphabet.size()];
        groups[k] += c;
        shape.push_back(extent[c]);
        ++occurrences[c];
      }
      const int32_t tag = all_int ? int32_t{I} : static_cast<int32_t>(rng() % 4);
      if (tag == E) work *= 3;
      in.push_back(make_input(tag, shape, rng() % 1000, true));
    }
    for (const auto& [c, count] : occurrences) work *= static_cast<double>(extent[c]);
    if (work > 20000) continue;
    std::string subscript;
    for (size_t k = 0; k < n; ++k) subscript += (k ? "," : "") + groups[k];
    uint64_t out_dim = 0;
    if (rng() % 3 != 0 && !occurrences.empty()) {
      std::string output;
      for (size_t m = rng() % 4; m > 0; --m) {
        auto it = occurrences.begin();
        std::advance(it, rng() % occurrences.size());
        output += it->first;
      }
      subscript += "->" + output;
      out_dim = output.size();
    } else {
      for (const auto& [c, count] : occurrences) out_dim += count == 1 ? 1 : 0;
    }
    expect_pairs_match_one_pass(subscript, out_dim, in);
    if (HasFatalFailure()) return;
  }
}

// The TSP cost over x[i][t], distances d, the successor permutation p and x
// again: the automatic order pairs p with a copy of x, and the result is the
// polynomial of one pass. At 48 cities the intermediate (2,304 elements of
// 48 tuples) and the last pass (one element) both split over threads.
TEST(Einsum, TheFourOperandTourCostPairsThroughThePermutation) {
  const uint64_t n = 48;
  Own<ArrayVar> x = var_array({n, n}, "tour");
  std::vector<Big> d(n * n), p(n * n, 0);
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = 0; j < n; ++j) d[i * n + j] = i == j ? 0 : 1 + (i * 7 + j * 13) % 50;
    p[i * n + (i + 1) % n] = 1;
  }
  Input xs{V, {n, n},
           std::shared_ptr<void>(x.release(), [](void* h) { zelk_array_var_destroy(static_cast<ArrayVar*>(h)); })};
  Input ds{I, {n, n}, std::shared_ptr<void>(int_array(d, {n, n}).release(),
                                            [](void* h) { zelk_array_int_destroy(static_cast<ArrayInt*>(h)); })};
  Input ps{I, {n, n}, std::shared_ptr<void>(int_array(p, {n, n}).release(),
                                            [](void* h) { zelk_array_int_destroy(static_cast<ArrayInt*>(h)); })};
  expect_pairs_match_one_pass("it,ij,tu,ju->", 0, {xs, ds, ps, xs}, EinsumOrder::automatic);

  const std::map<EinsumLabel, uint64_t> extent = {{'i', n}, {'j', n}, {'t', n}, {'u', n}};
  const double dn = static_cast<double>(n);
  const std::vector<EinsumOperandEstimate> tour = {
      {{'i', 't'}, 1, false}, {{'i', 'j'}, 1 - 1 / dn, true}, {{'t', 'u'}, 1 / dn, true}, {{'j', 'u'}, 1, false}};
  const auto first = einsum_next_pair(tour, extent, {}, false);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->b, 2u);  // x with p: one term per element
  EXPECT_EQ(first->a, 0u);
  EXPECT_EQ(first->kept, (std::vector<EinsumLabel>{'i', 'u'}));
  // What remains, x[i][t + 1] d[i][j] x[j][t + 1] summed, is one pass of n^3
  // tuples; every further pair builds more terms.
  const std::vector<EinsumOperandEstimate> three = {{{'i', 'u'}, 1, false}, tour[1], tour[3]};
  EXPECT_FALSE(einsum_next_pair(three, extent, {}, false).has_value());
}

TEST(Einsum, PairsAreTakenWhereTheyCutTheWork) {
  // x[i][j] b[j][k] c[k][l] -> il with narrow i and k: the integer pair b c
  // sums over k before any term is built, so the terms of each output are
  // those of j alone.
  const std::map<EinsumLabel, uint64_t> wide = {{'i', 4}, {'j', 100}, {'k', 4}, {'l', 100}};
  std::vector<EinsumOperandEstimate> chain = {{{'i', 'j'}, 1, false}, {{'j', 'k'}, 1, true}, {{'k', 'l'}, 1, true}};
  const std::vector<EinsumLabel> il = {'i', 'l'};
  const auto pair = einsum_next_pair(chain, wide, il, false);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(std::make_pair(pair->a, pair->b), std::make_pair(size_t{1}, size_t{2}));
  EXPECT_EQ(pair->kept, (std::vector<EinsumLabel>{'j', 'l'}));
  // Few index tuples in all: one pass, unless pairs are forced; two
  // operands are always one pass.
  const std::map<EinsumLabel, uint64_t> small = {{'i', 4}, {'j', 10}, {'k', 4}, {'l', 10}};
  EXPECT_FALSE(einsum_next_pair(chain, small, il, false).has_value());
  EXPECT_TRUE(einsum_next_pair(chain, small, il, true).has_value());
  EXPECT_FALSE(einsum_next_pair({chain[0], chain[1]}, wide, il, true).has_value());
  // A contraction label of extent 0: nothing to do in any order.
  const std::map<EinsumLabel, uint64_t> empty = {{'i', 400}, {'j', 0}, {'k', 400}, {'l', 400}};
  EXPECT_FALSE(einsum_next_pair(chain, empty, il, false).has_value());
  // Variables throughout: one pass builds each product term once, as pairs
  // would, so it stays one pass.
  for (EinsumOperandEstimate& op : chain) op.integer = false;
  EXPECT_FALSE(einsum_next_pair(chain, wide, il, false).has_value());
}

TEST(Einsum, UsageErrors) {
  Own<ArrayVar> m = var_array({2, 3}, "ue");
  Own<ArrayVar> n = var_array({4, 2}, "uf");
  Own<ArrayInt> c = int_array({1, 2}, {2});
  const int32_t vv[2] = {V, V};
  const int32_t vi[2] = {V, I};
  const int32_t bad[1] = {7};
  const int32_t neg[1] = {-1};
  const void* mn[2] = {m.get(), n.get()};
  const void* mc[2] = {m.get(), c.get()};
  const void* mm[2] = {m.get(), m.get()};
  EXPECT_DEATH(zelk_einsum("i", 0, vv, mn, 1, 0), "zelk: einsum: requires at least one input");
  EXPECT_DEATH(zelk_einsum("ij", 2, vv, mn, 1, 0), "zelk: einsum: expected ',' separating 2 inputs in subscript \"ij\"");
  EXPECT_DEATH(zelk_einsum("ij->i,jk", 2, vv, mn, 1, 0), "expected ',' separating 2 inputs");
  EXPECT_DEATH(zelk_einsum("ij", 1, bad, mn, 1, 2), "zelk: einsum: unknown input type tag 7");
  EXPECT_DEATH(zelk_einsum("ij", 1, neg, mn, 1, 2), "unknown input type tag -1");
  EXPECT_DEATH(zelk_einsum("i,ij->j", 2, vv, mn, 1, 1),
               "zelk: einsum: input 0 has 2 dims but subscript has 1 labels \\(subscript=\"i,ij->j\"\\)");
  EXPECT_DEATH(zelk_einsum("ij,jk->ik", 2, vv, mn, 1, 2), "zelk: einsum: inconsistent size for label 'j': 3 vs 4");
  EXPECT_DEATH(zelk_einsum("ij,jk->ik", 2, vv, mm, 1, 2), "inconsistent size for label 'j': 3 vs 2");
  EXPECT_DEATH(zelk_einsum("ij,ik->q", 2, vv, mm, 1, 1), "zelk: einsum: output label 'q' not in any input");
  EXPECT_DEATH(zelk_einsum("ij,i->j", 2, vi, mc, 1, 2),
               "zelk: einsum: OutDim mismatch \u2014 subscript \"ij,i->j\" produces 1 output axis\\(es\\), but the "
               "call was einsum<2>\\(\\)");
  // 2^40 x 2^40 contraction tuples over two empty arrays: refused, not wrapped.
  const uint64_t wide_a[2] = {0, uint64_t{1} << 40}, wide_b[2] = {uint64_t{1} << 40, 0};
  auto ha = own(zelk_array_var_create_data(nullptr, wide_a, 2));
  auto hb = own(zelk_array_var_create_data(nullptr, wide_b, 2));
  const void* h[2] = {ha.get(), hb.get()};
  EXPECT_DEATH(zelk_einsum("ki,jl->kl", 2, vv, h, 1, 2), "zelk: einsum: the contraction count overflows 64 bits");
  EXPECT_DEATH(zelk_einsum("ij,i->j", 2, vi, mc, 0, 1),
               "zelk: einsum: int output requires all inputs to be coeff_t \\(input 0 has type tag 0\\)");
}

}  // namespace
}  // namespace zelk::test
