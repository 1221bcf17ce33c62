// Sums along an axis and of whole arrays, concatenation, views, slices and
// conversions of arrays, with the refusal of calls outside their bounds.
#include <gtest/gtest.h>

#include "whole_testing.hpp"

namespace zelk::test {
namespace {

TEST(AxisSums, LinesInAxisOrderForEveryKind) {
  Own<ArrayVar> x = var_array({2, 3}, "as");
  const uint32_t* v = x->data;
  struct Case {
    int32_t axis;
    std::vector<uint64_t> shape;
    std::vector<std::vector<uint32_t>> lines;  // literals of each result element
  };
  // Elements are stored row by row, so axis 0 adds v[o] and v[o + 3] for output o, and axis 1 adds
  // three neighbours. The terms must follow the order along the axis.
  const Case cases[] = {
      {0, {3}, {{v[0], v[3]}, {v[1], v[4]}, {v[2], v[5]}}},
      {1, {2}, {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}}},
  };
  for (const Case& c : cases) {
    auto r = own(zelk_array_var_vector_sum(x.get(), c.axis));
    ASSERT_EQ(r->shape, c.shape);
    for (uint64_t o = 0; o < r->size; ++o) {
      ExprValue expected{0, {}, -1};
      for (uint32_t l : c.lines[o]) expected.terms.push_back({1, {l}});
      EXPECT_EQ(value_of(&r->data[o]), expected);
    }
  }
  Own<ArrayVar> line = var_array({3}, "as1");
  auto whole = own(zelk_array_var_vector_sum(line.get(), 0));
  // The one axis is summed away, which leaves no dimensions but still one element.
  EXPECT_EQ(whole->ndim(), 0u);
  EXPECT_EQ(value_of(&whole->data[0]).terms.size(), 3u);

  // [[1, 2], [3, 4]] gives 4 and 6 along axis 0 and 3 and 7 along axis 1, as expressions with a
  // constant and no terms.
  Own<ArrayInt> ints = int_array({1, 2, 3, 4}, {2, 2});
  auto i0 = own(zelk_array_int_vector_sum(ints.get(), 0));
  auto i1 = own(zelk_array_int_vector_sum(ints.get(), 1));
  EXPECT_EQ(value_of(&i0->data[0]), (ExprValue{4, {}, -1}));
  EXPECT_EQ(value_of(&i0->data[1]), (ExprValue{6, {}, -1}));
  EXPECT_EQ(value_of(&i1->data[0]), (ExprValue{3, {}, -1}));
  EXPECT_EQ(value_of(&i1->data[1]), (ExprValue{7, {}, -1}));

  // 2 + x and 3 - y; an integer variable loses its mark in the sum.
  ExprImpl a = var_expr(v[0]);
  a.constant = 2;
  ExprImpl b;
  b.constant = 3;
  b.isub_var(v[1]);
  b.attr = 7;
  Own<ArrayExpr> es = expr_array({a, b}, {2});
  auto s = own(zelk_array_expr_vector_sum(es.get(), 0));
  EXPECT_EQ(value_of(&s->data[0]), (ExprValue{5, {{1, {v[0]}}, {-1, {v[1]}}}, -1}));

