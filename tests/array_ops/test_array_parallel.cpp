// Array operations on the worker pool: results equal the serial ones, large
// elements inside the array loop, a short second operand, and exceptions
// thrown while elements are built or changed.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_frame.hpp"
#include "array_ops/array_ops_fixture.hpp"
#include "worker_pool.hpp"

namespace zelk::test {
namespace {

// One row of 9,999 elements runs on the calling thread, the whole array of
// 29,997 on the pool.
constexpr uint64_t kRows = 3;
constexpr uint64_t kRowLength = 9'999;

// Element i of the fixtures varies with i: literals of a named block, small
// integers of both signs, terms and expressions of 1 to 3 terms.
struct Wide {
  ArrayVar* V;
  ArrayInt* I;
  ArrayTerm* T;
  ArrayExpr* E;
  explicit Wide(const uint64_t* shape, uint64_t ndim) {
    V = zelk_array_var_create_named("w", shape, ndim);
    I = zelk_array_int_create(shape, ndim);
    for (uint64_t i = 0; i < I->size; ++i) I->data[i] = coeff_t(int64_t(i % 7) - 3);
    T = zelk_array_var_mul_array_int(V, I);
    E = zelk_array_var_add_array_int(V, I);
    for (uint64_t i = 0; i < E->size; ++i) {
      if (i % 3 == 0) E->data[i].iadd_term(T->data[(i + 1) % T->size]);
      if (i % 5 == 0) E->data[i].isub_var(V->data[(i + 2) % V->size]);
    }
  }
  ~Wide() {
    zelk_array_var_destroy(V);
    zelk_array_int_destroy(I);
    zelk_array_term_destroy(T);
    zelk_array_expr_destroy(E);
  }
};

// Row k of a [kRows, kRowLength] array, as an array of its own.
template <class T>
ArrayImpl<T>* row(const ArrayImpl<T>& a, uint64_t k) {
  return array_clone_subview(a, k * kRowLength, 1, "row");
}

TEST(ArrayParallel, PoolResultsEqualSerialResults) {
  ASSERT_TRUE(detail::plan_for(kRows * kRowLength, kRows * kRowLength).parallel);
  ASSERT_FALSE(detail::plan_for(kRowLength, kRowLength).parallel);
  const uint64_t shape[] = {kRows, kRowLength};
  const Wide w(shape, 2);
  Int three(3);
  struct Op {
    const char* name;
    std::function<std::string(const ArrayVar*, const ArrayInt*, const ArrayTerm*, const ArrayExpr*)> run;
  };
  const Op ops[] = {
      {"var+var", [](auto V, auto, auto, auto) { return text(zelk_array_var_add_array_var(V, V)); }},
      {"expr*int", [&](auto, auto, auto, auto E) { return text(zelk_array_expr_mul_int(E, &three)); }},
      {"expr+expr", [](auto, auto, auto, auto E) { return text(zelk_array_expr_add_array_expr(E, E)); }},
      {"expr*expr", [](auto, auto, auto, auto E) { return text(zelk_array_expr_mul_array_expr(E, E)); }},
      {"sqr", [](auto, auto, auto, auto E) { return text(zelk_array_expr_sqr(E)); }},
      {"term-expr", [](auto, auto, auto T, auto E) { return text(zelk_array_term_sub_array_expr(T, E)); }},
      {"int*term", [](auto, auto I, auto T, auto) { return text(zelk_array_int_mul_array_term(I, T)); }},
      {"negate", [](auto, auto, auto T, auto) { return text(zelk_array_term_negate(T)); }},
      {"invert", [](auto V, auto, auto, auto) { return text(zelk_array_var_invert(V)); }},
      {"sub_eq", [](auto, auto, auto, auto E) {
         ArrayExpr* a = zelk_array_expr_clone(E);
         zelk_array_expr_sub_eq_array_expr(a, E);
         return text(a);
       }},
      {"div_eq", [](auto, auto I, auto, auto) {
         ArrayInt* a = zelk_array_int_clone(I);
         Int minus_two(-2);
         zelk_array_int_div_eq_int(a, &minus_two);
         return text(a);
       }},
  };
  for (const Op& op : ops) {
    std::string rows = "{";
    for (uint64_t k = 0; k < kRows; ++k) {
      ArrayVar* v = row(*w.V, k);
      ArrayInt* i = row(*w.I, k);
      ArrayTerm* t = row(*w.T, k);
      ArrayExpr* e = row(*w.E, k);
      if (k != 0) rows += ',';
      rows += op.run(v, i, t, e);
      zelk_array_var_destroy(v);
      zelk_array_int_destroy(i);
      zelk_array_term_destroy(t);
      zelk_array_expr_destroy(e);
    }
    rows += '}';
    EXPECT_EQ(op.run(w.V, w.I, w.T, w.E), rows) << op.name;
  }
}

// Elements of more than 10,000 terms inside an array loop on the pool: their
// own loops run serially there instead of waiting for the held pool, and
// give what they give outside.
TEST(ArrayParallel, LargeElementsInsideThePoolLoop) {
  const Vars& v = Vars::get();
  const uint64_t n = 10'000;
  const uint64_t shape[] = {n};
  ArrayExpr* a = zelk_array_expr_create_constant_var(shape, 1, v.x);
  Int two(2);
  zelk_array_expr_mul_eq_int(a, &two);  // every coefficient even, for the division
  for (uint64_t i : {uint64_t{0}, n - 1}) {
    ExprImpl& e = a->data[i];
    e.constant = 4;
    for (uint64_t k = 0; k < 10'001; ++k) e.iadd_term(term(int64_t(k % 5) * 2 - 4, {v.y, uint32_t(k % 3)}));
  }
  const TermImpl t = term(2, {v.z});
  Int three(3);
  struct Op {
    const char* name;
    std::function<ArrayExpr*(const ArrayExpr*)> run;
  };
  const Op ops[] = {
      {"mul_int", [&](const ArrayExpr* x) { return zelk_array_expr_mul_int(x, &three); }},
      {"add_array_expr", [&](const ArrayExpr* x) { return zelk_array_expr_add_array_expr(x, x); }},
      {"mul_term", [&](const ArrayExpr* x) { return zelk_array_expr_mul_term(x, &t); }},
      {"mul_var", [&](const ArrayExpr* x) { return zelk_array_expr_mul_var(x, v.z); }},
      {"negate", [&](const ArrayExpr* x) { return zelk_array_expr_negate(x); }},
      {"div_int", [&](const ArrayExpr* x) { return zelk_array_expr_div_int(x, &two); }},
      {"mul_eq_int", [&](const ArrayExpr* x) {
         ArrayExpr* c = zelk_array_expr_clone(x);
         zelk_array_expr_mul_eq_int(c, &three);
         return c;
       }},
  };
  for (const Op& op : ops) {
    ArrayExpr* whole = op.run(a);
    for (uint64_t i : {uint64_t{0}, uint64_t{1}, n - 1}) {
      ArrayExpr* one = zelk_array_expr_clone_subview(a, i, 0);
      ArrayExpr* alone = op.run(one);
      EXPECT_EQ(zelk_expr_str(&whole->data[i]), std::string(zelk_expr_str(&alone->data[0]))) << op.name << " " << i;
      zelk_array_expr_destroy(alone);
      zelk_array_expr_destroy(one);
    }
    zelk_array_expr_destroy(whole);
  }
  zelk_array_expr_destroy(a);
}

TEST(ArrayParallelDeathTest, ShortSecondOperandIsRefusedNamingTheFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Vars& v = Vars::get();
  ArrayVar* two = var_array({v.x, v.y});
  ArrayVar* one = var_array({v.z});
  ArrayExpr* target = expr_array({expr(1), expr(2)});
  EXPECT_DEATH(zelk_array_var_add_array_var(two, one),
               "zelk: zelk_array_var_add_array_var: the second operand has fewer elements \\(1\\) than the first "
               "\\(2\\)");
  EXPECT_DEATH(zelk_array_expr_mul_eq_array_var(target, one), "zelk: zelk_array_expr_mul_eq_array_var: ");
  // More elements than needed, of another shape, pair by flat index.
  EXPECT_EQ(text(zelk_array_var_mul_array_var(one, two)), "{z*x}");
  zelk_array_var_destroy(two);
  zelk_array_var_destroy(one);
  zelk_array_expr_destroy(target);
}

TEST(ArrayParallel, ExceptionsFromElementsReachTheCallerAfterTheLoop) {
  const Vars& v = Vars::get();
  const uint64_t n = 40'000;
  ArrayExpr* source = zelk_array_expr_create_constant_var(&n, 1, v.x);
  for (uint64_t fail_at : {uint64_t{0}, uint64_t{25'017}, n - 1}) {
    // Every built element owns a term array, so a leak would show.
    EXPECT_THROW(build_like<ExprImpl>(*source,
                                      [&](uint64_t i) {
                                        if (i == fail_at) throw std::runtime_error("element");
                                        ExprImpl e(source->data[i]);
                                        e.iadd_var(v.y);
                                        return e;
                                      }),
                 std::runtime_error);
    EXPECT_THROW(update_each(*source,
                             [&](ExprImpl& e, uint64_t i) {
                               if (i == fail_at) throw std::runtime_error("element");
                             }),
                 std::runtime_error);
  }
  zelk_array_expr_destroy(source);
}

}  // namespace
}  // namespace zelk::test
