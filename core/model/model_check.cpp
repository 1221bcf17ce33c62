/*
 * Decides whether an expression can be compiled into a model and returns a refusal as text;
 * creation_scale alone ends the process. The compiler and model_input_problem share one term test,
 * bounded by the last term's degree and the registry's size. Floating-point builds also choose a
 * power-of-two scale or check a given one, and both paths judge the constant with the
 * variable-free terms already merged in.
 */
#include "model_check.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "fatal.hpp"
#include "text.hpp"
#include "var_registry.hpp"

namespace zelk {

namespace {

constexpr const char* kNegatedShort =
    "Model: expression not simplified as binary (negated literal in degree 1-2 term). "
    "Call simplify_as_binary() first.";
constexpr const char* kUnsorted =
    "Model: expression not simplified as binary (unsorted/duplicate vars). "
    "Call simplify_as_binary() first.";
constexpr const char* kDegreeOrder =
    "Model: expression not simplified as binary (terms not ordered by degree). "
    "Call simplify_as_binary() first.";

}  // namespace

std::optional<std::string> model_term_problem(const TermImpl& t, uint32_t max_degree, uint64_t registry_size) {
  const uint32_t g = t.degree();
  if (g == 0) return std::nullopt;
  // The compiler keeps max_degree counters per row and indexes them by degree, so a higher degree
  // would write past its row.
  if (g > max_degree) return std::string(kDegreeOrder);
  for (uint32_t j = 0; j < g; ++j) {
    const vindex_t literal = t.vars[j];
    if (g <= 2 && (literal & kNegBit)) return std::string(kNegatedShort);
    // Comparing without the negation bit and refusing equality also rules out a variable next to
    // its own negation.
    if (j > 0 && var_of(t.vars[j - 1]) >= var_of(literal)) return std::string(kUnsorted);
    if (var_of(literal) >= registry_size) {
      return "Model: expression uses a variable that is not in the variable registry (index=" +
             std::to_string(var_of(literal)) + "); it was made before zelk_var_reset().";
    }
  }
  return std::nullopt;
}

uint32_t model_degree_slots(const ExprImpl& e) {
  // The head term counts as last only while the term array is empty.
  if (e.count > 0) return e.terms[e.count - 1].degree();
  return e.head_empty() ? 0 : e.head.degree();
}

std::optional<std::string> model_input_problem(const ExprImpl& e) {
  const uint32_t slots = model_degree_slots(e);
  const uint64_t registry_size = VarRegistry::instance().count();
  std::optional<std::string> problem;
  e.for_each_term([&](const TermImpl& t) {
    // Later terms are still visited, but the first problem found is kept.
    if (!problem) problem = model_term_problem(t, slots, registry_size);
  });
  return problem;
}

double creation_scale(const ExprImpl& e) {
#if ZELK_FLOAT_COEFFS
  std::string problem;
  if (const auto scale = automatic_model_scale(e, &problem)) return *scale;
  fatal(problem);
#else
  (void)e;
  return 1.0;
#endif
}

// Floating-point sums depend on their order, so the scale checks and the compiler both take the
// constant from here and see the same number.
energy_t model_constant_of(const ExprImpl& e) {
  energy_t c = e.constant;
  e.for_each_term([&](const TermImpl& t) {
    if (t.degree() == 0) c += energy_t(t.coeff);
  });
  return c;
}

#if ZELK_FLOAT_COEFFS
namespace {

// Why value v (a coefficient or the constant) cannot be stored at the scale
// in an integer of `bits` bits, or nothing.
std::optional<std::string> scaled_value_problem(const char* what, double v, double scale, int bits) {
  if (!std::isfinite(v)) return "Model: " + std::string(what) + " " + decimal_text(v) + " is not a finite number";
  // Rounding comes before the range test: with 8 bits, 127.4 becomes 127 and fits, while 127.6
  // becomes 128 and is refused; -128 still fits.
  const double r = std::nearbyint(v * scale);
  const double limit = std::ldexp(1.0, bits - 1);
  if (r >= -limit && r < limit) return std::nullopt;
  return "Model: scaled " + std::string(what) + " does not fit the model's " + std::to_string(bits) +
         "-bit integers: " + decimal_text(v) + " times the scale " + decimal_text(scale);
}

}  // namespace

std::optional<double> automatic_model_scale(const ExprImpl& e, std::string* problem) {
  const int bits = model_energy_t::bits;
  int need = INT_MIN;    // least k at which every value is an integer
  long double sum = 0;   // |constant| + sum |coefficient|
  std::optional<std::string> refused;
  auto visit = [&](const char* what, double v) {
    // Zero is an integer at every scale, so it must not affect need.
    if (refused || v == 0) return;
    if (!std::isfinite(v)) {
      refused = "Model: " + std::string(what) + " " + decimal_text(v) + " is not a finite number";
      return;
    }
    // v is an integer at the scale 2^k for every k from minus its lowest
    // bit's exponent on.
    need = std::max(need, -low_bit_exponent(v));
    sum += std::fabs(static_cast<long double>(v));
  };
  visit("constant", model_constant_of(e));
  e.for_each_term([&](const TermImpl& t) {
    if (t.degree() > 0) visit("coefficient", t.coeff);
  });
  // With only zeros need is still INT_MIN, and any scale would do.
  if (!refused && sum == 0) return 1.0;
  if (!refused) {
    int sum_exp = 0;
    std::frexp(sum, &sum_exp);  // sum < 2^sum_exp
    // Scaling by 2^room keeps the sum below 2^(bits - 2). With 32 bits and a sum of 6.75, sum_exp
    // is 3 and room is 27.
    const int room = bits - 2 - sum_exp;
    // Integer input stays at scale 1 unless its sum is too large. With 32 bits, a sum of 2^31
    // leaves room = -2, so k = -2 is accepted only if every value is a multiple of 4.
    const int k = std::min(std::max(0, need), room);
    if (k < need) {
      refused = "Model: the coefficients are not all integers at any scale that keeps the energies within the "
                "model's " + std::to_string(bits) + "-bit integers (they need a scale of 2^" + std::to_string(need) +
                ", the energies allow up to 2^" + std::to_string(room) +
                "); give Model(expr, scale) a scale to round them at";
    } else if (k > 1023) {
      refused = "Model: the coefficients need a scale of 2^" + std::to_string(k) + ", beyond the doubles";
    } else {
      return std::ldexp(1.0, k);
    }
  }
  if (problem) *problem = *refused;
  return std::nullopt;
}

std::optional<std::string> scaled_model_problem(const ExprImpl& e, double scale) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(scale > 0) || !std::isfinite(scale)) {
    return "Model: the scale must be a positive finite number, got " + decimal_text(scale);
  }
  std::optional<std::string> problem =
      scaled_value_problem("constant", model_constant_of(e), scale, model_energy_t::bits);
  e.for_each_term([&](const TermImpl& t) {
    if (!problem && t.degree() > 0) problem = scaled_value_problem("coefficient", t.coeff, scale, model_coeff_t::bits);
  });
  return problem;
}
#endif

}  // namespace zelk
