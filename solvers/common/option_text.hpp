// Reading solver parameter texts. Numbers follow the C library's rules
// (leading blanks skipped, the longest valid prefix used, no prefix gives 0),
// except that a number beyond the type's range is refused instead of being
// cut to its low bits, and that exact integers such as a target energy must
// be a whole decimal number.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

namespace zelk::plugin {

// strtol; a value outside the signed 32-bit range is refused naming `key`.
int32_t text_to_int32(const char* key, const char* text);
int64_t text_to_int64(const char* text);  // strtoll
// strtoull; a leading '-' and a value beyond 64 bits are refused naming `key`.
uint64_t text_to_uint64(const char* key, const char* text);
double text_to_double(const char* text);  // strtod
// strtod, but a text that holds no number, or NaN, is refused naming `key`.
double text_to_number(const char* key, const char* text);
// A duration for the consumers that read 0 as "no limit": strtod, refusing
// (naming `key`) a text without a number, NaN and a negative number, also one
// too small for a double; a positive number too small for a double stays
// positive (the least positive double) instead of becoming 0.
double text_to_seconds(const char* key, const char* text);
// A duration narrowed to float: a positive one stays positive (below the
// least normal float it becomes that float), one beyond the float range
// becomes infinity, 0 stays 0.
float seconds_to_float(double seconds);
bool text_is_true(const char* text);  // exactly "1" or "true"

// A decimal integer with optional surrounding blanks and an optional sign;
// nothing else may follow. Empty when the text is not such a number.
std::optional<boost::multiprecision::cpp_int> text_to_integer(const char* text);

// Throws std::invalid_argument with "zelk: " and the message.
[[noreturn]] void refuse_option(const std::string& message);
// Writes "zelk: Unknown parameter: <key>=<value>" to standard error, aborts.
[[noreturn]] void unknown_parameter(const char* key, const char* value);

}  // namespace zelk::plugin
