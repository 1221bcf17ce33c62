// The process-wide store of penalty bodies: the expression a constraint is
// about, kept for each penalty element (an expression whose kind tag is the
// body's index with bit 31 set). Bodies are owned by the store, never changed
// or removed, and stay at their address for the life of the process, so they
// can be read without a lock while other threads add bodies.
#pragma once
#include <cstdint>
#include <memory>

#include "expr.hpp"
#include "stable_store.hpp"

namespace zelk {

class ExprExprSet {
 public:
  // Index 0x7FFFFFFF would give the tag 0xFFFFFFFF, which reads as -1, the
  // tag of a plain expression; so the indices stop one short of 2^31.
  static constexpr uint64_t kMaxBodies = (uint64_t{1} << 31) - 1;

  static ExprExprSet& instance();

  // A set of its own, holding at most `limit` bodies.
  explicit ExprExprSet(uint64_t limit = kMaxBodies) noexcept;

  // Takes ownership of a heap body and returns its index; ends the process
  // with "ExprExprSet: index overflow" when the set is full. The body is
  // freed if the set cannot grow (std::bad_alloc).
  int32_t add(ExprImpl* body);
  int32_t add(std::unique_ptr<ExprImpl> body);

  // Safe to call while another thread adds.
  uint64_t size() const noexcept { return bodies_.size(); }
  // Body `index` (below size()); it belongs to the set.
  const ExprImpl& body(uint64_t index) const noexcept { return *bodies_[index]; }

 private:
  StableStore<std::unique_ptr<ExprImpl>> bodies_;
};

// The kind tag of the penalty element of body `index`: index | 0x80000000.
inline int32_t exprexpr_tag(int32_t index) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(index) | kNegBit);
}

}  // namespace zelk