  const TermImpl t(coeff_t(4), VarArray(v[2] | kNegBit));
  const TermImpl* th[2] = {&t, &t};
  const uint64_t two[1] = {2};
  auto terms = own(zelk_array_term_create_data(th, two, 1));
  auto ts = own(zelk_array_term_vector_sum(terms.get(), 0));
  // Equal terms are not merged: 4 ~x taken twice stays two terms of 4 and does not become one of
  // 8.
  EXPECT_EQ(value_of(&ts->data[0]), (ExprValue{0, {{4, {v[2] | kNegBit}}, {4, {v[2] | kNegBit}}}, -1}));
}

TEST(AxisSums, ZeroExtents) {
  Own<ArrayVar> along = var_array({2, 0}, "z1");
  // Summing along the empty axis keeps the other extent and gives two outputs of 0. Summing along
  // the other axis leaves no output at all.
  auto r = own(zelk_array_var_vector_sum(along.get(), 1));
  ASSERT_EQ(r->shape, (std::vector<uint64_t>{2}));
  EXPECT_EQ(value_of(&r->data[1]), (ExprValue{0, {}, -1}));
  auto other = own(zelk_array_var_vector_sum(along.get(), 0));
  EXPECT_EQ(other->shape, (std::vector<uint64_t>{0}));
  EXPECT_EQ(other->size, 0u);
}

TEST(AxisSums, RawBlocksByKind) {
  Own<ArrayVar> x = var_array({2, 3}, "rb");
  const uint64_t shape[2] = {2, 3};
  // Three slots serve both axes of a {2, 3} block: axis 1 fills two and axis 0 fills three. The
  // loops below destroy just the slots that the call before them filled.
  ExprImpl* out[3] = {};
  zelk_array_vector_sum(x->data, 1, shape, 2, 1, out);
  EXPECT_EQ(value_of(out[0]), (ExprValue{0, {{1, {x->data[0]}}, {1, {x->data[1]}}, {1, {x->data[2]}}}, -1}));
  for (int o = 0; o < 2; ++o) zelk_expr_destroy(out[o]);
  std::vector<ExprImpl> es;
  for (int i = 0; i < 6; ++i) {
    es.push_back(var_expr(x->data[i]));
    es.back().constant = i;
  }
  // The pointers are taken once es is complete, because its growth moves the elements and would
  // leave earlier pointers dangling.
  std::vector<const ExprImpl*> handles;
  for (const ExprImpl& e : es) handles.push_back(&e);
  zelk_array_vector_sum(handles.data(), 0, shape, 2, 0, out);
  // Constants are added along with the terms: elements 2 and 5 carry the constants 2 and 5, which
  // gives 7.
  EXPECT_EQ(value_of(out[2]), (ExprValue{7, {{1, {x->data[2]}}, {1, {x->data[5]}}}, -1}));
  for (int o = 0; o < 3; ++o) zelk_expr_destroy(out[o]);
  std::vector<TermImpl> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back(coeff_t(i + 1), VarArray(x->data[i]));
  zelk_array_vector_sum(ts.data(), 2, shape, 2, 1, out);
  EXPECT_EQ(value_of(out[1]), (ExprValue{0, {{4, {x->data[3]}}, {5, {x->data[4]}}, {6, {x->data[5]}}}, -1}));
  for (int o = 0; o < 2; ++o) zelk_expr_destroy(out[o]);
}

TEST(AxisSums, RawBlocksOnOwnThreadsMatchTheSerialSum) {
  // 20,000 outputs of length 1 and 2 outputs of length 10,000: above the
  // threshold of own threads in a four-thread run.
  const uint64_t shapes[2][2] = {{20000, 1}, {2, 10000}};
  for (const auto& shape : shapes) {
    Own<ArrayVar> x = var_array({shape[0], shape[1]}, "rt");
    std::vector<ExprImpl*> out(shape[0], nullptr);
    zelk_array_vector_sum(x->data, 1, shape, 2, 1, out.data());
    for (uint64_t o = 0; o < shape[0]; ++o) {
      const ExprValue got = value_of(out[o]);
      ASSERT_EQ(got.terms.size(), shape[1]);
      // Output o owns the elements from o * shape[1] on, so with length 10,000 the second output
      // starts at element 10,000. The order is checked too, so work split over threads must still
      // end up in its serial place.
      for (uint64_t t = 0; t < shape[1]; ++t) ASSERT_EQ(got.terms[t].literals[0], x->data[o * shape[1] + t]);
      zelk_expr_destroy(out[o]);
    }
  }
}

TEST(AxisSums, CallsOutsideTheirBoundsAreRefused) {
  Own<ArrayVar> x = var_array({2, 3}, "bad");
  Own<ArrayVar> scalar = var_array({}, "bad0");
  EXPECT_DEATH(zelk_array_var_vector_sum(x.get(), 2), "zelk: zelk_array_var_vector_sum: axis 2 out of range for an array of 2 dimensions");
  // A negative axis is not counted from the end here, unlike in the one-hot conversion below.
  EXPECT_DEATH(zelk_array_var_vector_sum(x.get(), -1), "axis -1 out of range");
  EXPECT_DEATH(zelk_array_var_vector_sum(scalar.get(), 0), "axis 0 out of range for an array of 0 dimensions");
  const uint64_t shape[2] = {2, 3};
  ExprImpl* out[3] = {};
  EXPECT_DEATH(zelk_array_vector_sum(x->data, 5, shape, 2, 0, out), "zelk: zelk_array_vector_sum: unknown element kind code 5");
  EXPECT_DEATH(zelk_array_vector_sum(x->data, 1, shape, 2, 3, out), "axis 3 out of range");
  EXPECT_DEATH(zelk_array_vector_sum(x->data, 1, shape, 0, 0, out), "axis 0 out of range");
}

TEST(WholeSums, EveryKindInFlatOrder) {
  Own<ArrayVar> x = var_array({2}, "ws");
  auto vs = own(zelk_array_var_sum(x.get()));
  EXPECT_EQ(value_of(vs.get()), (ExprValue{0, {{1, {x->data[0]}}, {1, {x->data[1]}}}, -1}));
  Own<ArrayInt> ints = int_array({1, 2, 3}, {3});
  EXPECT_EQ(value_of(own(zelk_array_int_sum(ints.get())).get()), (ExprValue{6, {}, -1}));
  Own<ArrayInt> none = int_array({}, {2, 0});
  // An array without elements sums to the constant 0, not to null.
  EXPECT_EQ(value_of(own(zelk_array_int_sum(none.get())).get()), (ExprValue{0, {}, -1}));
  Own<ArrayVar> scalar = var_array({}, "ws0");
  // An array of no dimensions holds one element, so its sum has one term.
  EXPECT_EQ(value_of(own(zelk_array_var_sum(scalar.get())).get()).terms.size(), 1u);
  const TermImpl t(coeff_t(-2), VarArray(x->data[1]));
  const TermImpl* th[1] = {&t};
  const uint64_t one[1] = {1};
  auto terms = own(zelk_array_term_create_data(th, one, 1));
  EXPECT_EQ(value_of(own(zelk_array_term_sum(terms.get())).get()), (ExprValue{0, {{-2, {x->data[1]}}}, -1}));
}

TEST(WholeSums, ListAndArraySumsAgreeAroundTheThreadThreshold) {
  // The sizes lie just below, at and just above 10,000, so the same expected value is asked for on
  // either side of the threshold.
  for (uint64_t n : {9999u, 10000u, 10001u}) {
    Own<ArrayVar> x = var_array({n}, "wt");
    std::vector<ExprImpl> es;
    ExprValue expected{0, {}, -1};
    for (uint64_t i = 0; i < n; ++i) {
      ExprImpl e;
      e.constant = static_cast<long>(i % 3);
      // Elements get none, one or two terms: element 4 is the constant 1 alone, element 1 is 1 +
      // x1, and element 5 is 2 + x5 + 2 ~x5. The place of a term in the sum therefore cannot be
      // worked out from its element's index alone.
      if (i % 4 != 0) e.iadd_var(x->data[i]);
      if (i % 5 == 0) e.iadd_term_move(TermImpl(coeff_t(2), VarArray(x->data[i] | kNegBit)));
      // Some elements carry a mark, which the sum must drop: the expected value keeps -1.
      e.attr = i % 7 == 0 ? 3 : -1;
      expected.constant += Big(e.constant);
      e.for_each_term([&](const TermImpl& t) { expected.terms.push_back(term_value(t)); });
      es.push_back(std::move(e));
    }
    Own<ArrayExpr> a = expr_array(es, {n});
    std::vector<const ExprImpl*> handles;
    for (const ExprImpl& e : es) handles.push_back(&e);
    EXPECT_EQ(value_of(own(zelk_array_expr_sum(a.get())).get()), expected) << n;
    EXPECT_EQ(value_of(own(zelk_array_sum(handles.data(), n)).get()), expected) << n;
  }
  // With n = 0 the list may be null, and the result is still an expression, the constant 0.
  EXPECT_EQ(value_of(own(zelk_array_sum(nullptr, 0)).get()), (ExprValue{0, {}, -1}));
}

TEST(Concat, SlabsOfBothSources) {
  Own<ArrayInt> a = int_array({0, 1, 2, 3, 4, 5}, {2, 3});
  Own<ArrayInt> b = int_array({10, 11, 12, 13}, {2, 2});
  Own<ArrayInt> row = int_array({20, 21, 22}, {1, 3});
  Own<ArrayInt> none = int_array({}, {2, 0});
  struct Case {
    const ArrayInt* a;
    const ArrayInt* b;
    int32_t axis;
    std::vector<uint64_t> shape;
    std::vector<Big> values;
  };
  // Joining on axis 1 alternates between the sources: three values from a row of a, two from the
  // same row of b, then the next row. Axis 0 puts the second source behind the first as a whole. A
  // source with extent 0 on the axis adds nothing.
  const Case cases[] = {
      {a.get(), b.get(), 1, {2, 5}, {0, 1, 2, 10, 11, 3, 4, 5, 12, 13}},
      {a.get(), row.get(), 0, {3, 3}, {0, 1, 2, 3, 4, 5, 20, 21, 22}},
      {a.get(), none.get(), 1, {2, 3}, {0, 1, 2, 3, 4, 5}},
      {none.get(), none.get(), 1, {2, 0}, {}},
  };
  for (const Case& c : cases) {
    auto r = own(zelk_array_int_concat(c.a, c.b, c.axis));
    ASSERT_EQ(r->shape, c.shape);
    std::vector<Big> got;
    for (uint64_t i = 0; i < r->size; ++i) got.push_back(Big(r->data[i]));
    EXPECT_EQ(got, c.values);
  }
  // Extents must agree on the dimensions other than the joined one, so axis 0 compares 3 with 2 on
  // dimension 1.
  EXPECT_DEATH(zelk_array_int_concat(a.get(), b.get(), 0), "zelk: zelk_array_int_concat: extents 3 and 2 differ on dimension 1");
  EXPECT_DEATH(zelk_array_int_concat(a.get(), b.get(), 2), "axis 2 out of range");
  Own<ArrayInt> flat = int_array({1}, {1});
  EXPECT_DEATH(zelk_array_int_concat(a.get(), flat.get(), 0), "arrays of 2 and 1 dimensions");
}

TEST(Concat, ExpressionsKeepMarksAndShareNothing) {
  const Record lo{Big(0)}, hi{Big(3)};
  const uint64_t one[1] = {1};
  auto iv = own(zelk_array_varint_create_uniform("cm", one, 1, &lo.r, &hi.r));
  Own<ArrayExpr> plain = expr_array({ExprImpl()}, {1});
  auto r = own(zelk_array_expr_concat(iv.get(), plain.get(), 0));
  // Joining keeps the mark of an integer variable, whereas summing drops it.
  EXPECT_EQ(r->data[0].attr, iv->data[0].attr);
  // The source is changed after the call. The result must keep its two terms, those of an integer
  // in 0..3, which shows that it holds its own copy.
  zelk_expr_iadd_var(&iv->data[0], 5);
  EXPECT_EQ(value_of(&r->data[0]).terms.size(), 2u);
  Own<ArrayVar> x = var_array({2}, "cv"), y = var_array({1}, "cw");
  auto xy = own(zelk_array_var_concat(x.get(), y.get(), 0));
  EXPECT_EQ(std::vector<uint32_t>(xy->data, xy->data + 3), (std::vector<uint32_t>{x->data[0], x->data[1], y->data[0]}));
}

TEST(Views, RectanglesWithIndexedAxesDropped) {
  std::vector<Big> values;
  for (int i = 0; i < 12; ++i) values.push_back(i);
  Own<ArrayInt> a = int_array(values, {3, 4});
  struct Case {
    std::vector<uint64_t> start, stop;
    std::vector<uint8_t> index;
    std::vector<uint64_t> shape;
    std::vector<Big> values;
  };
  // An index flag of 1 fixes the axis at start, ignores stop and drops the axis: {2, 1}, {0, 3}
  // reads row 2, columns 1 and 2, at flat positions 2 * 4 + 1 = 9 and 10. Equal start and stop are
  // allowed and give an extent of 0.
  const Case cases[] = {
      {{1, 0}, {3, 4}, {0, 0}, {2, 4}, {4, 5, 6, 7, 8, 9, 10, 11}},
      {{2, 1}, {0, 3}, {1, 0}, {2}, {9, 10}},
      {{1, 3}, {3, 4}, {0, 1}, {2}, {7, 11}},
      {{2, 3}, {0, 0}, {1, 1}, {}, {11}},
      {{1, 2}, {1, 4}, {0, 0}, {0, 2}, {}},
      {{1}, {2}, {0}, {1, 4}, {4, 5, 6, 7}},  // later axes kept whole
      {{}, {}, {}, {3, 4}, values},
  };
  for (const Case& c : cases) {
    auto r = own(zelk_array_int_view(a.get(), c.start.data(), c.stop.data(), c.index.data(), c.start.size()));
    ASSERT_EQ(r->shape, c.shape);
    std::vector<Big> got;
    for (uint64_t i = 0; i < r->size; ++i) got.push_back(Big(r->data[i]));
    EXPECT_EQ(got, c.values);
  }
  const uint64_t origin[2] = {0, 0}, s[2] = {2, 0}, e[2] = {1, 4}, past[2] = {0, 5}, far[2] = {3, 0};
  const uint8_t keep[2] = {0, 0}, fix[2] = {1, 0};
  EXPECT_DEATH(zelk_array_int_view(a.get(), s, e, keep, 2), "zelk: zelk_array_int_view: bounds 2..1 out of range for extent 3 of dimension 0");
  EXPECT_DEATH(zelk_array_int_view(a.get(), origin, past, keep, 2), "bounds 0..5 out of range for extent 4");
  // As a stop, 3 is allowed for extent 3, but as an index it is one past the last row.
  EXPECT_DEATH(zelk_array_int_view(a.get(), far, e, fix, 2), "index 3 out of range for extent 3 of dimension 0");
  // The bound arrays hold two entries, so the number of bounds must be checked before any of them
  // is read.
  EXPECT_DEATH(zelk_array_int_view(a.get(), s, e, keep, 3), "3 bounds for an array of 2 dimensions");
}

TEST(Views, ExpressionViewsAreCopies) {
  std::vector<ExprImpl> es(4);
  es[3].constant = 9;
  es[3].attr = 4;
  Own<ArrayExpr> a = expr_array(es, {2, 2});
  const uint64_t start[2] = {1, 1}, stop[2] = {2, 2};
  const uint8_t index[2] = {1, 1};
  auto r = own(zelk_array_expr_view(a.get(), start, stop, index, 2));
  // Flat position 3 is row 1, column 1, the element viewed. The source gets another term after the
  // view is made, and this must not show in the view, which also keeps the mark 4.
  zelk_expr_iadd_var(&a->data[3], 1);
  EXPECT_EQ(value_of(&r->data[0]), (ExprValue{9, {}, 4}));
}

TEST(Subarrays, SlicesOfTheFirstAxis) {
  std::vector<Big> values;
  for (int i = 0; i < 24; ++i) values.push_back(i);
  Own<ArrayInt> a = int_array(values, {2, 3, 4});
  auto s = own(zelk_array_int_subarray(a.get(), 1));
  ASSERT_EQ(s->shape, (std::vector<uint64_t>{3, 4}));
  // A slice has 3 * 4 = 12 elements, so index 1 covers the values 12 to 23.
  EXPECT_EQ(Big(s->data[0]), 12);
  EXPECT_EQ(Big(s->data[11]), 23);
  Own<ArrayVar> line = var_array({4}, "sa");
  auto e = own(zelk_array_var_subarray(line.get(), 3));
  EXPECT_EQ(e->ndim(), 0u);
  EXPECT_EQ(e->data[0], line->data[3]);
  Own<ArrayVar> scalar = var_array({}, "sa0");
  // Without a first axis the result is null, whereas an index past the extent ends the process, as
  // the last check shows.
  EXPECT_EQ(zelk_array_var_subarray(scalar.get(), 0), nullptr);
  Own<ArrayExpr> hollow = expr_array({}, {2, 0});
  // Index 1 lies within the first extent although the array holds no elements, so an empty slice
  // is returned and not a refusal.
  EXPECT_EQ(own(zelk_array_expr_subarray(hollow.get(), 1))->shape, (std::vector<uint64_t>{0}));
  EXPECT_DEATH(zelk_array_int_subarray(a.get(), 2), "zelk: zelk_array_int_subarray: index 2 out of range for extent 2");
}

TEST(Conversions, OneHotRows) {
  struct Case {
    std::vector<Big> values;
    std::vector<uint64_t> shape;
    int32_t axis;
    std::vector<uint64_t> result_shape;
    std::vector<Big> result;
  };
  // The result is the position of the 1, and -1 for lines such as 0, 0, 0 or 1, 1. The sum alone
  // does not decide: 1, 1, -1 gives 1, but 2, -1 has the same sum and gives -1. In the 2 by 3
  // array, axis 0 reads the columns (0, 1), (1, 0) and (0, 0), which give 1, 0 and -1.
  const Case cases[] = {
      {{0, 0, 1, 0}, {4}, 0, {1}, {2}},
      {{0, 0, 0}, {3}, -1, {1}, {-1}},
      {{1, 1}, {2}, 0, {1}, {-1}},
      {{1, 1, -1}, {3}, 0, {1}, {1}},
      {{2, -1}, {2}, 0, {1}, {-1}},
      {{Big(1) << 40, 1, -(Big(1) << 40)}, {3}, 0, {1}, {-1}},
      {{0, 1, 0, 1, 0, 0}, {2, 3}, 0, {3}, {1, 0, -1}},
      {{0, 1, 0, 1, 0, 0}, {2, 3}, -1, {2}, {1, 0}},
  };
  for (const Case& c : cases) {
    Own<ArrayInt> a = int_array(c.values, c.shape);
    auto r = own(zelk_array_int_onehot_to_int(a.get(), c.axis));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->shape, c.result_shape);
    std::vector<Big> got;
    for (uint64_t i = 0; i < r->size; ++i) got.push_back(Big(r->data[i]));
    EXPECT_EQ(got, c.result);
  }
  Own<ArrayInt> two = int_array({0, 0, 0, 0}, {2, 2});
  // The axis sums end the process on an axis out of range; this conversion returns null, so its
  // callers have to test the result.
  EXPECT_EQ(zelk_array_int_onehot_to_int(two.get(), 2), nullptr);
  EXPECT_EQ(zelk_array_int_onehot_to_int(two.get(), -3), nullptr);
  Own<ArrayInt> scalar = int_array({1}, {});
  EXPECT_EQ(zelk_array_int_onehot_to_int(scalar.get(), 0), nullptr);
}

