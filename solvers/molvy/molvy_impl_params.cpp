/*
 * Turns the text parameters of a search into typed settings, and target and hint texts into
 * numbers and packed bits. The work has two stages: parse_molvy_params converts what it can at
 * once but keeps the target and the hint as text, because their meaning depends on the energy type
 * and the variable count. The search then passes those texts to the decimal and hint parsers.
 * Malformed text is reported by exceptions, whereas an unknown key aborts the process. The two
 * schedule functions at the end forward to the shared search layer.
 */
#include "molvy_impl_params.hpp"

#include "search_worker_anneal.hpp"
#include "search_worker_move.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::molvy {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("zelk: Molvy: " + what); }

// A duration as std::stod reads it, except that a positive number too small
// for a double stays positive (the least positive double) instead of failing
// as out of range: 0 would mean "no limit" for the time limit and "no slice
// deadline" for the base time.
double seconds_text(const std::string& value) {
  // strtod sets errno on a range error but does not reset it on success, so a stale ERANGE would
  // otherwise be mistaken for one from this call.
  errno = 0;
  const double v = std::strtod(value.c_str(), nullptr);
  // ERANGE covers overflow as well as underflow, and the upper bound tells them apart. "1e-400" is
  // raised to the least positive double, while "1e400" falls through and throws from std::stod.
  if (errno == ERANGE && !std::signbit(v) && v <= std::numeric_limits<double>::min())
    return std::max(v, std::numeric_limits<double>::denorm_min());
  // Also reports text without a number, which strtod would silently read as 0.
  return std::stod(value);
}

}  // namespace

// The array ends at the first null key, and a null params pointer gives the defaults.
MolvySettings parse_molvy_params(const ParamPair* params) {
  MolvySettings s;
  for (const ParamPair* p = params; p && p->key; ++p) {
    const std::string key = p->key;
    // A null value counts as empty text, which the numeric conversions reject; best_energy_sols is
    // the one numeric key that accepts it.
    const std::string value = p->value ? p->value : "";
    if (key == "time_limit") {
      s.time_limit = seconds_text(value);
    } else if (key == "target_energy") {
      s.target_text = value;
    } else if (key == "hint") {
      s.hint_text = value;
    } else if (key == "sa_threads") {
      s.sa_threads = std::stoi(value);
    } else if (key == "thread_count") {
      s.thread_count = std::stoi(value);
      // Refused here because the search later casts the count to unsigned, where -1 would become
      // an enormous number of threads.
      if (*s.thread_count < 1) refuse("thread_count must be at least 1, got " + value);
    } else if (key == "enable_default_callback") {
      // Any other text, "TRUE" included, switches the callback off without an error.
      s.enable_default_callback = value == "1" || value == "true";
    } else if (key == "topk_sols") {
      // This key and best_energy_sols write the same two fields, so the later pair decides both
      // capacity and mode. A negative number wraps: -1 becomes 2^64 - 1.
      s.list_capacity = static_cast<uint64_t>(static_cast<int64_t>(std::stoi(value)));
      s.best_energy_mode = false;
    } else if (key == "best_energy_sols") {
      // Empty text gives capacity 0, which means no limit in this mode.
      s.list_capacity = value.empty() ? 0 : static_cast<uint64_t>(static_cast<int64_t>(std::stoi(value)));
      s.best_energy_mode = true;
    } else if (key == "base_time") {
      s.base_time = seconds_text(value);
    } else if (key == "iba_threads") {
      s.iba_threads = std::stoi(value);
    } else if (key == "iba_steps") {
      s.iba_steps = std::stoi(value);
    } else if (key == "iba_dt") {
      s.iba_dt = std::stod(value);
    } else if (key == "iba_c0_scale") {
      s.iba_c0_scale = std::stod(value);
    } else if (key == "iba_hubo") {
      s.iba_hubo = std::stoi(value);
    } else if (key == "iba_warm") {
      s.iba_warm = std::stod(value);
    } else if (key == "iba_warm_eps") {
      s.iba_warm_eps = std::stod(value);
    } else if (key == "metro_threads") {
      s.metro_threads = std::stoi(value);
    } else if (key == "metro_beta_min") {
      s.metro_beta_min = std::stod(value);
    } else if (key == "metro_beta_max") {
      s.metro_beta_max = std::stod(value);
    } else if (key == "metro_prob_init") {
      s.metro_prob_init = std::stod(value);
    } else if (key == "metro_prob_final") {
      s.metro_prob_final = std::stod(value);
    } else {
      std::fprintf(stderr, "zelk: Molvy: Unknown parameter: %s\n", key.c_str());
      std::abort();
    }
  }
  // Without an end condition a search would never return.
  if (std::isnan(s.time_limit) || s.time_limit < 0) refuse("time_limit must be a non-negative number");
  // Tested after the loop so that the order of the two keys does not matter.
  if (s.time_limit == 0 && !s.target_text) refuse("time_limit 0 needs a target_energy");
  return s;
}

