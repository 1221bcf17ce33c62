/*
 * Ends the process with a message, flushing stderr first because abort need not.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelk {

void fatal(const char* message) {
  std::fputs("zelk: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelk
