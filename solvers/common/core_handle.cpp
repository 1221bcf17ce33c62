/*
 * Finds one core library for the process and reads strings from it through a C symbol. The search
 * tries cores already loaded, then a directory from the environment, then the loader's own lookup
 * and a fixed system directory. Handle and function pointer are function-local statics, so each is
 * resolved once, on first use, and a failure aborts.
 */
#include "core_handle.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zelk/build_config.hpp"

namespace zelk::plugin {

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "Zelkora: %s\n", text.c_str());
  std::abort();
}

// A core of any type code that this process already has open (the m0 cores of
// the CPU-side plug-ins all answer the same system strings): own code first.
void* already_open_core() {
  static const char* const codes[] = {ZELK_TYPE_CODE, "cppint", "c32e32", "c32e64", "c64e64", "c64e128", "c128e128"};
  for (const char* code : codes) {
    const std::string file = std::string("zelk_") + code + "m0.so";
    // RTLD_NOLOAD yields a handle only for a library already loaded, so probing every code never
    // brings in a second core.
    if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD)) return h;
  }
  return nullptr;
}

void* open_core() {
  if (void* h = already_open_core()) return h;
  const std::string file = own_core_file();
  const char* dir = std::getenv("ZELK_LIB_DIR");
  // An empty variable counts as unset; a set one is binding, with no fallback.
  if (dir && *dir) {
    std::string path(dir);
    if (path.back() != '/') path += '/';
    path += file;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) fail("ZELK_LIB_DIR is set but failed to load " + path + ": " + dlerror());
    return h;
  }
  if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL)) return h;
  // Saved before the next dlopen can replace the loader's message, so the failure names the first
  // attempt.
  const std::string first_error = dlerror();
  if (void* h = dlopen(("/usr/lib/zelk/" + file).c_str(), RTLD_NOW | RTLD_GLOBAL)) return h;
  fail("failed to load " + file + ": " + first_error);
}

}  // namespace

std::string own_core_file() { return std::string("zelk_") + ZELK_TYPE_CODE + "m0.so"; }

void* core_handle() {
  static void* const handle = open_core();
  return handle;
}

std::string core_const_str(const char* key) {
  using ConstStr = const char* (*)(const char*);
  static const ConstStr fn = [] {
    auto f = reinterpret_cast<ConstStr>(dlsym(core_handle(), "zelk_const_str"));
    if (!f) fail("symbol not found: zelk_const_str");
    return f;
  }();
  const char* text = fn(key);
  return text ? std::string(text) : std::string();
}

}  // namespace zelk::plugin
