// Text of terms and expressions, and the lifetime of the returned strings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/c_client.hpp"
#include "expr.hpp"
#include "text.hpp"
#include "var_registry.hpp"

namespace {

using namespace zelk_test;

// Registers its variables anew for each test. The members are initialized in the order of their
// declaration, so extents must stay above q, whose initializer reads it.
class Text : public ::testing::Test {
 protected:
  const uint32_t x = zelk_new_var("x");
  const uint32_t y = zelk_new_var("y");
  const uint64_t extents[2] = {2, 3};
  // Six elements with consecutive ids, the last index running fastest: q + 5 is q[1][2], because 1
  // * 3 + 2 = 5.
  const uint32_t q = zelk_new_var_array("q", extents, 2);
};

TEST_F(Text, Terms) {
  struct Case {
    TermPtr t;
    const char* text;
  };
  // An id past the current count has no name, and its factor prints as a question mark while the
  // rest of the term prints as usual.
  const uint32_t unregistered = static_cast<uint32_t>(zelk_var_count() + 10);
  const Case cases[] = {
      {make_term(3, {x, y}), "3*x*y"},
      {make_term(1, {x}), "x"},
      {make_term(-1, {x, y | kNeg}), "-x*~y"},
      {make_term(-5, {x}), "-5*x"},
      {make_term(0, {x}), "0*x"},
      {make_term(7), "7"},
      {make_term(0), "0"},
      {make_term(1), "1"},
      {make_term(-1), "-1"},
      {make_term(2, {q + 5, q | kNeg, x}), "2*q[1][2]*~q[0][0]*x"},
      {make_term(-1, {x, x, x, x}), "-x*x*x*x"},
      {make_term(4, {unregistered, x}), "4*?*x"},
  };
  // Both ways to the text are compared, the C function and the internal one, so they cannot drift
  // apart.
  for (const Case& c : cases) {
    EXPECT_STREQ(zelk_term_str(c.t.get()), c.text);
    EXPECT_EQ(zelk::term_to_str(*c.t), c.text);
  }
}

TEST_F(Text, LargeCoefficientsInDecimal) {
  TermPtr t = make_term(1, {x});
  // Four factors of -10^18 give 10^72; the even number of signs makes the result positive.
  for (int i = 0; i < 4; ++i) zelk_term_mul_coeff(t.get(), CInt(-1000000000000000000LL));  // 10^72
  EXPECT_EQ(std::string(zelk_term_str(t.get())), "1" + std::string(72, '0') + "*x");
  ExprPtr e(zelk_expr_create_int(CInt(-1)));
  // Subtracting turns the coefficient into -10^72. It has to be written out although its size is
  // not 1, unlike -x, where the digit is dropped.
  zelk_expr_isub_term(e.get(), t.get());
  EXPECT_EQ(std::string(zelk_expr_str(e.get())), "-1 -1" + std::string(72, '0') + "*x");
}

TEST_F(Text, Expressions) {
  struct Case {
    const char* name;
    // Returns an expression that the caller owns; the loop below hands it to an ExprPtr, which
    // destroys it.
    std::function<zelk::ExprImpl*()> make;
    const char* text;
  };
  const Case cases[] = {
      {"empty", [] { return zelk_expr_create(); }, "0"},
      {"constant", [] { return zelk_expr_create_int(CInt(5)); }, "5"},
      {"negative constant", [] { return zelk_expr_create_int(CInt(-5)); }, "-5"},
      {"3 + 2x - y",
       [&] {
         auto* e = zelk_expr_create_int(CInt(3));
         // The temporary term is destroyed at the end of this statement, so the expression must
         // not depend on it afterwards.
         zelk_expr_iadd_term(e, make_term(2, {x}).get());
         zelk_expr_isub_var(e, y);
         return e;
       },
       "3 +2*x -y"},
      {"xy - 4", [&] { return zelk_expr_create_add_term_int(make_term(1, {x, y}).get(), CInt(-4)); }, "-4 +x*y"},
      {"-x + y",
       [&] {
         // The constant 0 is not printed when a term follows, so the text starts with the sign of
         // x and has no leading space.
         auto* e = zelk_expr_create_sub_int_var(CInt(0), x);
         zelk_expr_iadd_var(e, y);
         return e;
       },
       "-x +y"},
      {"2x - 3y", [&] { return zelk_expr_create_sub_term_term(make_term(2, {x}).get(), make_term(3, {y}).get()); },
       "2*x -3*y"},
      {"zero array term",
       [&] { return zelk_expr_create_add_term_term(make_term(2, {y}).get(), make_term(0, {x}).get()); },
       "2*y +0*x"},
      {"terms without literals",
       [&] { return zelk_expr_create_add_term_term(make_term(-2).get(), make_term(3).get()); }, "-2 +3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExprPtr e(c.make());
    EXPECT_STREQ(zelk_expr_str(e.get()), c.text);
  }
}

TEST_F(Text, OnlyTermZeroInTheArrayIsNotTheEmptyExpression) {
  zelk::ExprImpl e(x);
  zelk::TermImpl zero{zelk::coeff_t(0)};
  zero.vars.add(x);
  e.iadd_term(zero);
  // The head is cleared directly, past the arithmetic functions. A zero head prints nothing, but
  // the zero term in the array still prints, so the result is not the "0" of an empty expression.
  e.head.coeff = 0;
  EXPECT_EQ(zelk::expr_to_str(e), "0*x");
  EXPECT_STREQ(zelk_expr_str(&e), "0*x");
}

TEST_F(Text, AVariableWithAnEmptyNameStillGetsItsSeparator) {
  // Only internal callers can register an empty name; its text is empty.
  const uint32_t blank = zelk::VarRegistry::instance().add_var("");
  // Coefficient 1 is left out and the empty name adds nothing, so the separator before x is what
  // remains: "*x".
  EXPECT_EQ(zelk::term_to_str(*make_term(1, {blank, x})), "*x");
  EXPECT_EQ(zelk::term_to_str(*make_term(-1, {blank, x})), "-x");
}

TEST_F(Text, FactorsOfForgottenVariablesPrintAsQuestionMark) {
  TermPtr t = make_term(2, {x, (q + 1) | kNeg});
  // The term holds only ids, so it outlives the reset, but its names are gone. The negated factor
  // loses its ~ as well and prints as a plain question mark.
  zelk_var_reset();
  EXPECT_STREQ(zelk_term_str(t.get()), "2*?*?");
}

TEST_F(Text, ReturnedTextLivesUntilTheNextCallOnTheSameThread) {
  ExprPtr a(zelk_expr_create_var(x));
  ExprPtr b(zelk_expr_create_var(y));
  const char* first = zelk_expr_str(a.get());
  EXPECT_STREQ(first, "x");
  zelk_expr_str(b.get());
  // The old pointer now reads the newer text, so a caller who needs a result beyond the next call
  // must copy it.
  EXPECT_STREQ(first, "y");  // one result string per thread

  // Another thread's text is its own.
  const char* mine = zelk_expr_str(a.get());
  // The other thread copies its text into these strings while it still runs, because a string that
  // belongs to a thread ends with it.
  std::string theirs_before, theirs_after;
  std::thread other([&] {
    const char* theirs = zelk_expr_str(b.get());
    theirs_before = theirs;
    zelk_term_str(make_term(9, {x}).get());  // the term function has its own string
    theirs_after = theirs;
  });
  other.join();
  // Read after the other thread has printed y, which must not have changed the text of this
  // thread.
  EXPECT_STREQ(mine, "x");
  EXPECT_EQ(theirs_before, "y");
  EXPECT_EQ(theirs_after, "y");
}

}  // namespace
