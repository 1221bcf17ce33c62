#include "penalty_fit.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "degree_reduction.hpp"
#include "fatal.hpp"
#include "simplify_binary.hpp"
#include "spin.hpp"
#include "varint_store.hpp"

namespace zelk {

namespace {

ExprImpl shifted(const ExprImpl& f, const energy_t& k) {
  ExprImpl g(f);
  g.constant -= k;
  return g;
}

// The constraint as the messages name it; f stands for the expression.
std::string range_text(const energy_t* lo, const energy_t* hi) {
  if (lo != nullptr && hi != nullptr) return decimal_text(*lo) + " <= f <= " + decimal_text(*hi);
  if (lo != nullptr) return "f >= " + decimal_text(*lo);
  if (hi != nullptr) return "f <= " + decimal_text(*hi);
  return "f within its own reach";
}

// The form of a range penalty over [lo, hi], both on the grid of `step`.
PenaltyForm range_form(const energy_t& lo, const energy_t& hi, const energy_t& step) {
  // hi - lo of an ordered pair can pass the signed maximum of a fixed width;
  // it is only compared with 0 and step, which its wrapped value still tells
  // apart.
  const energy_t d = hi - lo;
  if (d == 0) return PenaltyForm::Square;
  if (d == step) return PenaltyForm::Product;
  return PenaltyForm::Slack;
}

using Exact = boost::multiprecision::cpp_int;

}  // namespace

#if ZELK_ENERGY_BITS == 0 && !ZELK_FLOAT_COEFFS

// Arbitrary precision: every penalty is exact, nothing to check.
namespace {

class Fit {
 public:
  Fit(const ExprImpl& f, PenaltyPlan&, bool) : f_(f) {}
  bool has_coarser() const { return false; }
  energy_t reach(bool upper) { return upper ? binary_pos_sum(f_) : binary_neg_sum(f_); }
  void include(const energy_t&) {}
  void round(energy_t&, energy_t&, const std::string&) {}
  void check_constant(const energy_t&, const energy_t&, const std::string&) {}
  void check(const std::string&) {}

 private:
  const ExprImpl& f_;
};

}  // namespace

#elif ZELK_FLOAT_COEFFS

// Doubles: exact while every value is an integer of at most 53 bits in units
// of the grid.
namespace {

constexpr int kMantissaBits = 53;
constexpr int kLeastExp = -1074;  // the least subnormal double is 2^-1074
constexpr int kRangeExp = 1024;   // every finite double is below 2^1024

// The grid is that of f's values, but at most 1 as the model's scale is at
// least 1 where it can be, so that integer values step by 1 as in the
// integer builds; the coarse plan, tried where that is not exact, takes the
// whole grid (values that are all multiples of a large power of two).
class Fit {
 public:
  Fit(const ExprImpl& f, PenaltyPlan& plan, bool coarse) : f_(f), plan_(plan) {
    include(f.constant);
    f.for_each_term([&](const TermImpl& t) { include(t.coeff); });
    if (exp_ == kNoExp) exp_ = 0;  // f is 0: any grid holds it
    own_exp_ = exp_;
    if (!coarse) exp_ = std::min(exp_, 0);
    set_step();
  }
  // Whether the coarse plan differs from this one.
  bool has_coarser() const { return own_exp_ > 0; }

  energy_t reach(bool upper) { return upper ? binary_pos_sum(f_) : binary_neg_sum(f_); }

  // A value that the penalty subtracts from f unrounded (f == c): the grid
  // must hold it too.
  void include(const energy_t& v) {
    if (!std::isfinite(v)) {
      finite_ = false;
    } else if (v != 0) {
      exp_ = std::min(exp_, low_bit_exponent(v));
    }
    if (exp_ != kNoExp) set_step();
  }

  // The bounds onto the grid: lo up, hi down. What lies between two grid
  // values holds no value of f.
  void round(energy_t& lo, energy_t& hi, const std::string& what) {
    if (problem_of_finite(what)) return;
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
      plan_.problem = "the penalty of " + what + " has a bound that is not a finite number";
      return;
    }
    const double step = plan_.step;
    const energy_t l = std::ceil(lo / step) * step, h = std::floor(hi / step) * step;
    if (!std::isfinite(l) || !std::isfinite(h)) {
      plan_.problem = "the penalty of " + what + " is not exact in doubles: its bounds pass the doubles in units " +
                      "of the grid " + decimal_text(step);
      return;
    }
    if (h < l) {
      plan_.problem =
          "no value of f lies in the range of " + what + ": f's values are multiples of " + decimal_text(step);
      return;
    }
    lo = l;
    hi = h;
  }

