/*
 * Builds and releases the key/value arrays that plug-ins hand out, with the closing null pair as
 * the only record of length.
 */
#include "info_list.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zelk::plugin {

KeyValue* make_info_list(const InfoPairs& pairs) {
  // One extra slot holds the terminator, so empty input still yields a valid list.
  auto* list = static_cast<KeyValue*>(std::malloc((pairs.size() + 1) * sizeof(KeyValue)));
  if (!list) throw std::bad_alloc();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    list[i].key = strdup(pairs[i].first.c_str());
    list[i].value = strdup(pairs[i].second.c_str());
  }
  list[pairs.size()] = KeyValue{nullptr, nullptr};
  return list;
}

void free_info_list(KeyValue* list) noexcept {
  if (!list) return;
  for (KeyValue* e = list; e->key || e->value; ++e) {
    std::free(e->key);
    std::free(e->value);
  }
  std::free(list);
}

}  // namespace zelk::plugin
