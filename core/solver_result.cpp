/*
 * Builds the result's key/value entries from owned copies; null text is stored as an empty string.
 */
#include "solver_result.hpp"

#include <cstring>
#include <new>

namespace zelk {

CString dup_cstring(const char* text) {
  CString copy(strdup(text ? text : ""));
  if (!copy) throw std::bad_alloc();
  return copy;
}

void SolverResult::add_info(const char* key, const char* value) {
  // Both copies exist before the list changes, so a failed allocation leaves info as it was.
  InfoPair pair{dup_cstring(key), dup_cstring(value)};
  info.push_back(std::move(pair));
}

}  // namespace zelk