  void check_constant(const energy_t& lo, const energy_t& hi, const std::string& what) {
    if (problem_of_finite(what)) return;
    const double gap = lo - hi, v = gap * gap;
    if (!(v > 0) || !std::isfinite(v)) {
      plan_.problem = what + " is out of f's reach, and the square of the distance " + decimal_text(gap) +
                      " is not a positive finite double";
    }
  }

  // Every coefficient, partial sum and value of the penalty's terms is at
  // most |G|_1 |H|_1 in units of step^2, G and H its two factors and |.|_1
  // the sum of the magnitudes of their constants and coefficients.
  void check(const std::string& what) {
    if (problem_of_finite(what)) return;
    Exact sum = 0;  // f's coefficients
    f_.for_each_term([&](const TermImpl& t) { sum += abs(units(t.coeff)); });
    const Exact g0 = units(f_.constant) - units(plan_.lo);
    Exact g = abs(g0) + sum, h = g;
    if (plan_.form == PenaltyForm::Product) {
      h = abs(units(f_.constant) - units(plan_.hi)) + sum;
    } else if (plan_.form == PenaltyForm::Slack) {
      const Exact slack = units(plan_.hi) - units(plan_.lo) - 1;  // the auxiliary integer's range
      g += slack;
      h = abs(g0 - 1) + sum + slack;
    }
    const Exact reach = g * h;
    if (reach > (Exact(1) << kMantissaBits)) {
      std::string off_grid;
      if (plan_.lo != 0 && low_bit_exponent(plan_.lo) < std::min(own_exp_, 0)) {
        off_grid = " (f's values are multiples of " + decimal_text(std::ldexp(1.0, std::min(own_exp_, 0))) + ", and " +
                   decimal_text(plan_.lo) + " is not one)";
      }
      // A grid below 1 comes from a fraction: decimal ones such as 0.1 have
      // no short binary grid, and scaling them to integers gives one.
      const std::string hint = exp_ < 0 ? "; scale the constraint so that its coefficients and bounds are integers "
                                          "or multiples of a power of two such as 0.25"
                                        : "";
      plan_.problem = "the penalty of " + what + " is not exact in doubles: on the grid " + decimal_text(plan_.step) +
                      " its terms reach " + reach.str() + " units, beyond 2^53" + off_grid + hint;
      return;
    }
    // The terms are held as multiples of step^2: that square, and the reach
    // times it, must be doubles (not below the least subnormal, not past the
    // largest finite value), or the penalty turns into 0 or inf.
    if (2 * exp_ < kLeastExp) {
      plan_.problem = "the penalty of " + what + " is not exact in doubles: the square of the grid " +
                      decimal_text(plan_.step) + " is beyond the range of doubles";
    } else if (reach > 0 && 2 * exp_ + static_cast<int>(boost::multiprecision::msb(reach)) + 1 > kRangeExp) {
      plan_.problem = "the penalty of " + what + " is not exact in doubles: on the grid " + decimal_text(plan_.step) +
                      " its terms reach " + reach.str() + " units of the grid's square, beyond the range of doubles";
    }
  }

 private:
  static constexpr int kNoExp = 1 << 30;

  void set_step() { plan_.step = std::ldexp(1.0, exp_); }

  bool problem_of_finite(const std::string& what) {
    if (!finite_ && !plan_.problem) plan_.problem = "the penalty of " + what + ": f has a value that is not a finite number";
    return plan_.problem.has_value();
  }

  // v in units of the grid: an integer, since the grid divides v (the bits
  // shifted out are zeros).
  Exact units(double v) const {
    if (v == 0) return 0;
    int exp = 0;
    const double m = std::frexp(std::fabs(v), &exp);
    const Exact mantissa = static_cast<uint64_t>(std::ldexp(m, kMantissaBits));
    const int shift = exp - kMantissaBits - exp_;
    const Exact magnitude = shift >= 0 ? Exact(mantissa << shift) : Exact(mantissa >> -shift);
    return v < 0 ? Exact(-magnitude) : magnitude;
  }

  const ExprImpl& f_;
  PenaltyPlan& plan_;
  int exp_ = kNoExp;  // the grid is 2^exp_: the lowest bit of f's values (and of c)
  int own_exp_ = 0;   // that of f's values alone
  bool finite_ = true;
};

}  // namespace