TEST(Conversions, SaturatingIntegers) {
  // The values are one past each end of int32_t, two beyond 64 bits, both ends themselves and two
  // that fit. Taking the low bits of 2^64 would give 0 and not the upper end.
  const std::vector<Big> values = {Big(1) << 31, -(Big(1) << 31) - 1, Big(1) << 64, -(Big(1) << 64),
                                   2147483647, -2147483648LL, 0, -5};
  Own<ArrayInt> a = int_array(values, {values.size()});
  // The filler 99 is none of the expected results, so an entry that was never written shows up in
  // the comparison.
  std::vector<int32_t> out(values.size(), 99);
  zelk_array_int_to_ints(a.get(), out.data());
  EXPECT_EQ(out, (std::vector<int32_t>{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0, -5}));
}

TEST(Conversions, SolutionsCoefficientVectorsAndCopies) {
  Own<ArrayVar> x = var_array({3}, "cs");
  const uint32_t a = x->data[0], z = x->data[2];
  // A model over a alone, with a = 1 in the solution.
  ExprImpl e = var_expr(a);
  e.constant = 0;
  ModelHandle* m = zelk_model_create(&e);
  SolImpl* s = zelk_sol_create(m);
  zelk_sol_set(s, a, 1);
  // z is not in the model and reads as 0. Negation is applied on top of the value read, so ~a is 0
  // here and ~z below is 1.
  const uint32_t lits[3] = {a, a | kNegBit, z};
  const uint64_t three[1] = {3};
  auto v = own(zelk_array_var_create_data(lits, three, 1));
  auto values = own(zelk_array_int_from_sol(s, v.get()));
  EXPECT_EQ(std::vector<Big>(values->data, values->data + 3), (std::vector<Big>{1, 0, 0}));
  const uint32_t negz[1] = {z | kNegBit};
  const uint64_t one[1] = {1};
  // A null shape with 0 dimensions stands for a single literal and gives an array of no
  // dimensions.
  auto nz = own(zelk_array_var_create_data(negz, nullptr, 0));
  EXPECT_EQ(Big(own(zelk_array_int_from_sol(s, nz.get()))->data[0]), 1);
  EXPECT_EQ(own(zelk_array_int_from_sol(s, nz.get()))->ndim(), 0u);
  (void)one;
  zelk_sol_destroy(s);
  zelk_model_destroy(m);

  Own<ArrayInt> c = int_array({2, 0, -3}, {3});
  const uint32_t tl[3] = {x->data[0], x->data[1], z | kNegBit};
  auto tv = own(zelk_array_var_create_data(tl, three, 1));
  auto terms = own(zelk_array_int_coeffvec_mul_var(c.get(), tv.get()));
  ASSERT_EQ(terms->shape, (std::vector<uint64_t>{3}));
  // A coefficient of 0 stays as a term, so that position i of the result still belongs to position
  // i of both operands.
  EXPECT_EQ(term_value(terms->data[1]), (TermValue{0, {x->data[1]}}));
  EXPECT_EQ(term_value(terms->data[2]), (TermValue{-3, {z | kNegBit}}));
  Own<ArrayVar> short_x = var_array({2}, "cs2");
  EXPECT_DEATH(zelk_array_int_coeffvec_mul_var(c.get(), short_x.get()), "zelk_array_int_coeffvec_mul_var: the second operand has fewer elements \\(2\\) than the first \\(3\\)");

  ExprImpl pen;
  auto element = own(zelk_exprexprelem_create(&pen, &e));
  Own<ArrayExpr> src = expr_array({*element}, {1});
  auto copy = own(zelk_array_expr_from_expr(src.get()));
  // The bodies are compared by address: the copied element refers to the same body as the source
  // and not to a clone.
  EXPECT_EQ(zelk_exprexprelem_get_body(&copy->data[0]), zelk_exprexprelem_get_body(&src->data[0]));
}

