/*
 * Turns parameter texts into numbers and reports unusable ones, by exception for a bad value and
 * by abort for an unknown key. Most readers accept trailing text, so "12abc" reads as 12, while
 * text_to_integer rejects it. Where ERANGE is tested, errno is cleared first, because a successful
 * conversion leaves an older value in place.
 */
#include "option_text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zelk::plugin {

int32_t text_to_int32(const char* key, const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  // "3000000000" fits long long without ERANGE, so the explicit bounds must refuse it.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    refuse_option(std::string(key) + " out of range: " + text);
  }
  return static_cast<int32_t>(v);
}

int64_t text_to_int64(const char* text) { return std::strtoll(text, nullptr, 10); }

uint64_t text_to_uint64(const char* key, const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, so the sign
  // is checked beforehand.
  if (*p == '-') refuse_option(std::string(key) + " is negative: " + text);
  errno = 0;
  const unsigned long long v = std::strtoull(text, nullptr, 10);
  if (errno == ERANGE) refuse_option(std::string(key) + " out of range: " + text);
  return v;
}

double text_to_double(const char* text) { return std::strtod(text, nullptr); }

double text_to_number(const char* key, const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || std::isnan(v)) refuse_option(std::string(key) + " is not a number: " + text);
  return v;
}

double text_to_seconds(const char* key, const char* text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || std::isnan(v)) refuse_option(std::string(key) + " is not a number: " + text);
  // strtod reports a result below the normal range with ERANGE; "-0" is 0.
  const bool tiny = errno == ERANGE && std::fabs(v) <= std::numeric_limits<double>::min();
  // Both "-0" and "-1e-400" can give negative zero; only the second sets ERANGE, and it is
  // refused.
  if (std::signbit(v) && (v != 0.0 || tiny)) refuse_option(std::string(key) + " out of range: " + text);
  // "1e-400" may underflow to 0, which would read as no limit.
  if (tiny && v == 0.0) v = std::numeric_limits<double>::denorm_min();
  return v;
}

float seconds_to_float(double seconds) {
  if (!(seconds > 0.0)) return float(seconds);
  // Beyond the float range a limit is as good as none: infinity, said so
  // rather than left to the narrowing.
  if (seconds > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  // Narrowing 1e-50 gives 0, so the result is raised to the least normal float.
  return std::max(float(seconds), std::numeric_limits<float>::min());
}

bool text_is_true(const char* text) { return std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0; }

std::optional<boost::multiprecision::cpp_int> text_to_integer(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Without a digit here, "" or "-" would pass as 0.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
  boost::multiprecision::cpp_int value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) value = value * 10 + (*p - '0');
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // "12.5" stops at the point and is rejected.
  if (*p != '\0') return std::nullopt;
  return negative ? boost::multiprecision::cpp_int(-value) : value;
}

void refuse_option(const std::string& message) { throw std::invalid_argument("zelk: " + message); }

void unknown_parameter(const char* key, const char* value) {
  std::fprintf(stderr, "zelk: Unknown parameter: %s=%s\n", key, value ? value : "");
  std::abort();
}

}  // namespace zelk::plugin
