/*
 * Gives each penalty body its index by appending it to an owning store; a raw pointer is wrapped
 * before anything else happens.
 */
#include "penalty_store.hpp"

namespace zelk {

ExprExprSet& ExprExprSet::instance() {
  static ExprExprSet set;
  return set;
}

ExprExprSet::ExprExprSet(uint64_t limit) noexcept : bodies_(limit, "ExprExprSet: index overflow") {}

int32_t ExprExprSet::add(ExprImpl* body) { return add(std::unique_ptr<ExprImpl>(body)); }

int32_t ExprExprSet::add(std::unique_ptr<ExprImpl> body) {
  return static_cast<int32_t>(bodies_.append(std::move(body)));
}

}  // namespace zelk
