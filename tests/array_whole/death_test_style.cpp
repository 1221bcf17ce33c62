// The pool's resident workers exist by the time most death tests run; the
// threadsafe style re-runs the test binary instead of forking the threads.
#include <gtest/gtest.h>

namespace {
const bool kThreadsafeDeathTests = [] {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}();
}  // namespace
