// zelk_const_str: the build's and the machine's descriptive strings.
#include <cstring>
#include <string>

#include "sysinfo.hpp"
#include "zelk/solver_api.h"

// Looks up a descriptive string by key and returns it from a per-thread buffer, which the next
// call on the same thread overwrites.
const char* zelk_const_str(const char* key) {
  thread_local std::string text;
  // The null test comes first because strcmp needs a real string; a null key therefore matches
  // nothing and reaches the last branch.
  const auto is = [key](const char* name) { return key != nullptr && std::strcmp(key, name) == 0; };
  if (is("compilation_date")) {
    text = __DATE__;
  } else if (is("version")) {
    text = "2026.07.02";
  } else if (is("cpu_name")) {
    text = zelk::sysinfo::cpu_name();
  } else if (is("cpu_threads")) {
    text = std::to_string(zelk::sysinfo::online_cpus());
  } else if (is("total_ram")) {
    text = zelk::sysinfo::total_ram_text();
  } else if (is("hostname")) {
    text = zelk::sysinfo::host_name();
  } else {
    text = "Invalid string parameter";
  }
  return text.c_str();
}