cpp_int parse_decimal_prefix(const std::string& text, const char* name) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // The index moves past either sign, but only a minus sets the flag.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) throw std::invalid_argument(name);
  cpp_int v = 0;
  // The value grows without overflow, so range checks are left to the caller. For "-120.5" it
  // passes through 1, 12 and 120, stops at the point, and the result is -120.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) v = v * 10 + (text[i] - '0');
  return negative ? cpp_int(-v) : v;
}

cpp_int parse_decimal_strict(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t digits_end = 0;
  {
    std::size_t i = 0;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    digits_end = i;
  }
  // The digits must reach the last character that is not blank. For "12 3" they end at 2 while the
  // text ends at 4, so it is rejected.
  if (digits_end != end) throw std::invalid_argument("zelk: Molvy: target_energy is not an integer: " + text);
  // A lone sign or blank text passes the check above, since both positions coincide without a
  // digit. The prefix parser then throws, and its bare message is replaced by the full one.
  try {
    return parse_decimal_prefix(text.substr(0, end), "target_energy");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("zelk: Molvy: target_energy is not an integer: " + text);
  }
}

Bits parse_hint_text(const std::string& text, uint32_t var_count) {
  std::vector<bool> bits;
  // The ":{" after the energy marks a solution text; without it the text is read as plain bits.
  const std::size_t body = text.find(":{");
  if (body == std::string::npos) {
    for (char c : text) {
      if (c == '0' || c == '1') {
        bits.push_back(c == '1');
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        // Dropping the bits gathered so far makes the count check below fail for a model that has
        // variables.
        bits.clear();
        break;
      }
    }
  } else {
    // Every entry of a solution text ends in ",<bit>}".
    for (std::size_t i = body + 2; i + 2 < text.size(); ++i) {
      // The closing brace is part of the pattern, so a comma followed by the next entry does not
      // match. "E:{{x,1},{y,0}}" yields 1, then 0.
      if (text[i] == ',' && (text[i + 1] == '0' || text[i + 1] == '1') && text[i + 2] == '}') {
        bits.push_back(text[i + 1] == '1');
        i += 2;
      }
    }
  }
  if (bits.size() != var_count) {
    throw std::invalid_argument("zelk: Molvy: hint must give one bit per variable (" + std::to_string(var_count) +
                                "), got " + std::to_string(bits.size()));
  }
  // Rounds up to whole 64-bit words: 70 variables take 2. Starting from zero lets the toggle below
  // act as a set, as each variable is visited once.
  Bits words((var_count + 63) / 64, 0);
  for (uint32_t v = 0; v < var_count; ++v) {
    if (bits[v]) toggle_bit(words.data(), v);
  }
  return words;
}

uint64_t move_walk_length(uint32_t n, uint64_t index, uint64_t count) {
  return search::move_walk_length(n, index, count, 0);
}

uint32_t descent_window(uint32_t n, double t) { return search::anneal_patience(n, t); }

}  // namespace zelk::molvy
