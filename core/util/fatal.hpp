// Fatal usage errors: "zelk: " and the message on standard error, then abort().
#pragma once
#include <string>

namespace zelk {

[[noreturn]] void fatal(const char* message);
[[noreturn]] inline void fatal(const std::string& message) { fatal(message.c_str()); }

}  // namespace zelk
