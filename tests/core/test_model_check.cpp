// The text of what model compilation refuses, given before compiling: the
// same tests, in the same words, that end the process in zelk_model_create.
#include <gtest/gtest.h>

#include <string>

#include "model.hpp"
#include "poly_testing.hpp"
#include "zelk/model_api.h"

namespace zelk {
namespace {

using testing::make_expr;
using testing::make_term;

// Accepted expressions give a null pointer, turned into an empty string here so that both outcomes
// compare as text.
std::string check_of(const ExprImpl& e) {
  const char* text = zelk_model_check(&e);
  return text ? text : "";
}

TEST(ModelCheck, RefusesWhatCompilationRefusesInItsWords) {
  const std::vector<vindex_t> v = testing::fresh_vars(3);
  // Shared ending of the messages about form. The registry message ends differently, because
  // simplifying again would not bring a lost variable back.
  const std::string tail = " Call simplify_as_binary() first.";
  struct Case {
    const char* name;
    ExprImpl e;
    std::string problem;
  };
  // Variables in a term must rise strictly, so y*x and x*x get the same text. The unregistered id
  // 0x7ffffff0 appears in decimal, 2147483632.
  const Case cases[] = {
      {"binary normal form", make_expr(2, {make_term(1, {v[0]}), make_term(3, {v[0], v[2]})}), ""},
      {"constant only", make_expr(7, {}), ""},
      {"y*x", make_expr(0, {make_term(1, {v[1], v[0]})}),
       "Model: expression not simplified as binary (unsorted/duplicate vars)." + tail},
      {"x*x", make_expr(0, {make_term(1, {v[0], v[0]})}),
       "Model: expression not simplified as binary (unsorted/duplicate vars)." + tail},
      {"~x", make_expr(0, {make_term(1, {v[0] | kNegBit})}),
       "Model: expression not simplified as binary (negated literal in degree 1-2 term)." + tail},
      {"xy + x", make_expr(0, {make_term(1, {v[0], v[1]}), make_term(1, {v[0]})}),
       "Model: expression not simplified as binary (terms not ordered by degree)." + tail},
      {"unregistered variable", make_expr(0, {make_term(1, {0x7ffffff0u})}),
       "Model: expression uses a variable that is not in the variable registry (index=2147483632); it was made "
       "before zelk_var_reset()."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_of(c.e), c.problem);
    const char* scaled = zelk_model_check_scaled(&c.e, 3.0);  // no effect in integer builds
    EXPECT_EQ(scaled ? std::string(scaled) : "", c.problem);
    // A refused expression would end the whole test process here, so reaching the next case shows
    // that the check and the compiler agree on accepted input.
    if (c.problem.empty()) ModelImpl compiled(c.e);  // and what it accepts compiles
  }
}

TEST(ModelCheck, ATermThatTheCompilerWouldRefuseEndsTheProcessWithTheSameText) {
  const std::vector<vindex_t> v = testing::fresh_vars(2);
  const ExprImpl e = make_expr(0, {make_term(1, {v[1], v[0]})});
  // The compiler puts "zelk: " in front of the text that the check returns without it. The
  // parentheses are escaped because the pattern is a regular expression, and it matches only part
  // of the output, so the closing advice can be left out.
  EXPECT_DEATH(ModelImpl compiled(e), "zelk: Model: expression not simplified as binary \\(unsorted/duplicate vars\\)");
}

}  // namespace
}  // namespace zelk