#else

// Fixed widths: exact modulo 2^bits, so exact for every value that fits.
namespace {

constexpr bool kMixed = ZELK_COEFF_BITS < ZELK_ENERGY_BITS;

Exact larger(const Exact& a, const Exact& b) { return a < b ? b : a; }

// The largest value of the penalty t^2 (square) or t(t - 1) for integer t in
// [t_lo, t_hi]; both are convex, so an end of the interval.
Exact peak(const Exact& t_lo, const Exact& t_hi, bool square) {
  auto value = [&](const Exact& t) { return square ? Exact(t * t) : Exact(t * (t - 1)); };
  return larger(value(t_lo), value(t_hi));
}

template <int B>
Exact exact(fixed_int<B> v) {
  return Exact(static_cast<__int128>(v.v));
}

const Exact& energy_max() {
  static const Exact v = exact(energy_t::max());
  return v;
}
const Exact& energy_min() {
  static const Exact v = exact(energy_t::min());
  return v;
}
const Exact& coeff_max() {
  static const Exact v = exact(coeff_t::max());
  return v;
}

std::string energy_words() { return std::to_string(ZELK_ENERGY_BITS) + "-bit energies"; }
std::string coeff_words() { return std::to_string(ZELK_COEFF_BITS) + "-bit coefficients"; }

// Magnitudes for the quick bound, wide enough for any difference of two
// energies; a sum or product past it is reported, not wrapped.
using Wide = unsigned __int128;

Wide wide_of(const energy_t& v) { return static_cast<Wide>(static_cast<__int128>(v.v)); }
Wide distance(const energy_t& a, const energy_t& b) {
  const __int128 x = static_cast<__int128>(a.v), y = static_cast<__int128>(b.v);
  return x < y ? static_cast<Wide>(y) - static_cast<Wide>(x) : static_cast<Wide>(x) - static_cast<Wide>(y);
}
bool add_to(Wide& sum, Wide v) { return !__builtin_add_overflow(sum, v, &sum); }

Wide energy_top() { return wide_of(energy_t::max()); }
Wide coeff_top() { return wide_of(energy_t(coeff_t::max())); }

// The least and largest value of constant plus any set of the coefficients
// (each sign-extended): bounds of e's values, a term of degree 0 counting
// always.
struct Range {
  Exact lo, hi;
  bool fits() const { return lo >= energy_min() && hi <= energy_max(); }
  const Exact& outside() const { return hi > energy_max() ? hi : lo; }
};
Range range_of(const ExprImpl& e) {
  Range r{exact(e.constant), exact(e.constant)};
  e.for_each_term([&](const TermImpl& t) {
    const Exact c = exact(energy_t(t.coeff));
    if (t.degree() == 0 || c > 0) r.hi += c;
    if (t.degree() == 0 || c < 0) r.lo += c;
  });
  return r;
}

// Whether e is already its own binary normal form: at most one term, of
// plain literals in ascending order.
bool is_binary_normal(const ExprImpl& e) {
  if (e.count > 0) return false;
  if (e.head_empty()) return true;
  const TermImpl& t = e.head;
  if (t.degree() == 0) return false;
  for (uint32_t j = 0; j < t.degree(); ++j) {
    if ((t.vars[j] & kNegBit) != 0) return false;
    if (j > 0 && t.vars[j - 1] >= t.vars[j]) return false;
  }
  return true;
}

// The literals of the product of two terms of a binary normal form (sorted
// by variable), or false when the product is 0 (x times ~x).
bool product_literals(const TermImpl& a, const TermImpl& b, std::vector<vindex_t>& out) {
  out.clear();
  uint32_t i = 0, j = 0;
  while (i < a.degree() || j < b.degree()) {
    if (j == b.degree() || (i < a.degree() && var_of(a.vars[i]) < var_of(b.vars[j]))) {
      out.push_back(a.vars[i++]);
    } else if (i == a.degree() || var_of(b.vars[j]) < var_of(a.vars[i])) {
      out.push_back(b.vars[j++]);
    } else {
      if (a.vars[i] != b.vars[j]) return false;
      out.push_back(a.vars[i]);
      ++i;
      ++j;
    }
  }
  return true;
}

class Fit {
 public:
  Fit(const ExprImpl& f, PenaltyPlan& plan, bool) : f_(f), plan_(plan) {
    // In mixed widths the penalty is built from the binary normal form, whose
    // coefficients are bounded below; its values are those the penalty sees.
    if constexpr (kMixed) {
      if (!is_binary_normal(f)) plan.build_from(expr_simplify_as_binary(f));
    }
    const ExprImpl& source = plan.source();
    quick_ = true;
    Wide reach = distance(source.constant, energy_t(0));
    source.for_each_term([&](const TermImpl& t) {
      const Wide c = distance(energy_t(t.coeff), energy_t(0));
      quick_ = quick_ && add_to(coeff_sum_, c) && add_to(reach, c);
    });
    // |source| <= reach bounds its values: they fit the energies.
    quick_ = quick_ && reach <= energy_top();
  }

