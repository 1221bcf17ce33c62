// Contraction of three or more inputs pair by pair at the build's widths:
// the intermediates sum products that wrap, and the result is still the
// polynomial of one pass over every index tuple (compared once like terms
// are merged), for integer and expression results. Values sit at the top of
// the coefficient width, where products and their sums wrap; constants of
// expression inputs lie past the coefficient width where energies are wider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "einsum.hpp"
#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr __int128 pow2(int k) { return static_cast<__int128>(static_cast<unsigned __int128>(1) << k); }
constexpr bool kMixed = kFixedWidth && kCoeffBits < kEnergyBits;

enum Tag : int32_t { V = 0, I = 1, T = 2, E = 3 };

struct Operand {
  int32_t tag;
  const void* handle;
};

// Element texts of an expression result, each simplified.
std::vector<std::string> simplified_texts(const zelk::ArrayExpr* a) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < zelk_array_expr_size(a); ++i) {
    ExprPtr e = element_of(a, i);
    ExprPtr s(zelk_expr_simplify(e.get()));
    out.push_back(zelk_expr_str(s.get()));
  }
  return out;
}

void expect_pairs_match_one_pass(const char* subscript, uint64_t out_dim, const std::vector<Operand>& ops) {
  SCOPED_TRACE(subscript);
  std::vector<int32_t> tags;
  std::vector<const void*> handles;
  bool all_int = true;
  for (const Operand& op : ops) {
    tags.push_back(op.tag);
    handles.push_back(op.handle);
    all_int = all_int && op.tag == I;
  }
  const auto n = static_cast<int32_t>(ops.size());
  for (bool expr_output : {true, false}) {
    if (!expr_output && !all_int) continue;
    using zelk::EinsumOrder;
    void* one = zelk::einsum(subscript, n, tags.data(), handles.data(), expr_output, out_dim, EinsumOrder::one_pass);
    void* pairs = zelk::einsum(subscript, n, tags.data(), handles.data(), expr_output, out_dim, EinsumOrder::pairwise);
    if (expr_output) {
      ArrayPtr<zelk::ArrayExpr> a(static_cast<zelk::ArrayExpr*>(one)), b(static_cast<zelk::ArrayExpr*>(pairs));
      EXPECT_EQ(simplified_texts(b.get()), simplified_texts(a.get()));
    } else {
      ArrayPtr<zelk::ArrayInt> a(static_cast<zelk::ArrayInt*>(one)), b(static_cast<zelk::ArrayInt*>(pairs));
      const std::string one_text = zelk_array_int_str(a.get());
      EXPECT_EQ(std::string(zelk_array_int_str(b.get())), one_text);
    }
  }
}

TEST(EinsumWidths, PairsWrapAsOnePassDoes) {
  // The largest and most negative coefficient, a value whose square wraps,
  // and a constant past the coefficient width; exact small values in the
  // floating-point builds, values past 64 bits in the arbitrary-precision one.
  const __int128 cmin = kFixedWidth ? (pow2(kCoeffBits - 1) < 0 ? pow2(kCoeffBits - 1) : -pow2(kCoeffBits - 1))
                                    : (kFloat ? -3 : -pow2(90));
  const __int128 cmax = kFixedWidth ? -(cmin + 1) : (kFloat ? 5 : pow2(100) + 1);
  const __int128 half = kFloat ? 7 : pow2(kFixedWidth ? kCoeffBits / 2 : 64) + 3;
  const __int128 wide = kFloat ? 11 : (kMixed ? pow2(kCoeffBits) + 5 : (kFixedWidth ? cmax - 4 : pow2(110) + 5));

  const uint32_t x0 = zelk_new_var("ew0"), x1 = zelk_new_var("ew1"), x2 = zelk_new_var("ew2"),
                 x3 = zelk_new_var("ew3");
  const uint64_t v2[1] = {2}, m22[2] = {2, 2};
  const std::vector<uint32_t> xs = {x0, x1 | 0x80000000u};
  const std::vector<uint32_t> xm = {x0, x1, x2 | 0x80000000u, x3};
  ArrayPtr<zelk::ArrayVar> x(zelk_array_var_create_data(xs.data(), v2, 1));
  ArrayPtr<zelk::ArrayVar> xx(zelk_array_var_create_data(xm.data(), m22, 2));
  const CoeffData ad{half, cmax, cmin, 3}, bd{half, -7, cmax, half}, cd{cmax, half, 3, cmin};
  const CoeffData ud{cmax, 3}, wd{half, cmin};
  ArrayPtr<zelk::ArrayInt> a(zelk_array_int_create_data(ad.data(), m22, 2));
  ArrayPtr<zelk::ArrayInt> b(zelk_array_int_create_data(bd.data(), m22, 2));
  ArrayPtr<zelk::ArrayInt> c(zelk_array_int_create_data(cd.data(), m22, 2));
  ArrayPtr<zelk::ArrayInt> u(zelk_array_int_create_data(ud.data(), v2, 1));
  ArrayPtr<zelk::ArrayInt> w(zelk_array_int_create_data(wd.data(), v2, 1));
  // Terms with and without literals.
  TermPtr t0 = term_of(cmax, {x2});
  TermPtr t1 = term_of(half, {});
  const std::vector<const zelk::TermImpl*> ts = {t0.get(), t1.get()};
  ArrayPtr<zelk::ArrayTerm> t(zelk_array_term_create_data(ts.data(), v2, 1));
  // Expressions with wide constants and coefficients at the top of the width.
  const uint32_t l2 = x2, l3 = x3 | 0x80000000u;
  ExprPtr e0(zelk_expr_create_raw_term(In(cmax), &l2, 1, In(wide)));
  ExprPtr e1(zelk_expr_create_raw_term(In(half), &l3, 1, In(cmin)));
  const std::vector<const zelk::ExprImpl*> es = {e0.get(), e1.get()};
  ArrayPtr<zelk::ArrayExpr> e(zelk_array_expr_create_data(es.data(), v2, 1));

  struct Case {
    const char* subscript;
    uint64_t out_dim;
    std::vector<Operand> ops;
  };
  const std::vector<Case> cases = {
      // With a variable in every product.
      {"i,ij,jk,k->", 0, {{V, x.get()}, {I, a.get()}, {I, b.get()}, {I, u.get()}}},
      {"i,i,ij->j", 1, {{E, e.get()}, {I, w.get()}, {V, xx.get()}}},
      {"ij,i,jk->k", 1, {{I, c.get()}, {T, t.get()}, {V, xx.get()}}},
      // Integers, terms and expressions only: products that reach the constant.
      {"ij,jk,kl->il", 2, {{I, a.get()}, {I, b.get()}, {I, c.get()}}},
      {"i,i,i->", 0, {{T, t.get()}, {I, u.get()}, {I, w.get()}}},
      {"i,i,i->i", 1, {{E, e.get()}, {E, e.get()}, {I, w.get()}}},
      {"i,ij,j->", 0, {{E, e.get()}, {I, a.get()}, {T, t.get()}}},
  };
  for (const Case& k : cases) expect_pairs_match_one_pass(k.subscript, k.out_dim, k.ops);
}

}  // namespace
