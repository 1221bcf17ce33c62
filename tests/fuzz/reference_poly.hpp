// The fuzz target's own model of the library's polynomials: a constant and a
// list of terms (coefficient times a product of literals, bit 31 marking the
// negated literal 1 - x), written independently of the core.
#pragma once
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <map>
#include <vector>

namespace zelk_fuzz {

using Int = boost::multiprecision::cpp_int;

inline constexpr uint32_t kNeg = 0x80000000u;

struct RefTerm {
  Int coeff;
  std::vector<uint32_t> literals;
  bool operator<(const RefTerm& o) const {
    if (literals != o.literals) return literals < o.literals;
    return coeff < o.coeff;
  }
  bool operator==(const RefTerm& o) const { return coeff == o.coeff && literals == o.literals; }
};

struct RefPoly {
  Int constant;
  std::vector<RefTerm> terms;

  void add(const RefTerm& t) { terms.push_back(t); }
  void add(const RefPoly& b, int sign = 1) {
    constant += sign * b.constant;
    for (const RefTerm& t : b.terms) terms.push_back({sign * t.coeff, t.literals});
  }
  void scale(const Int& k) {
    constant *= k;
    for (RefTerm& t : terms) t.coeff *= k;
  }
  // Every product of a's terms (the constant first) with b's, left literals
  // first.
  static RefPoly product(const RefPoly& a, const RefPoly& b);
  // The non-zero terms, sorted: what two polynomials that hold the same terms
  // in any order have in common.
  std::vector<RefTerm> nonzero_sorted() const;
  uint32_t max_degree() const;
};

// Values of variable positions: bit p of the assignment is variable
// positions[p]; a variable not listed makes the call fail (caught by the
// caller's check).
struct Assignment {
  const std::vector<uint32_t>* vars;  // pool position -> variable index
  uint32_t bits;
  // 0 or 1, or -1 for a variable outside the pool.
  int value_of(uint32_t variable) const;
};

// A function on binary (or spin) variables written in its unique
// multilinear form: monomial (ascending variable indices, each once) ->
// coefficient, zero coefficients left out. Two polynomials agree on every
// assignment exactly when their forms are equal, and agree modulo 2^w on
// every assignment exactly when their forms agree coefficient by
// coefficient modulo 2^w (the forms and the values are integer
// combinations of each other).
using Monomial = std::vector<uint32_t>;
using Multilinear = std::map<Monomial, Int>;
// Binary reading: x x = x, x ~x = 0, ~x = 1 - x.
Multilinear binary_form(const RefPoly& p);
// Spin reading: s s = 1, ~s = -s.
Multilinear spin_form(const RefPoly& p);
// The variables a polynomial uses, ascending, each once.
std::vector<uint32_t> variables_of(const RefPoly& p);
// Value of a multilinear form with variable vars[k] set to bit k of bits.
Int eval_form(const Multilinear& f, const std::vector<uint32_t>& vars, uint64_t bits);

// Binary reading: x in {0, 1}, a negated literal is 1 - x. False in *ok when
// a literal's variable has no position.
Int eval_binary(const RefPoly& p, const Assignment& a, bool* ok);
// Spin reading: s = 2x - 1 in {-1, +1}, a negated literal is -s.
Int eval_spin(const RefPoly& p, const Assignment& a, bool* ok);

}  // namespace zelk_fuzz