TEST(Replace, LiteralsByExpressionsInPlace) {
  Own<ArrayVar> v = var_array({3}, "rp");
  const uint32_t x = v->data[0], y = v->data[1], z = v->data[2];
  // 5 + 3 x z, 2 x x, 7 ~x, with x -> 2 y + 1.
  ExprImpl e0;
  e0.constant = 5;
  TermImpl t(coeff_t(3), VarArray(x));
  t.vars.add(z);
  e0.iadd_term(t);
  ExprImpl e1;
  TermImpl xx(coeff_t(2), VarArray(x));
  xx.vars.add(x);
  e1.iadd_term(xx);
  ExprImpl e2;
  e2.iadd_term_move(TermImpl(coeff_t(7), VarArray(x | kNegBit)));
  e2.iadd_term_move(TermImpl(coeff_t(0), VarArray(y)));
  e2.attr = 5;
  Own<ArrayExpr> a = expr_array({e0, e1, e2}, {3});
  ExprImpl rep;
  rep.constant = 1;
  rep.iadd_term_move(TermImpl(coeff_t(2), VarArray(y)));
  ExprImpl three;
  three.constant = 3;
  const uint32_t keys[2] = {x, x};
  const ExprImpl* values[2] = {&three, &rep};  // the later pair holds
  zelk_array_expr_replace(a.get(), keys, values, 2);
  // Replacing clears the mark, also on e2, where the literal that remains was not replaced.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(a->data[i].attr, -1);
  for (int yb : {0, 1}) {
    for (int zb : {0, 1}) {
      // The replacement takes the values 1 and 3, not 0 and 1, which tells x x from x. With y = z
      // = 1 the first element is 5 + 3 * 3 = 14 and the second is 2 * 9 = 18.
      const Big xv = 2 * yb + 1;
      EXPECT_EQ(value_under(a->data[0], {{y, yb}, {z, zb}}), 5 + 3 * xv * zb);
      EXPECT_EQ(value_under(a->data[1], {{y, yb}}), 2 * xv * xv);
    }
  }
  // ~x is no key: kept; the zero term is dropped.
  EXPECT_EQ(value_of(&a->data[2]), (ExprValue{0, {{7, {x | kNegBit}}}, -1}));
}

}  // namespace
}  // namespace zelk::test
