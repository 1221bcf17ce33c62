// The pool's resident workers exist by the time most death tests run; the
// threadsafe style re-runs the test binary instead of forking the threads.
#include <gtest/gtest.h>

namespace {
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);
}  // namespace