  bool has_coarser() const { return false; }

  // f's own reach on one side: its binary normal form's bound, exact.
  energy_t reach(bool upper) {
    ranges();
    reach_used_ = true;
    const Range& m = merged_range();
    if (!m.fits()) return energy_t(0);  // the checks report it
    narrow();
    return upper ? energy_t(static_cast<__int128>(m.hi)) : energy_t(static_cast<__int128>(m.lo));
  }

  void include(const energy_t&) {}
  void round(energy_t&, energy_t&, const std::string&) {}

  void check_constant(const energy_t& lo, const energy_t& hi, const std::string& what) {
    ranges();
    if (values_outside(what)) return;
    const Exact g = exact(lo) - exact(hi);
    if (g * g > energy_max()) {
      plan_.problem = what + " is out of f's reach, and its constant penalty " + Exact(g * g).str() + " is beyond the " +
                      energy_words();
    }
  }

  void check(const std::string& what) {
    if (!plan_.problem && fits_at_once()) return;
    ranges();
    if (values_outside(what)) return;
    const Exact lo = exact(plan_.lo), hi = exact(plan_.hi);
    const bool square = plan_.form == PenaltyForm::Square;
    const Exact top = plan_.form == PenaltyForm::Slack ? Exact(hi - 1) : lo;  // the largest value subtracted
    Exact v = peak(value_.lo - top, value_.hi - lo, square);
    if (v > energy_max() && !merged_range_) {
      // Terms that cancel bound f loosely: its binary normal form may tell
      // better.
      narrow();
      v = peak(value_.lo - top, value_.hi - lo, square);
    }
    if (v > energy_max()) {
      plan_.problem = "the penalty of " + what + " reaches " + v.str() + ", beyond the " + energy_words();
      return;
    }
    if constexpr (kMixed) check_coefficients(what);
  }

 private:
  // The exact bounds of the values, found where the quick bound does not
  // settle the check.
  void ranges() {
    if (ranged_) return;
    ranged_ = true;
    if constexpr (kMixed) {
      merged_range_ = range_of(plan_.source());
      value_ = *merged_range_;
    } else {
      value_ = range_of(f_);
      if (!value_.fits()) value_ = merged_range();
    }
  }

  // A sufficient test, the exact one's shortcut: the penalty is G*H (G*G
  // for a square) with G = source - a, H = G - 1, a the auxiliary integer
  // over [lo, hi - 1] (lo without the slack). Every value, and every
  // coefficient before or after merging, is at most |G|_1 |H|_1 in
  // magnitude, |.|_1 the sum of the magnitudes of the constant and the
  // coefficients (those of a adding up to hi - 1 - lo); where that fits the
  // energies (the coefficients where narrower), so does the penalty.
  bool fits_at_once() const {
    if (!quick_ || (reach_used_ && !merged_range_->fits())) return false;
    const energy_t& c = plan_.source().constant;
    Wide g = distance(c, plan_.lo), h = 0;
    if (!add_to(g, coeff_sum_)) return false;
    if (plan_.form == PenaltyForm::Square) {
      h = g;
    } else {
      // |g0 - 1| with g0 = c - lo: one less or one more than |g0|.
      h = c > plan_.lo ? distance(c, plan_.lo) - 1 : distance(c, plan_.lo);
      if (!(c > plan_.lo) && !add_to(h, 1)) return false;
      if (!add_to(h, coeff_sum_)) return false;
      if (plan_.form == PenaltyForm::Slack) {
        const Wide slack = distance(plan_.hi, plan_.lo) - 1;
        if (!add_to(g, slack) || !add_to(h, slack)) return false;
      }
    }
    Wide product = 0;
    if (__builtin_mul_overflow(g, h, &product)) return false;
    return product <= (kMixed ? coeff_top() : energy_top());
  }

