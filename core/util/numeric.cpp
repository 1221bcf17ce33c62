/*
 * Appends numbers to a string as decimal text, integers digit by digit and doubles by trying
 * rising precisions.
 */
#include "numeric.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelk {

#if ZELK_HAS_CPP_INT
void append_decimal(std::string& out, const boost::multiprecision::cpp_int& v) { out += v.str(); }
#endif

void append_decimal(std::string& out, __int128 v) {
  char digits[40];
  int n = 0;
  // Negating in unsigned arithmetic keeps -2^127 defined; its 39 digits fit the buffer.
  unsigned __int128 u = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                              : static_cast<unsigned __int128>(v);
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  if (v < 0) out += '-';
  while (n > 0) out += digits[--n];
}

void append_decimal(std::string& out, double v) {
  if (v == 0) {
    out += '0';
    return;
  }
  char text[64];
  // 0.25 fails as 0.2 and stops at two digits; 17 digits restore any finite double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  out += text;
}

}  // namespace zelk
