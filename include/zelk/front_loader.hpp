// Run-time binding of the core library for the header-inline front end: the
// core is opened on the first call that needs it and every C function is
// resolved by name once, then called through a cached pointer.
//
// Load failures are reported as zelk::detail::core_load_error exceptions (the
// caller decides how to show them); the open and each lookup are retried on
// the next call after a failure, since nothing is cached until it succeeded.
#pragma once
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "zelk/build_config.hpp"

namespace zelk::detail {

struct core_load_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Gives every user of the front end a load-time reference to the thread library.
inline void* const _pthread_anchor = reinterpret_cast<void*>(&pthread_create);

#if ZELK_FRONT_NAME_ELSEWHERE
// Defined in one object of the program, so that builds differing only in the
// core they load share every other object.
const char* core_build_name();
#else
inline const char* core_build_name() { return ZELK_BUILD_NAME; }
#endif
inline std::string core_file_name() { return std::string(core_build_name()) + ".so"; }

inline std::string last_dl_error() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

// ZELK_LIB_DIR (when set and not empty) is the only place tried; otherwise the
// platform's search for the bare name, then /usr/lib/zelk/.
inline void* open_core_library() {
  const std::string file = core_file_name();
  const int flags = RTLD_NOW | RTLD_GLOBAL;
  const char* dir = std::getenv("ZELK_LIB_DIR");
  if (dir && *dir) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += file;
    if (void* h = dlopen(path.c_str(), flags)) return h;
    throw core_load_error("Zelkora: ZELK_LIB_DIR is set but failed to load " + path + ": " + last_dl_error());
  }
  if (void* h = dlopen(file.c_str(), flags)) return h;
  const std::string first = last_dl_error();
  const std::string installed = "/usr/lib/zelk/" + file;
  if (void* h = dlopen(installed.c_str(), flags)) return h;
  throw core_load_error("Zelkora: failed to load " + file + ": " + first + "; " + last_dl_error());
}

// The process-wide core handle, set once under the guard of a function-local
// static; never closed.
inline void*& zelk_so_handle() {
  static void* handle = open_core_library();
  return handle;
}

[[noreturn]] inline void symbol_missing(const char* name) {
  throw core_load_error(std::string("Zelkora: symbol not found: ") + name);
}

template <class F>
F _resolve(const char* name) {
  void* p = dlsym(zelk_so_handle(), name);
  if (!p) symbol_missing(name);
  return reinterpret_cast<F>(p);
}

}  // namespace zelk::detail
