// Releasing a large expression (alone or as an array element) gives its
// memory back to the system instead of leaving it in the allocator's free
// lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "c_client.hpp"
#include "memory_trim.hpp"
#include "zelk/array_api.h"

namespace zelk_test {
namespace {

uint64_t resident_bytes() {
  unsigned long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// An expression just above the threshold, of degree 4: every term has its
// own small literal tail block.
zelk::ExprImpl* large_expression() {
  const uint64_t extents[] = {4};
  const uint32_t x = zelk_new_var_array(nullptr, extents, 1);
  const uint32_t literals[] = {x, x + 1, x + 2, x + 3};
  zelk::ExprImpl* e = zelk_expr_create();
  for (uint64_t i = 0; i < zelk::kTrimTermThreshold; ++i) zelk_expr_iadd_raw_term(e, CInt(1), literals, 4);
  return e;
}

TEST(MemoryTrim, ReleasingALargeExpressionReturnsItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in its own pools";
#endif
  // Without the trim the allocator keeps about 40% (expression: its literal
  // tails) and 60% (array element: tails of the copy made on worker threads)
  // of the memory the expression took.
  struct Case {
    const char* what;
    std::function<void(zelk::ExprImpl*)> release;
    double kept_at_most;
  };
  const Case cases[] = {
      {"expression", [](zelk::ExprImpl* e) { zelk_expr_destroy(e); }, 0.2},
      {"array element",
       [](zelk::ExprImpl* e) {
         const uint64_t one[] = {1};
         const zelk::ExprImpl* items[] = {e};
         zelk::ArrayExpr* a = zelk_array_expr_create_data(items, one, 1);
         zelk_expr_destroy(e);  // trims, but the array still holds a copy
         zelk_array_expr_destroy(a);
       },
       0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = resident_bytes();
    zelk::ExprImpl* e = large_expression();
    const uint64_t built = resident_bytes();
    ASSERT_GT(built, before + (uint64_t(16) << 20));  // tens of megabytes of small blocks
    c.release(e);
    const uint64_t after = resident_bytes();
    const double kept = double(after > before ? after - before : 0) / double(built - before);
    EXPECT_LT(kept, c.kept_at_most) << "before " << before << " built " << built << " after " << after;
  }
}

}  // namespace
}  // namespace zelk_test
