// The C functions over expressions, used as a client would. Results are read
// through the text rendering (checked on its own in test_text.cpp), the term
// count and the reading functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/c_client.hpp"
#include "expr.hpp"

namespace {

using namespace zelk_test;
using Lits = std::vector<uint32_t>;

// Calls the C functions over expressions and terms and compares the outcome with expected text,
// term counts and literals. The fixture makes three variables afresh for each test; a literal is
// such an id, with kNeg set for its negation. Smart pointers hold the handles: get() lends one to
// a call, while release() gives it up to a function that takes it over. Several tests are tables
// of lambdas, run one by one under a trace name, and operands shared by a table must survive its
// calls unchanged.
class ExprApi : public ::testing::Test {
 protected:
  const uint32_t x = zelk_new_var("x");
  const uint32_t y = zelk_new_var("y");
  const uint32_t z = zelk_new_var("z");
};

struct Built {
  const char* name;
  std::function<zelk::ExprImpl*()> make;
  const char* text;
  // The constant is not counted, so "5 +2*x*y*~x" has one term. A zero term is counted once it
  // stands behind a filled head: "2*y +0*x" has two, but with the zero term first the head still
  // counts as empty and 2*y takes its place.
  uint64_t terms;
};

TEST_F(ExprApi, CreationFunctions) {
  // x occurs twice, once negated. The expected text keeps all three literals in this order, so
  // nothing is merged or simplified.
  const uint32_t xyx[] = {x, y, x | kNeg};
  const uint32_t xs[] = {x};
  const uint32_t ys[] = {y};
  const Built cases[] = {
      {"create", [&] { return zelk_expr_create(); }, "0", 0},
      {"create_int", [&] { return zelk_expr_create_int(CInt(-7)); }, "-7", 0},
      {"create_var", [&] { return zelk_expr_create_var(x | kNeg); }, "~x", 1},
      {"create_term copy",
       [&] { return zelk_expr_create_term(make_term(3, {x, y}).get(), 0); }, "3*x*y", 1},
      {"create_term move",
       [&] { return zelk_expr_create_term(make_term(3, {x, y}).release(), 1); }, "3*x*y", 1},
      {"create_term zero", [&] { return zelk_expr_create_term(make_term(0, {x}).get(), 0); }, "0", 0},
      {"create_raw_term", [&] { return zelk_expr_create_raw_term(CInt(2), xyx, 3, CInt(5)); },
       "5 +2*x*y*~x", 1},
      {"create_move_term",
       [&] { return zelk_expr_create_move_term(CInt(4), {x, y}, nullptr, CInt(-1)); }, "-1 +4*x*y", 1},
      {"create_add_raw_terms",
       [&] { return zelk_expr_create_add_raw_terms(CInt(2), xs, 1, CInt(-3), ys, 1); }, "2*x -3*y", 2},
      {"add_term_term, zero first",
       [&] { return zelk_expr_create_add_term_term(make_term(0, {x}).get(), make_term(2, {y}).get()); },
       "2*y", 1},
      {"add_term_term, zero second",
       [&] { return zelk_expr_create_add_term_term(make_term(2, {y}).get(), make_term(0, {x}).get()); },
       "2*y +0*x", 2},
      {"add_term_term_mm",
       [&] {
         // Both terms are released because this variant takes over both. The next case releases
         // just the first and lends the second, which its own pointer still frees.
         return zelk_expr_create_add_term_term_mm(make_term(2, {x}).release(), make_term(3, {y}).release());
       },
       "2*x +3*y", 2},
      {"add_term_term_ml",
       [&] { return zelk_expr_create_add_term_term_ml(make_term(2, {x}).release(), make_term(3, {y}).get()); },
       "2*x +3*y", 2},
      {"sub_term_term",
       [&] { return zelk_expr_create_sub_term_term(make_term(2, {x}).get(), make_term(3, {y}).get()); },
       "2*x -3*y", 2},
      {"add_var_var", [&] { return zelk_expr_create_add_var_var(x, y | kNeg); }, "x +~y", 2},
      {"add_term_var", [&] { return zelk_expr_create_add_term_var(make_term(2, {y}).get(), x); },
       "2*y +x", 2},
      {"add_var_int", [&] { return zelk_expr_create_add_var_int(x, CInt(4)); }, "4 +x", 1},
      {"sub_int_var", [&] { return zelk_expr_create_sub_int_var(CInt(3), x); }, "3 -x", 1},
      {"add_term_int", [&] { return zelk_expr_create_add_term_int(make_term(2, {y}).get(), CInt(-4)); },
       "-4 +2*y", 1},
      {"sub_int_term", [&] { return zelk_expr_create_sub_int_term(CInt(3), make_term(2, {y}).get()); },
       "3 -2*y", 1},
  };
  for (const Built& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda runs here, inside the trace, and the pointer takes over the new expression so
    // that it is freed at the end of the round.
    ExprPtr e(c.make());
    EXPECT_STREQ(zelk_expr_str(e.get()), c.text);
    EXPECT_EQ(zelk_expr_term_count(e.get()), c.terms);
    // -1 is the tag of a plain expression, which every creation function in the table must set.
    EXPECT_EQ(zelk_expr_attr(e.get()), -1);
  }
}

struct InPlace {
  const char* name;
  std::function<void(zelk::ExprImpl*)> apply;
  const char* text;
};

// Every in-place function changes e = 1 + x as named and marks it plain.
TEST_F(ExprApi, InPlaceFunctionsResetTheKindTag) {
  const uint32_t yyy[] = {y, y, y};
  // One case passes this array with length 0. The result is a term without literals, which stays a
  // term: the text is "1 +x -3", not the constant folded to -2.
  const uint32_t ys[] = {y};
  // Shared by the last two cases. Adding it to 1 + x gives -1 + x - y, and subtracting it turns
  // both signs around: 3 + x + y.
  ExprPtr b(zelk_expr_create_sub_int_var(CInt(-2), y));  // -2 - y
  const InPlace cases[] = {
      {"iadd_int", [&](zelk::ExprImpl* e) { zelk_expr_iadd_int(e, CInt(5)); }, "6 +x"},
      {"isub_int", [&](zelk::ExprImpl* e) { zelk_expr_isub_int(e, CInt(5)); }, "-4 +x"},
      {"iadd_var", [&](zelk::ExprImpl* e) { zelk_expr_iadd_var(e, y); }, "1 +x +y"},
      {"isub_var", [&](zelk::ExprImpl* e) { zelk_expr_isub_var(e, y | kNeg); }, "1 +x -~y"},
      {"iadd_term", [&](zelk::ExprImpl* e) { zelk_expr_iadd_term(e, make_term(2, {x, y}).get()); },
       "1 +x +2*x*y"},
      {"isub_term", [&](zelk::ExprImpl* e) { zelk_expr_isub_term(e, make_term(2, {x, y}).get()); },
       "1 +x -2*x*y"},
      {"iadd_term_move",
       [&](zelk::ExprImpl* e) { zelk_expr_iadd_term_move(e, make_term(-2, {z}).release()); }, "1 +x -2*z"},
      {"iadd_raw_term", [&](zelk::ExprImpl* e) { zelk_expr_iadd_raw_term(e, CInt(3), yyy, 3); },
       "1 +x +3*y*y*y"},
      {"isub_raw_term", [&](zelk::ExprImpl* e) { zelk_expr_isub_raw_term(e, CInt(3), ys, 1); }, "1 +x -3*y"},
      {"isub_raw_term, no literals", [&](zelk::ExprImpl* e) { zelk_expr_isub_raw_term(e, CInt(3), ys, 0); },
       "1 +x -3"},
      {"iadd_move_term", [&](zelk::ExprImpl* e) { zelk_expr_iadd_move_term(e, CInt(2), {y, kEnd}, nullptr); },
       "1 +x +2*y"},
      {"isub_move_term",
       [&](zelk::ExprImpl* e) { zelk_expr_isub_move_term(e, CInt(2), {x, y}, exact_tail({x | kNeg})); },
       "1 +x -2*x*y*~x"},
      {"iadd_expr", [&](zelk::ExprImpl* e) { zelk_expr_iadd_expr(e, b.get()); }, "-1 +x -y"},
      {"isub_expr", [&](zelk::ExprImpl* e) { zelk_expr_isub_expr(e, b.get()); }, "3 +x +y"},
  };
  for (const InPlace& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new 1 + x, so the expected texts do not depend on the order of the
    // table.
    ExprPtr e(zelk_expr_create_add_var_int(x, CInt(1)));
    e->attr = 7;  // as if it were an integer variable's expression
    c.apply(e.get());
    EXPECT_STREQ(zelk_expr_str(e.get()), c.text);
    EXPECT_EQ(zelk_expr_attr(e.get()), -1);
  }
  // The operand of iadd_expr and isub_expr is lent, so it must read the same after both.
  EXPECT_STREQ(zelk_expr_str(b.get()), "-2 -y");
}

// Copies leave the source alone; only the plain copy keeps the kind tag.
TEST_F(ExprApi, CloneFunctions) {
  ExprPtr src(zelk_expr_create_add_var_int(x, CInt(1)));
  src->attr = 7;
  ExprPtr b(zelk_expr_create_add_var_int(z, CInt(10)));
  struct Case {
    const char* name;
    std::function<zelk::ExprImpl*()> make;
    const char* text;
    // The expected tag separates the plain clone, which keeps 7, from the clones that compute
    // something. Those give -1 even when they add 0 and the text stays the same.
    int32_t attr;
  };
  const Case cases[] = {
      {"clone", [&] { return zelk_expr_clone(src.get()); }, "1 +x", 7},
      {"clone_add_int 0", [&] { return zelk_expr_clone_add_int(src.get(), CInt(0)); }, "1 +x", -1},
      {"clone_sub_int", [&] { return zelk_expr_clone_sub_int(src.get(), CInt(1)); }, "x", -1},
      {"clone_add_var", [&] { return zelk_expr_clone_add_var(src.get(), y); }, "1 +x +y", -1},
      {"clone_sub_var", [&] { return zelk_expr_clone_sub_var(src.get(), y); }, "1 +x -y", -1},
      {"clone_add_term", [&] { return zelk_expr_clone_add_term(src.get(), make_term(5, {y, z}).get()); },
       "1 +x +5*y*z", -1},
      {"clone_sub_term", [&] { return zelk_expr_clone_sub_term(src.get(), make_term(5, {y, z}).get()); },
       "1 +x -5*y*z", -1},
      {"clone_add_expr", [&] { return zelk_expr_clone_add_expr(src.get(), b.get()); }, "11 +x +z", -1},
      {"clone_sub_expr", [&] { return zelk_expr_clone_sub_expr(src.get(), b.get()); }, "-9 +x -z", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExprPtr e(c.make());
    // A function that handed back its source would otherwise pass the text check of the first two
    // cases, and the source would then be freed twice.
    EXPECT_NE(e.get(), src.get());
    EXPECT_STREQ(zelk_expr_str(e.get()), c.text);
    EXPECT_EQ(zelk_expr_attr(e.get()), c.attr);
  }
  // All cases read the same source, so one look at the end shows whether any of them changed its
  // text or its tag.
  EXPECT_STREQ(zelk_expr_str(src.get()), "1 +x");
  EXPECT_EQ(zelk_expr_attr(src.get()), 7);
}

// Source and target are the same object here, so the call must read the original terms while it
// appends to the very array that holds them. A loop that followed the growing count would not end,
// and a reference kept across a reallocation would dangle.
TEST_F(ExprApi, AddingOrSubtractingAnExpressionFromItself) {
  ExprPtr e(zelk_expr_create_add_var_int(x, CInt(2)));
  zelk_expr_iadd_term(e.get(), make_term(3, {y, z, x}).get());
  zelk_expr_iadd_var(e.get(), z);
  // Cloned before the doubling, so the subtraction below also starts from three terms.
  ExprPtr f(zelk_expr_clone(e.get()));
  zelk_expr_iadd_expr(e.get(), e.get());
  // The constant is summed, 2 + 2 = 4, but the terms are appended without merging, so x appears
  // twice instead of as 2*x.
  EXPECT_STREQ(zelk_expr_str(e.get()), "4 +x +3*y*z*x +z +x +3*y*z*x +z");
  zelk_expr_isub_expr(f.get(), f.get());
  EXPECT_STREQ(zelk_expr_str(f.get()), "x +3*y*z*x +z -x -3*y*z*x -z");
  // The text leaves out a zero constant, so 2 - 2 = 0 is read directly. The terms stay as opposite
  // pairs.
  EXPECT_EQ(constant_of(f.get()), 0);
}

TEST_F(ExprApi, ReadingTerms) {
  ExprPtr e(zelk_expr_create_int(CInt(5)));
  zelk_expr_iadd_var(e.get(), x);
  // Four literals: the first two go into the base slots and the other two into the tail, which the
  // checks below rely on.
  zelk_expr_iadd_term(e.get(), make_term(-3, {x, y, z | kNeg, y}).get());
  // A term without literals. It is counted as the third term and is not added to the constant 5.
  zelk_expr_iadd_term(e.get(), make_term(8).get());
  // The reads below use positions 0 to 2, so the test stops here if one is missing.
  ASSERT_EQ(zelk_expr_term_count(e.get()), 3u);
  EXPECT_EQ(constant_of(e.get()), 5);

  const zelk::TermImpl* t1 = zelk_expr_term_at(e.get(), 1);
  EXPECT_EQ(literals_of(t1), (Lits{x, y, z | kNeg, y}));
  EXPECT_EQ(coeff_of(t1), -3);

  OutInt c;
  zelk::VarBase2 base{0, 0};
  const uint32_t* tail = nullptr;
  zelk_expr_term_at_data(e.get(), 0, c, &base, &tail);
  // A single literal fills slot0; slot1 holds the end mark and there is no tail.
  EXPECT_EQ(c.value(), 1);
  EXPECT_EQ(base.slot0, x);
  EXPECT_EQ(base.slot1, kEnd);
  EXPECT_EQ(tail, nullptr);
  zelk_expr_term_at_data(e.get(), 1, c, &base, &tail);  // refills the same out-record
  EXPECT_EQ(c.value(), -3);
  EXPECT_EQ(base.slot0, x);
  EXPECT_EQ(base.slot1, y);
  // The tail is read next, so a null pointer has to stop the test.
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail[0], z | kNeg);
  EXPECT_EQ(tail[1], y);
  // No length is returned for the tail. The end mark after its last literal tells a reader where
  // to stop.
  EXPECT_EQ(tail[2], kEnd);
  zelk_expr_term_at_data(e.get(), 2, c, &base, &tail);
  EXPECT_EQ(c.value(), 8);
  EXPECT_EQ(base.slot0, kEnd);

  // A borrowed term is cloned before it goes back into its own expression.
  TermPtr copy(zelk_term_clone(zelk_expr_term_at(e.get(), 1)));
  // Eight additions bring the array behind the head to ten terms. It outgrows capacity 4 and then
  // 8 on the way, so a pointer borrowed from it would not stay valid.
  for (int i = 0; i < 8; ++i) zelk_expr_iadd_term(e.get(), copy.get());
  EXPECT_EQ(zelk_expr_term_count(e.get()), 11u);
  EXPECT_EQ(literals_of(zelk_expr_term_at(e.get(), 10)), (Lits{x, y, z | kNeg, y}));
}

TEST_F(ExprApi, HasLooksAtEveryCountedTermIgnoringNegation) {
  ExprPtr xy(zelk_expr_create_term(make_term(2, {x, y}).get(), 0));
  // The query is ~y and the term holds y. The sign is ignored in the query as well as in the term.
  EXPECT_EQ(zelk_expr_has(xy.get(), y | kNeg), 1);
  EXPECT_EQ(zelk_expr_has(xy.get(), x), 1);
  EXPECT_EQ(zelk_expr_has(xy.get(), z), 0);
  // A zero head is no term; a zero array term is.
  ExprPtr zero_head(zelk_expr_create_term(make_term(0, {z}).get(), 0));
  EXPECT_EQ(zelk_expr_has(zero_head.get(), z), 0);
  ExprPtr zero_array(zelk_expr_create_add_term_term(make_term(2, {y}).get(), make_term(0, {z}).get()));
  EXPECT_EQ(zelk_expr_has(zero_array.get(), z | kNeg), 1);
  ExprPtr empty(zelk_expr_create());
  EXPECT_EQ(zelk_expr_has(empty.get(), x), 0);
}

TEST_F(ExprApi, DegreesCountOnlyTerms) {
  ExprPtr empty(zelk_expr_create_int(CInt(9)));
  EXPECT_EQ(zelk_expr_max_degree(empty.get()), 0u);
  // Asking for degree 0 must not count the constant 9, although it has no variables.
  EXPECT_EQ(zelk_expr_term_count_degree(empty.get(), 0), 0u);

  const uint32_t xyz[] = {x, y, z};
  ExprPtr e(zelk_expr_create_raw_term(CInt(2), xyz, 3, CInt(5)));
  EXPECT_EQ(zelk_expr_max_degree(e.get()), 3u);
  EXPECT_EQ(zelk_expr_term_count_degree(e.get(), 0), 0u);  // the constant is no term
  EXPECT_EQ(zelk_expr_term_count_degree(e.get(), 3), 1u);
  // Gives the expression a true degree-0 term beside its constant 5. With x and y added next, the
  // term degrees are 3, 0, 1 and 1, so degree 2 has no term.
  zelk_expr_iadd_term(e.get(), make_term(4).get());
  zelk_expr_iadd_var(e.get(), x);
  zelk_expr_iadd_var(e.get(), y);
  EXPECT_EQ(zelk_expr_term_count_degree(e.get(), 0), 1u);
  EXPECT_EQ(zelk_expr_term_count_degree(e.get(), 1), 2u);
  EXPECT_EQ(zelk_expr_term_count_degree(e.get(), 2), 0u);

  // The literals of an empty head do not count.
  ExprPtr zero_head(zelk_expr_create_term(make_term(0, {x, y, z, x}).get(), 0));
  EXPECT_EQ(zelk_expr_max_degree(zero_head.get()), 0u);
  EXPECT_EQ(zelk_expr_term_count_degree(zero_head.get(), 4), 0u);
}

// The last extent is the row length and the other extents multiply to the number of rows. A row
// gives the index of its 1 if its entries sum to 1, and -1 otherwise: with extents 2 and 3, row 0
// 1 0 gives 1, while row 1 1 0 sums to 2 and gives -1.
TEST(OneHotToInt, DecodesRowsOfTheLastAxis) {
  struct Case {
    std::vector<uint64_t> extents;
    std::vector<int32_t> values;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {{2, 3}, {0, 1, 0, 1, 1, 0}, {1, -1}},
      {{3}, {0, 0, 1}, {2}},
      {{3}, {0, 0, 0}, {-1}},
      {{4}, {1, 0, 1, -1}, {2}},     // sum 1: the last 1 is taken
      {{3}, {2, -1, 0}, {-1}},       // sum 1 but no entry equal to 1
      {{2, 2, 2}, {1, 0, 0, 1, 1, 1, 0, 0}, {0, 1, -1, -1}},
      {{0, 3}, {}, {}},               // no rows
  };
  for (const Case& c : cases) {
    // One slot more than there are rows, all set to 77, a value that no row can produce here.
    std::vector<int32_t> out(c.expected.size() + 1, 77);
    zelk_onehot_to_int(c.values.data(), c.extents.data(), c.extents.size(), out.data());
    std::vector<int32_t> expected = c.expected;
    expected.push_back(77);  // nothing written past the rows
    EXPECT_EQ(out, expected);
  }
  int32_t untouched = 77;
  // Without extents there is no last axis and so no row; the output must stay as it was.
  zelk_onehot_to_int(nullptr, nullptr, 0, &untouched);
  EXPECT_EQ(untouched, 77);
}

// A tail handed over with exactly its literals and end mark (odd-sized for an
// even literal count) becomes the term's own; copies, clones and later growth
// of that term must stay inside what was allocated (checked by the sanitizer
// build).
TEST_F(ExprApi, HandedOverTailsOfExactSizeStayInBounds) {
  for (uint32_t n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    Lits tail;
    // Mixes negated and plain literals, so a copy that loses an entry or its sign is noticed.
    for (uint32_t i = 0; i < n; ++i) tail.push_back(i % 2 ? y : z | kNeg);
    Lits expected{x, y};
    expected.insert(expected.end(), tail.begin(), tail.end());

    // The three functions that take a tail each get one of their own, because each call takes over
    // the memory it is handed. The first term lands in the head and the other two in the array,
    // which covers both places.
    ExprPtr e(zelk_expr_create_move_term(CInt(2), {x, y}, exact_tail(tail), CInt(1)));
    zelk_expr_iadd_move_term(e.get(), CInt(3), {x, y}, exact_tail(tail));
    zelk_expr_isub_move_term(e.get(), CInt(4), {x, y}, exact_tail(tail));
    ASSERT_EQ(zelk_expr_term_count(e.get()), 3u);

    ExprPtr copy(zelk_expr_clone(e.get()));
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(literals_of(zelk_expr_term_at(copy.get(), i)), expected);

    // Multiply the handed-over terms further in place, then copy again.
    Lits grown = expected;
    // The handed-over block has n + 1 entries with the end mark. The first extra literal already
    // needs n + 2, so writing it without growing the block would run past its end.
    for (uint32_t extra = 0; extra < 3; ++extra) {
      for (uint64_t i = 0; i < 3; ++i) e->term_at(i).vars.add(x | kNeg);
      grown.push_back(x | kNeg);
    }
    // Copied again because the tails now come from growth and no longer have the size they were
    // handed over with.
    ExprPtr copy2(zelk_expr_clone(e.get()));
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(literals_of(zelk_expr_term_at(e.get(), i)), grown);
      EXPECT_EQ(literals_of(zelk_expr_term_at(copy2.get(), i)), grown);
    }
    // Clones an array term and multiplies the clone, which must bring enough room of its own for
    // one more literal.
    TermPtr t(zelk_term_clone(zelk_expr_term_at(e.get(), 1)));
    zelk_term_mul_var(t.get(), z);
    EXPECT_EQ(zelk_term_degree(t.get()), grown.size() + 1);
    // isub_move_term was given 4, so the stored coefficient is -4; growing the literals must not
    // touch it.
    EXPECT_EQ(coeff_of(zelk_expr_term_at(e.get(), 2)), -4);
  }
}

// A tail that the list does not use is freed by the function (the leak check
// of the sanitizer build would report it otherwise).
TEST_F(ExprApi, HandedOverTailsThatAreNotUsedAreFreed) {
  // The base ends at slot1, so the literals y and z in the tail can never be reached and the term
  // is just x.
  ExprPtr e(zelk_expr_create_move_term(CInt(1), {x, kEnd}, exact_tail({y, z}), CInt(0)));
  // The base is full, but the tail holds nothing except its end mark, so it adds no literal.
  zelk_expr_iadd_move_term(e.get(), CInt(1), {x, y}, exact_tail({}));
  // The end mark in slot0 ends the list at once: neither y in slot1 nor the tail counts, which
  // leaves a term -1 without literals.
  zelk_expr_isub_move_term(e.get(), CInt(1), {kEnd, y}, exact_tail({z}));
  EXPECT_STREQ(zelk_expr_str(e.get()), "x +x*y -1");
}

// Passes if the call returns: destroying a null handle does nothing.
TEST(ExprApiHandles, DestroyAcceptsNull) { zelk_expr_destroy(nullptr); }

}  // namespace
