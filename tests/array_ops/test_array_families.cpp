// The element-wise families of two arrays and of an array with a scalar: the
// exact text of every result, the scalar forms against the array forms, and
// the in-place forms against the new-array forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "array_ops/array_ops_fixture.hpp"

namespace zelk::test {
namespace {

#define OPND_var(o) (o).V
#define OPND_int(o) (o).I
#define OPND_term(o) (o).T
#define OPND_expr(o) (o).E
#define OPND(kind, o) OPND_##kind(o)

struct Row {
  const char* name;
  std::function<std::string(const Operands&)> run;
  const char* expected;
};

#define ROW(a, op, b, expected)                                                                     \
  Row{"zelk_array_" #a "_" #op "_array_" #b,                                                        \
      [](const Operands& o) { return text(zelk_array_##a##_##op##_array_##b(OPND(a, o), OPND(b, o))); }, \
      expected}

// V = [x, ~y], I = [3, 0], T = [5*x, 0*y], E = [5*x, 7 +2*y]
TEST(ArrayFamilies, EveryTwoArrayRowGivesItsExactText) {
  const std::vector<Row> rows = {
      ROW(var, add, var, "{x +x,~y +~y}"),
      ROW(var, add, int, "{3 +x,~y}"),
      ROW(var, add, term, "{x +5*x,~y +0*y}"),
      ROW(var, add, expr, "{5*x +x,7 +2*y +~y}"),
      ROW(int, add, var, "{3 +x,~y}"),
      ROW(int, add, int, "{6,0}"),
      ROW(int, add, term, "{3 +5*x,0}"),
      ROW(int, add, expr, "{3 +5*x,7 +2*y}"),
      ROW(term, add, var, "{5*x +x,~y}"),
      ROW(term, add, int, "{3 +5*x,0}"),
      ROW(term, add, term, "{5*x +5*x,0}"),
      ROW(term, add, expr, "{5*x +5*x,7 +2*y +0*y}"),
      ROW(expr, add, var, "{5*x +x,7 +2*y +~y}"),
      ROW(expr, add, int, "{3 +5*x,7 +2*y}"),
      ROW(expr, add, term, "{5*x +5*x,7 +2*y +0*y}"),
      ROW(expr, add, expr, "{5*x +5*x,14 +2*y +2*y}"),
      ROW(var, sub, var, "{x -x,~y -~y}"),
      ROW(var, sub, int, "{-3 +x,~y}"),
      ROW(var, sub, term, "{x -5*x,~y +0*y}"),
      ROW(var, sub, expr, "{x -5*x,-7 +~y -2*y}"),
      ROW(int, sub, var, "{3 -x,-~y}"),
      ROW(int, sub, int, "{0,0}"),
      ROW(int, sub, term, "{3 -5*x,0}"),
      ROW(int, sub, expr, "{3 -5*x,-7 -2*y}"),
      ROW(term, sub, var, "{5*x -x,-~y}"),
      ROW(term, sub, int, "{-3 +5*x,0}"),
      ROW(term, sub, term, "{5*x -5*x,0}"),
      ROW(term, sub, expr, "{5*x -5*x,-7 -2*y}"),
      ROW(expr, sub, var, "{5*x -x,7 +2*y -~y}"),
      ROW(expr, sub, int, "{-3 +5*x,7 +2*y}"),
      ROW(expr, sub, term, "{5*x -5*x,7 +2*y +0*y}"),
      ROW(expr, sub, expr, "{5*x -5*x,2*y -2*y}"),
      ROW(var, mul, var, "{x*x,~y*~y}"),
      ROW(var, mul, int, "{3*x,0*~y}"),
      ROW(var, mul, term, "{5*x*x,0*y*~y}"),
      ROW(var, mul, expr, "{5*x*x,7*~y +2*y*~y}"),
      ROW(int, mul, var, "{3*x,0*~y}"),
      ROW(int, mul, int, "{9,0}"),
      ROW(int, mul, term, "{15*x,0*y}"),
      ROW(int, mul, expr, "{15*x,0}"),
      ROW(term, mul, var, "{5*x*x,0*y*~y}"),
      ROW(term, mul, int, "{15*x,0*y}"),
      ROW(term, mul, term, "{25*x*x,0*y*y}"),
      ROW(term, mul, expr, "{25*x*x,0*y*y}"),
      ROW(expr, mul, var, "{5*x*x,7*~y +2*y*~y}"),
      ROW(expr, mul, int, "{15*x,0}"),
      ROW(expr, mul, term, "{25*x*x,0*y*y}"),
      ROW(expr, mul, expr, "{25*x*x,49 +14*y +14*y +4*y*y}"),
  };
  Vars::get();
  const Operands o;
  for (const Row& r : rows) EXPECT_EQ(r.run(o), r.expected) << r.name;
}

// Scalars of each kind, two of each; the expressions include one whose head
// slot is empty. scalar_<kind>(j) is the C argument, broadcast_<kind>[j] the
// array [s_j, s_j] for the array form of the same row.
struct Scalars {
  uint32_t vars[2];
  Int ints[2]{Int(-4), Int(0)};
  TermImpl terms[2];
  ExprImpl exprs[2];
  ArrayVar* broadcast_var[2];
  ArrayInt* broadcast_int[2];
  ArrayTerm* broadcast_term[2];
  ArrayExpr* broadcast_expr[2];
  Scalars() {
    const Vars& v = Vars::get();
    vars[0] = v.x;
    vars[1] = neg(v.y);
    terms[0] = term(3, {v.y, v.z, v.z});
    terms[1] = term(0, {v.x});
    exprs[0] = bulk_expr(2, {term(2, {v.y})});
    exprs[1] = expr(-1, {term(1, {v.x}), term(-3, {v.z})});
    const Big int_values[2] = {-4, 0};
    for (int j = 0; j < 2; ++j) {
      broadcast_var[j] = var_array({vars[j], vars[j]});
      broadcast_int[j] = int_array({int_values[j], int_values[j]});
      broadcast_term[j] = term_array({terms[j], terms[j]});
      broadcast_expr[j] = expr_array({exprs[j], exprs[j]});
    }
  }
  ~Scalars() {
    for (int j = 0; j < 2; ++j) {
      zelk_array_var_destroy(broadcast_var[j]);
      zelk_array_int_destroy(broadcast_int[j]);
      zelk_array_term_destroy(broadcast_term[j]);
      zelk_array_expr_destroy(broadcast_expr[j]);
    }
  }
  uint32_t scalar_var(int j) const { return vars[j]; }
  const abi_bigint* scalar_int(int j) const { return &ints[j]; }
  const TermImpl* scalar_term(int j) const { return &terms[j]; }
  const ExprImpl* scalar_expr(int j) const { return &exprs[j]; }
};

struct PairRow {
  const char* name;
  // The text of the array form and of the scalar form, for scalar j.
  std::function<std::pair<std::string, std::string>(const Operands&, const Scalars&, int)> run;
};

#define SCALAR_ROW(a, op, b, result)                                                                   \
  PairRow{"zelk_array_" #a "_" #op "_" #b, [](const Operands& o, const Scalars& s, int j) {            \
            return std::pair{text(zelk_array_##a##_##op##_array_##b(OPND(a, o), s.broadcast_##b[j])),   \
                             text(zelk_array_##a##_##op##_##b(OPND(a, o), s.scalar_##b(j)))};          \
          }},

TEST(ArrayFamilies, EveryScalarFormEqualsTheArrayFormOverTheBroadcastScalar) {
  const std::vector<PairRow> rows = {ZELK_ARRAY_BINARY_ROWS(SCALAR_ROW)};
  const Operands o;
  const Scalars s;
  for (const PairRow& r : rows) {
    for (int j = 0; j < 2; ++j) {
      const auto [array_form, scalar_form] = r.run(o, s, j);
      EXPECT_EQ(scalar_form, array_form) << r.name << " scalar " << j;
    }
  }
}

// A few scalar rows by their exact text, where the scalar form has cases of
// its own (expressions with an empty head slot, zero terms).
TEST(ArrayFamilies, ScalarRowsGiveTheirExactText) {
  const Operands o;
  const Scalars s;
  const Vars& v = Vars::get();
  const ExprImpl seven_two_y = expr(7, {term(2, {v.y})});
  EXPECT_EQ(text(zelk_array_var_add_expr(o.V, &seven_two_y)), "{7 +2*y +x,7 +2*y +~y}");
  EXPECT_EQ(text(zelk_array_var_sub_expr(o.V, &seven_two_y)), "{-7 +x -2*y,-7 +~y -2*y}");
  // A literal or term goes into the empty head slot of the copy, before the
  // array terms; a zero term there is no term.
  EXPECT_EQ(text(zelk_array_var_add_expr(o.V, s.scalar_expr(0))), "{2 +x +2*y,2 +~y +2*y}");
  EXPECT_EQ(text(zelk_array_term_add_expr(o.T, s.scalar_expr(0))), "{2 +5*x +2*y,2 +2*y}");
  Int three(3);
  EXPECT_EQ(text(zelk_array_expr_mul_int(o.E, &three)), "{15*x,21 +6*y}");
  // The zero term joins an empty head slot (no term) or follows a term.
  const TermImpl zero_y = term(0, {v.y});
  EXPECT_EQ(text(zelk_array_int_add_term(o.I, &zero_y)), "{3,0}");
  EXPECT_EQ(text(zelk_array_var_add_term(o.V, &zero_y)), "{x +0*y,~y +0*y}");
  // x * (3*y*z*z): the term's literals first; the variable last.
  EXPECT_EQ(text(zelk_array_var_mul_term(o.V, s.scalar_term(0))), "{3*y*z*z*x,3*y*z*z*~y}");
  EXPECT_EQ(text(zelk_array_term_mul_var(o.T, neg(v.z))), "{5*x*~z,0*y*~z}");
  const ExprImpl zero = expr(0);
  EXPECT_EQ(text(zelk_array_expr_mul_expr(o.E, &zero)), "{0,0}");
  EXPECT_EQ(text(zelk_array_var_mul_expr(o.V, &zero)), "{0,0}");
  const ExprImpl five = expr(5);
  // 5 * 0*y is a zero term in the head slot: no term.
  EXPECT_EQ(text(zelk_array_term_mul_expr(o.T, &five)), "{25*x,0}");
  EXPECT_EQ(text(zelk_array_expr_mul_var(o.E, v.z)), "{5*x*z,7*z +2*y*z}");
  // Integers beyond 64 bits stay exact.
  Int big(Big(1) << 100);
  EXPECT_EQ(text(zelk_array_int_mul_int(o.I, &big)), "{3802951800684688204490109616128,0}");
  EXPECT_EQ(text(zelk_array_int_sub_int(o.I, &big)),
            "{-1267650600228229401496703205373,-1267650600228229401496703205376}");
}

// The head-slot cases of expressions whose terms sit in the term array alone.
TEST(ArrayFamilies, EmptyHeadSlotsDecideTheTermOrder) {
  const Vars& v = Vars::get();
  ArrayExpr* bulk = expr_array({bulk_expr(1, {term(0, {v.x}), term(2, {v.y})})});
  ArrayInt* five = int_array({5});
  ArrayVar* z = var_array({v.z});
  // The difference: -0*x lands in the empty head and -2*y replaces it.
  EXPECT_EQ(text(zelk_array_int_sub_array_expr(five, bulk)), "{4 -2*y}");
  // Sums and products copy every term.
  EXPECT_EQ(text(zelk_array_int_add_array_expr(five, bulk)), "{6 +0*x +2*y}");
  EXPECT_EQ(text(zelk_array_var_add_array_expr(z, bulk)), "{1 +z +0*x +2*y}");
  EXPECT_EQ(text(zelk_array_var_sub_array_expr(z, bulk)), "{-1 +z +0*x -2*y}");
  ArrayTerm* zero_then_three = term_array({term(0, {v.x})});
  ArrayTerm* three_y = term_array({term(3, {v.y})});
  EXPECT_EQ(text(zelk_array_term_add_array_term(zero_then_three, three_y)), "{3*y}");
  EXPECT_EQ(text(zelk_array_term_add_array_term(three_y, zero_then_three)), "{3*y +0*x}");
  zelk_array_term_destroy(zero_then_three);
  zelk_array_term_destroy(three_y);
  zelk_array_var_destroy(z);
  zelk_array_int_destroy(five);
  zelk_array_expr_destroy(bulk);
}

// Every expression element built from a marked (integer-variable or
// penalty) operand is plain; the operand keeps its mark.
TEST(ArrayFamilies, ResultsOfMarkedOperandsArePlain) {
  const uint64_t shape[] = {2};
  Int lo(0), hi(3);
  ArrayExpr* varints = zelk_array_varint_create_uniform("vi", shape, 1, &lo, &hi);
  const Operands o;
  Int one(1);
  EXPECT_EQ(attrs(zelk_array_expr_add_int(varints, &one)), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(attrs(zelk_array_expr_mul_array_int(varints, o.I)), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(attrs(zelk_array_int_add_array_expr(o.I, varints)), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(attrs(zelk_array_var_add_expr(o.V, &varints->data[0])), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(attrs(zelk_array_expr_negate(varints)), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(attrs(zelk_array_expr_sqr(varints)), (std::vector<int32_t>{-1, -1}));
  EXPECT_GE(varints->data[0].attr, 0);
  ArrayExpr* target = zelk_array_expr_clone(varints);
  zelk_array_expr_mul_eq_int(target, &one);
  EXPECT_EQ(attrs(target), (std::vector<int32_t>{-1, -1}));
  zelk_array_expr_destroy(varints);
}

struct InPlaceRow {
  const char* name;
  // Texts of the in-place form and of the new-array form, for the array
  // operand (j = -1) or scalar j.
  std::function<std::pair<std::string, std::string>(const Operands&, const Scalars&, int)> run;
};

#define INPLACE_ROW(a, op, b)                                                                           \
  InPlaceRow{"zelk_array_" #a "_" #op "_eq_" #b, [](const Operands& o, const Scalars& s, int j) {        \
               auto* target = zelk_array_##a##_clone(OPND(a, o));                                       \
               if (j < 0) {                                                                             \
                 zelk_array_##a##_##op##_eq_array_##b(target, OPND(b, o));                              \
                 return std::pair{text(target), text(zelk_array_##a##_##op##_array_##b(OPND(a, o), OPND(b, o)))}; \
               }                                                                                        \
               zelk_array_##a##_##op##_eq_##b(target, s.scalar_##b(j));                                 \
               return std::pair{text(target), text(zelk_array_##a##_##op##_##b(OPND(a, o), s.scalar_##b(j)))}; \
             }},

TEST(ArrayFamilies, EveryInPlaceFormEqualsItsNewArrayForm) {
  const std::vector<InPlaceRow> rows = {ZELK_ARRAY_INPLACE_ROWS(INPLACE_ROW)};
  const Operands o;
  const Scalars s;
  for (const InPlaceRow& r : rows) {
    for (int j = -1; j < 2; ++j) {
      const auto [in_place, new_array] = r.run(o, s, j);
      EXPECT_EQ(in_place, new_array) << r.name << " operand " << j;
    }
  }
  ArrayTerm* terms = zelk_array_term_clone(o.T);
  Int minus_two(-2);
  zelk_array_term_mul_eq_int(terms, &minus_two);
  EXPECT_EQ(text(terms), "{-10*x,0*y}");
}

// A op= A reads every element as it was when the operation began, as e += e
// and e -= e do for one expression; so does a scalar that is an element of A.
TEST(ArrayFamilies, InPlaceOperandThatIsTheTargetReadsItAsItWas) {
  const Vars& v = Vars::get();
  const std::vector<ExprImpl> elements = {expr(7, {term(2, {v.y}), term(-1, {v.x})}),
                                          bulk_expr(1, {term(3, {v.x}), term(4, {v.z})})};
  struct Case {
    const char* name;
    void (*in_place)(ArrayExpr*, const ArrayExpr*);
    ArrayExpr* (*fresh)(const ArrayExpr*, const ArrayExpr*);
  };
  const Case cases[] = {{"add", zelk_array_expr_add_eq_array_expr, zelk_array_expr_add_array_expr},
                        {"sub", zelk_array_expr_sub_eq_array_expr, zelk_array_expr_sub_array_expr},
                        {"mul", zelk_array_expr_mul_eq_array_expr, zelk_array_expr_mul_array_expr}};
  for (const Case& c : cases) {
    ArrayExpr* original = expr_array(elements);
    ArrayExpr* a = expr_array(elements);
    c.in_place(a, a);
    EXPECT_EQ(text(a), text(c.fresh(original, original))) << c.name;
    zelk_array_expr_destroy(original);
  }
  ArrayExpr* a = expr_array(elements);
  zelk_array_expr_sub_eq_array_expr(a, a);
  EXPECT_EQ(text(a), "{2*y -x -2*y +x,-3*x +3*x +4*z -4*z}");

  // The scalar is element 0 of the target itself.
  ArrayExpr* original = expr_array(elements);
  ArrayExpr* b = expr_array(elements);
  zelk_array_expr_add_eq_expr(b, zelk_array_expr_ref(b, 0));
  EXPECT_EQ(text(b), text(zelk_array_expr_add_expr(original, &original->data[0])));
  ArrayExpr* t = expr_array(elements);
  zelk_array_expr_add_eq_term(t, &zelk_array_expr_ref(t, 0)->head);
  EXPECT_EQ(text(t), text(zelk_array_expr_add_term(original, &original->data[0].head)));
  zelk_array_expr_destroy(original);

  ArrayInt* ints = int_array({3, -5});
  zelk_array_int_mul_eq_array_int(ints, ints);
  zelk_array_int_sub_eq_array_int(ints, ints);
  EXPECT_EQ(text(ints), "{0,0}");
}

}  // namespace
}  // namespace zelk::test
