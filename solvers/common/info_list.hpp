// Information lists of the plug-ins: a malloc array of strdup'ed key/value
// pairs ended by {NULL, NULL}, released by the receiver with free.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "zelk/plugin_abi.h"

namespace zelk::plugin {

using InfoPairs = std::vector<std::pair<std::string, std::string>>;

KeyValue* make_info_list(const InfoPairs& pairs);
void free_info_list(KeyValue* list) noexcept;

}  // namespace zelk::plugin
