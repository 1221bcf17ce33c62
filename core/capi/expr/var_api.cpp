// C functions over variables and the registry.
#include <string>

#include "var_registry.hpp"
#include "zelk/core_api.h"

using zelk::VarRegistry;

// Registers variables, singly or as blocks, and looks up their names, all through the one shared
// VarRegistry instance.
uint32_t zelk_new_var(const char* name) {
  // The temporary name string lives until the end of the full expression, so its c_str() stays
  // valid throughout add_var.
  if (zelk::is_unnamed(name)) return VarRegistry::instance().add_var(zelk::auto_var_name().c_str());
  return VarRegistry::instance().add_var(name);
}

uint32_t zelk_new_var_array(const char* name, const uint64_t* extents, uint64_t n_extents) {
  if (zelk::is_unnamed(name)) {
    return VarRegistry::instance().add_var_block(zelk::auto_var_name().c_str(), extents, n_extents);
  }
  return VarRegistry::instance().add_var_block(name, extents, n_extents);
}

const char* zelk_auto_var_name(void) {
  thread_local std::string text;
  // Kept per thread because the pointer must outlive the call; the next call on this thread
  // replaces the text.
  text = zelk::auto_var_name();
  return text.c_str();
}

const char* zelk_var_str(uint32_t literal) { return VarRegistry::instance().name_of(literal); }

void zelk_var_reset(void) { VarRegistry::instance().reset(); }

uint64_t zelk_var_count(void) { return VarRegistry::instance().count(); }