  const Range& merged_range() {
    ranges();
    if (!merged_range_) {
      if (!merged_) merged_ = expr_simplify_as_binary(f_);
      merged_range_ = range_of(*merged_);
    }
    return *merged_range_;
  }

  // Both bounds of f's values hold where they fit the energies: keeps the
  // tighter of each.
  void narrow() {
    const Range& m = merged_range();
    if (!m.fits()) return;
    if (value_.fits()) {
      value_.lo = larger(value_.lo, m.lo);
      value_.hi = value_.hi < m.hi ? value_.hi : m.hi;
    } else {
      value_ = m;
    }
  }

  bool values_outside(const std::string& what) {
    if (plan_.problem) return true;
    const Range& r = reach_used_ && !merged_range_->fits() ? *merged_range_ : value_;
    if (r.fits()) return false;
    plan_.problem = "the penalty of " + what + " cannot be built: f reaches " + r.outside().str() + ", beyond the " +
                    energy_words();
    return true;
  }

  // Every coefficient of the penalty within the coefficient width: of its
  // terms as built, and of its binary normal form. The penalty is G*H, G =
  // F - a, H = G - 1 (G*G for a square), F the source and a the auxiliary
  // integer (none without the slack). Values known with their sign may be
  // the most negative coefficient; bounds of magnitudes must stay below it.
  void check_coefficients(const std::string& what) {
    const ExprImpl& F = plan_.source();
    const bool square = plan_.form == PenaltyForm::Square;
    const Exact g0 = exact(F.constant) - exact(plan_.lo);
    const Exact kappa = square ? Exact(2 * g0) : Exact(2 * g0 - 1);
    std::optional<Exact> worst;
    auto consider = [&](const Exact& v) {
      if ((v > coeff_max() || v < -coeff_max() - 1) && !worst) worst = v;
    };
    auto consider_magnitude = [&](const Exact& m) {
      if (m > coeff_max() && !worst) worst = m;
    };
    // The two largest magnitudes of a list.
    struct TopTwo {
      Exact first = 0, second = 0;
      void add(const Exact& m) {
        if (m > first) {
          second = first;
          first = m;
        } else if (m > second) {
          second = m;
        }
      }
    };

    std::vector<const TermImpl*> terms;
    std::vector<Exact> factor_coeffs;  // G's: F's coefficients and -s_k
    bool linear = true;
    TopTwo f_top;
    F.for_each_term([&](const TermImpl& t) {
      terms.push_back(&t);
      linear = linear && t.degree() == 1;
      factor_coeffs.push_back(exact(t.coeff));
      f_top.add(abs(factor_coeffs.back()));
    });
    if (linear) {
      // Distinct variables: x_i gets c_i^2 + kappa c_i, x_i x_j gets 2 c_i c_j.
      for (const Exact& c : factor_coeffs) consider(c * (c + kappa));
      consider_magnitude(2 * f_top.first * f_top.second);
    } else {
      // Products of F's terms merge where their literals meet.
      std::map<std::vector<vindex_t>, Exact> sums;
      std::vector<vindex_t> key;
      for (size_t i = 0; i < terms.size(); ++i) {
        const Exact& ci = factor_coeffs[i];
        for (size_t j = i; j < terms.size(); ++j) {
          if (product_literals(*terms[i], *terms[j], key)) sums[key] += (i == j ? 1 : 2) * ci * factor_coeffs[j];
        }
        std::vector<vindex_t> own(terms[i]->degree());
        for (uint32_t k = 0; k < terms[i]->degree(); ++k) own[k] = terms[i]->vars[k];
        sums[own] += kappa * ci;
      }
      for (const auto& kv : sums) consider(kv.second);
    }
    TopTwo all = f_top;
    if (plan_.form == PenaltyForm::Slack) {
      // a = lo + sum s_k y_k on fresh variables: y_k gets s_k^2 - kappa s_k,
      // y_k y_m gets 2 s_k s_m, and a term c of F times y_k gets -2 c s_k.
      TopTwo s_top;
      // The walk of the auxiliary integer's coefficients, unbounded.
      for_each_range_step(exact(plan_.lo), Exact(exact(plan_.hi) - 1), Exact(1), [&](const Exact& sk) {
        consider(sk * (sk - kappa));
        s_top.add(sk);
        all.add(sk);
        factor_coeffs.push_back(-sk);
      });
      consider_magnitude(2 * s_top.first * s_top.second);
      consider_magnitude(2 * f_top.first * s_top.first);
    }
    // Before merging, a term is a product of two of the factors'
    // coefficients (the square doubles those of two different terms) or of a
    // factor's constant and a coefficient (doubled by the square; g0 and
    // g0 - 1 in a product).
    consider_magnitude(all.first * all.first);
    consider_magnitude((square ? 2 : 1) * all.first * all.second);
    for (const Exact& c : factor_coeffs) {
      if (square) {
        consider(2 * g0 * c);
      } else {
        consider(g0 * c);
        consider((g0 - 1) * c);
      }
    }
    if (worst) {
      plan_.problem = "the penalty of " + what + " has a coefficient of " + worst->str() + ", beyond the " +
                      coeff_words();
    }
  }

