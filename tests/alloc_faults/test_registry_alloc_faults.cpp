// A variable block whose storage cannot be allocated leaves the registry as it
// was: no block record without its members, which would overlap the next
// variable created.
#include <gtest/gtest.h>

#include <string>

#include "alloc_fault_hook.hpp"
#include "var_registry.hpp"
#include "zelk/core_api.h"

namespace zelk {
namespace {

TEST(RegistryAllocFaults, AFailedBlockLeavesNoRecordBehind) {
  zelk_var_reset();
  zelk_new_var("a");
  VarRegistry& registry = VarRegistry::instance();
  const uint64_t extents[] = {uint64_t{1} << 20};  // more members than any earlier storage held
  const auto unchanged = [&] {
    EXPECT_EQ(zelk_var_count(), 1u);
    EXPECT_TRUE(registry.blocks().empty());
  };
  // Fail each allocation of the call in turn until it goes through; every
  // failure must leave nothing behind.
  long k = 0;
  while (test::run_with_failing_allocation(k, [&] { registry.add_var_block("q", extents, 1); })) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    unchanged();
    ASSERT_LT(++k, 50);
  }
  EXPECT_GT(k, 0);
  EXPECT_EQ(zelk_var_count(), 1u + extents[0]);
  EXPECT_EQ(registry.blocks().size(), 1u);
}

}  // namespace
}  // namespace zelk
