// Allocation failures on demand: this program's global operator new fails
// the k-th allocation once a failure is armed.
#pragma once
#include <functional>
#include <vector>

namespace zelk::test {

// Runs op with the k-th allocation failing, for each k, and expects
// std::bad_alloc each time.
// Runs op once with the k-th allocation failing; true when std::bad_alloc
// reached the caller.
bool run_with_failing_allocation(long k, const std::function<void()>& op);

void expect_failures_reach_the_caller(const std::function<void()>& op, const std::vector<long>& fail_after);

}  // namespace zelk::test
