#include "penalty_element.hpp"

#include <memory>
#include <new>
#include <utility>

#include "penalty_store.hpp"

namespace zelk {

void make_exprexpr_elem(ExprImpl* slot, ExprImpl&& penalty, ExprImpl&& body) {
  // Everything that can throw comes before the slot is constructed, so a
  // failure never leaves a half-written element behind. The exchanges leave
  // the sources empty (a plain move may leave a small constant behind).
  auto stored = std::make_unique<ExprImpl>();
  *stored = std::exchange(body, ExprImpl());
  const int32_t index = ExprExprSet::instance().add(std::move(stored));
  ExprImpl* element = ::new (static_cast<void*>(slot)) ExprImpl(std::exchange(penalty, ExprImpl()));
  element->attr = exprexpr_tag(index);
}

}  // namespace zelk
