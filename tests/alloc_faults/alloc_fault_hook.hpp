// Allocation failures on demand: this program's global operator new fails
// the k-th allocation once a failure is armed.
#pragma once
#include <functional>
#include <vector>

namespace zelk::test {

// Runs op with the k-th allocation failing, for each k, and expects
// std::bad_alloc each time.
void expect_failures_reach_the_caller(const std::function<void()>& op, const std::vector<long>& fail_after);

}  // namespace zelk::test
