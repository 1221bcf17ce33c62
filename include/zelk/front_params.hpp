// Solver parameters as the front end checks them before a search: every key
// must be one the solver knows (a plug-in ends the process on another), and
// every value must be text of the kind the plug-in reads for that key, so
// that a typing error is refused in words instead of being cut short, read
// as 0, wrapped to 32 bits or thrown as a bare "stoi".
#pragma once
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zelk/front_values.hpp"

namespace zelk::detail {

enum class ParamKind {
  Text,     // passed as it is
  Flag,     // "0", "1", "true" or "false"
  Int32,    // a whole number of 32 bits
  Count,    // a whole number from 0 to 2^31 - 1
  Real,     // a finite number
  Seconds,  // a finite number, 0 or more
  Energy,   // an energy of the build: a whole number of its width, a finite number in floating-point builds
};

struct ParamRule {
  std::string_view key;
  ParamKind kind;
};

// A whole decimal number between optional blanks: its sign and magnitude,
// the magnitude saturated at the largest unsigned 128-bit value.
struct Whole {
  bool negative = false;
  unsigned __int128 magnitude = 0;
};
inline bool read_whole(const char* s, Whole& out) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (blank(*s)) ++s;
  if (*s == '+' || *s == '-') out.negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  const unsigned __int128 top = ~static_cast<unsigned __int128>(0);
  for (; *s >= '0' && *s <= '9'; ++s) {
    const unsigned d = unsigned(*s - '0');
    out.magnitude = out.magnitude > (top - d) / 10 ? top : out.magnitude * 10 + d;
  }
  while (blank(*s)) ++s;
  return *s == '\0';
}
// Whether a whole number lies in [-2^(bits-1), 2^(bits-1) - 1].
inline bool fits_signed(const Whole& w, int bits) {
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << (bits - 1);
  return w.negative ? w.magnitude <= limit : w.magnitude < limit;
}
inline bool read_finite(const char* s, double& out) {
  char* end = nullptr;
  out = std::strtod(s, &end);
  if (end == s) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  return *end == '\0' && std::isfinite(out);
}

// What a value of the kind must be, when `value` is not one; null when it is.
inline const char* param_value_problem(ParamKind kind, const char* value) {
  Whole w;
  double d = 0;
  switch (kind) {
    case ParamKind::Text:
      return nullptr;
    case ParamKind::Flag:
      for (const char* ok : {"0", "1", "true", "false"})
        if (std::strcmp(value, ok) == 0) return nullptr;
      return "0, 1, true or false";
    case ParamKind::Int32:
      return read_whole(value, w) && fits_signed(w, 32) ? nullptr : "a whole number of 32 bits";
    case ParamKind::Count:
      return read_whole(value, w) && (!w.negative || w.magnitude == 0) && fits_signed(w, 32)
                 ? nullptr
                 : "a whole number from 0 to 2147483647";
    case ParamKind::Real:
      return read_finite(value, d) ? nullptr : "a finite number";
    case ParamKind::Seconds:
      return read_finite(value, d) && d >= 0 ? nullptr : "a finite number of seconds, 0 or more";
    case ParamKind::Energy:
      if constexpr (kFloatScalars) return read_finite(value, d) ? nullptr : "a finite number";
      if (!read_whole(value, w)) return "a whole number";
      if (ZELK_ENERGY_BITS != 0 && !fits_signed(w, ZELK_ENERGY_BITS ? ZELK_ENERGY_BITS : 128))
        return ZELK_ENERGY_BITS == 32 ? "a whole number of 32 bits"
               : ZELK_ENERGY_BITS == 64 ? "a whole number of 64 bits"
                                        : "a whole number of 128 bits";
      return nullptr;
  }
  return nullptr;
}

// Refuses a key no rule names (std::invalid_argument with `unknown`'s words,
// which are those of the plug-in that would end the process on it) and a
// value that is not of its key's kind ("<who>.search(): parameter 'k' must
// be ..., got 'v'").
template <size_t N, class Unknown>
void check_params(const Params& p, const ParamRule (&rules)[N], const char* who, Unknown unknown) {
  for (uint64_t i = 0; i < p.pairs.size(); ++i) {
    const KeyValue& kv = p.pairs.at(i);
    const ParamRule* rule = nullptr;
    for (const ParamRule& r : rules)
      if (r.key == kv.key) rule = &r;
    if (!rule) throw std::invalid_argument(unknown(kv.key, kv.value));
    if (const char* expected = param_value_problem(rule->kind, kv.value))
      throw std::invalid_argument(std::string(who) + ".search(): parameter '" + kv.key + "' must be " + expected +
                                  ", got '" + kv.value + "'");
  }
}

}  // namespace zelk::detail