  const ExprImpl& f_;
  PenaltyPlan& plan_;
  Range value_;                          // bounds of the values the penalty sees
  std::optional<Range> merged_range_;    // the binary normal form's bounds
  std::optional<ExprImpl> merged_;       // that form, where not the source
  bool reach_used_ = false;              // a bound is that form's reach
  bool ranged_ = false;                  // value_ and, in mixed widths, merged_range_ are set
  bool quick_ = false;                   // the source's values fit: the quick bound may apply
  Wide coeff_sum_ = 0;                   // sum of the magnitudes of the source's coefficients
};

}  // namespace

#endif

namespace {

PenaltyPlan plan_range_on(const ExprImpl& f, const energy_t* lo, const energy_t* hi, bool coarse) {
  PenaltyPlan plan(f);
  Fit fit(f, plan, coarse);
  const std::string what = range_text(lo, hi);
  energy_t l = lo != nullptr ? *lo : fit.reach(false);
  energy_t u = hi != nullptr ? *hi : fit.reach(true);
  if (u < l) {
    // Only with one side f's reach: f cannot reach the given bound, and the
    // penalty is the square of its distance from the range.
    plan.form = PenaltyForm::Constant;
    const energy_t gap = l - u;
    plan.constant = gap * gap;
    fit.check_constant(l, u, what);
    return plan;
  }
  fit.round(l, u, what);
  plan.lo = l;
  plan.hi = u;
  plan.form = range_form(l, u, plan.step);
  fit.check(what);
  if (plan.problem && !coarse && fit.has_coarser()) return plan_range_on(f, lo, hi, true);
  return plan;
}

PenaltyPlan plan_equality_on(const ExprImpl& f, const energy_t& c, bool coarse) {
  PenaltyPlan plan(f);
  Fit fit(f, plan, coarse);
  fit.include(c);
  plan.form = PenaltyForm::Square;
  plan.lo = plan.hi = c;
  fit.check("f == " + decimal_text(c));
  if (plan.problem && !coarse && fit.has_coarser()) return plan_equality_on(f, c, true);
  return plan;
}

}  // namespace

PenaltyPlan plan_range_penalty(const ExprImpl& f, const energy_t* lo, const energy_t* hi) {
  return plan_range_on(f, lo, hi, false);
}

PenaltyPlan plan_equality_penalty(const ExprImpl& f, const energy_t& c) { return plan_equality_on(f, c, false); }

ExprImpl build_penalty(const PenaltyPlan& plan, const char* who, int64_t element) {
  if (plan.problem) {
    const std::string where = element >= 0 ? ": element " + std::to_string(element) : std::string();
    fatal(std::string(who) + where + ": " + *plan.problem);
  }
  const ExprImpl& f = plan.source();
  switch (plan.form) {
    case PenaltyForm::Constant: {
      ExprImpl e;
      e.constant = plan.constant;
      return e;
    }
    case PenaltyForm::Square:
      return shifted(f, plan.lo).sqr();
    case PenaltyForm::Product:
      return shifted(f, plan.lo).mul(shifted(f, plan.hi));
    case PenaltyForm::Slack:
      break;
  }
  const std::string name = aux_var_name('s');
  const ExprImpl a = make_int_var_expr(name.c_str(), plan.lo, plan.hi - plan.step, coeff_t(plan.step));
  ExprImpl g(f);
  g.isub_expr(a);
  ExprImpl h(g);
  h.constant -= plan.step;
  return g.mul(h);
}

}  // namespace zelk
