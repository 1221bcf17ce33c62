/*
 * Opens the solver libraries with dlopen and fills their entry-point tables, kept in
 * function-local statics for the life of the process. A load or problem call takes plugin_mutex,
 * finds the static table and passes it to bind_once, which runs the family's bind function on a
 * fresh table and copies it over only on success. The library pointer is the mark of a bound
 * table, so it is set last and stays null after a failure. The load and problem forms share these
 * tables, so a successful check also serves later loads.
 */
#include "plugin_loader.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "fatal.hpp"
#include "zelk/build_config.hpp"
#include "zelk/core_api.h"

namespace zelk {

namespace {

// Opens and binds one plug-in library; `label` starts every message. A
// failure ends the process, or, with a problem sink, is written there and
// leaves the binder failed (every later step does nothing).
class Binder {
 public:
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a search, and
  // RTLD_LOCAL keeps the equal entry names of different molvy builds apart.
  Binder(const char* label, const std::string& path, std::string* problem) : label_(label), problem_(problem) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
      // dlerror may return null, and adding a null char pointer to a string is undefined, hence
      // the fallback text.
      const char* why = dlerror();
      fail(label_ + ": failed to load " + path + ": " + (why ? why : "unknown error"));
    }
  }
  // Null after any failed step, even when dlopen itself succeeded, so the caller sees a table with
  // a missing required symbol as unbound.
  void* library() const { return failed_ ? nullptr : library_; }

  template <class Fn>
  void required(Fn& slot, const char* name) {
    // Keeps the first failure as the reported message and avoids calling dlsym on a null library
    // handle.
    if (failed_) return;
    slot = reinterpret_cast<Fn>(dlsym(library_, name));
    if (!slot) fail(label_ + ": symbol not found: " + name);
  }
  template <class Fn>
  void optional(Fn& slot, const char* name) {
    if (failed_) return;
    slot = reinterpret_cast<Fn>(dlsym(library_, name));
  }

 private:
  void fail(const std::string& message) {
    // Without a sink, fatal ends the process, so the write through problem_ below is reached only
    // when it is not null.
    if (!problem_) fatal(message);
    *problem_ = message;
    failed_ = true;
  }

  std::string label_;
  std::string* problem_;
  void* library_;
  bool failed_ = false;
};

// For example, family "molvy" and code "c32e64" give "molvy_c32e64.so".
std::string plugin_file(const char* family, const char* type_code) {
  return std::string(family) + "_" + type_code + ".so";
}

// Looks beside the core library through core_dir, so ZELK_LIB_DIR does not affect this plug-in,
// unlike the other two.
void bind_exhaustive(ExhaustiveTable& t, std::string* problem) {
  Binder b("ExhaustiveSolver", core_dir() + plugin_file("exhaustive", ZELK_PLUGIN_TYPE_CODE), problem);
  b.required(t.create, "zelk_exhaustive_create");
  b.required(t.destroy, "zelk_exhaustive_destroy");
  b.required(t.search, "zelk_exhaustive_search");
  b.required(t.sol_list_count, "zelk_exhaustive_sol_list_count");
  b.required(t.sol_list_get, "zelk_exhaustive_sol_list_get");
  b.required(t.sol_list_destroy, "zelk_exhaustive_sol_list_destroy");
  b.required(t.register_callback, "zelk_exhaustive_register_callback");
  b.optional(t.get_info, "zelk_exhaustive_get_info");
  b.optional(t.free_info, "zelk_exhaustive_free_info");
  b.optional(t.set_external_stop, "zelk_exhaustive_set_external_stop");
  t.library = b.library();
}

// The type code comes from the caller rather than from the build, so several molvy libraries can
// be loaded side by side.
void bind_molvy(MolvyTable& t, const std::string& type_code, std::string* problem) {
  Binder b("Molvy", plugin_dir() + plugin_file("molvy", type_code.c_str()), problem);
  b.required(t.create, "zelk_molvy_create");
  b.required(t.destroy, "zelk_molvy_destroy");
  b.required(t.search, "zelk_molvy_search");
  b.required(t.sol_list_count, "zelk_molvy_sol_list_count");
  b.required(t.sol_list_get, "zelk_molvy_sol_list_get");
  b.required(t.sol_list_destroy, "zelk_molvy_sol_list_destroy");
  b.required(t.register_callback, "zelk_molvy_register_callback");
  b.optional(t.get_info, "zelk_molvy_get_info");
  b.optional(t.free_info, "zelk_molvy_free_info");
  b.optional(t.set_external_stop, "zelk_molvy_set_external_stop");
  t.library = b.library();
}

// The CPU entries are required and the GPU ones optional, so a library built without GPU support
// still binds. Code that uses the GPU group must test its entries for null first.
void bind_quarn(QuarnTable& t, std::string* problem) {
  Binder b("QuarnSolver", plugin_dir() + plugin_file("quarn", ZELK_PLUGIN_TYPE_CODE), problem);
  b.required(t.gpu_device_count, "zelk_quarn_gpu_device_count");
  b.required(t.cpu_solver_create, "zelk_quarn_cpu_solver_create");
  b.required(t.cpu.solver_destroy, "zelk_quarn_cpu_solver_destroy");
  b.required(t.cpu.solver_search, "zelk_quarn_cpu_solver_search");
  b.required(t.cpu.register_callback, "zelk_quarn_cpu_register_callback");
  b.required(t.cpu.sol_list_count, "zelk_quarn_cpu_sol_list_count");
  b.required(t.cpu.sol_list_get, "zelk_quarn_cpu_sol_list_get");
  b.required(t.cpu.sol_list_destroy, "zelk_quarn_cpu_sol_list_destroy");
  b.optional(t.cpu.hint_solution, "zelk_quarn_cpu_hint_solution");
  b.optional(t.cpu.solver_set_external_stop, "zelk_quarn_cpu_solver_set_external_stop");
  b.optional(t.gpu_solver_create, "zelk_quarn_solver_create");
  // After an earlier failure gpu_solver_create is still null, so this block is skipped as well.
  if (t.gpu_solver_create) {
    b.optional(t.init, "zelk_quarn_init");
    b.optional(t.gpu.solver_destroy, "zelk_quarn_solver_destroy");
    b.optional(t.gpu.solver_search, "zelk_quarn_solver_search");
    b.optional(t.gpu.register_callback, "zelk_quarn_register_callback");
    b.optional(t.gpu.sol_list_count, "zelk_quarn_sol_list_count");
    b.optional(t.gpu.sol_list_get, "zelk_quarn_sol_list_get");
    b.optional(t.gpu.sol_list_destroy, "zelk_quarn_sol_list_destroy");
    b.optional(t.gpu.hint_solution, "zelk_quarn_hint_solution");
    b.optional(t.gpu.solver_set_external_stop, "zelk_quarn_solver_set_external_stop");
  }
  t.library = b.library();
}

// The file that holds this core library, or null when the loader cannot say.
const char* core_path() {
  Dl_info info{};
  // Asks the loader which file contains a function of this library. dladdr returns 0 when it finds
  // no match.
  if (dladdr(reinterpret_cast<const void*>(&zelk_var_reset), &info) == 0) return nullptr;
  return info.dli_fname;
}

}  // namespace

std::mutex& plugin_mutex() {
  static std::mutex mutex;
  return mutex;
}

// "/opt/z/libcore.so" gives "/opt/z/", "libcore.so" gives "./", and a null or empty path gives
// "lib/". The result ends in a slash, so callers append the file name directly.
std::string core_dir_from(const char* path) {
  if (path == nullptr || path[0] == '\0') return "lib/";
  const std::string text(path);
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return "./";
  return text.substr(0, slash + 1);
}

std::string plugin_dir_from(const char* lib_dir_env, const char* path) {
  if (lib_dir_env != nullptr && lib_dir_env[0] != '\0') {
    std::string dir(lib_dir_env);
    // back() is valid because the test above rules out an empty string.
    if (dir.back() != '/') dir += '/';
    return dir;
  }
  return core_dir_from(path);
}

std::string core_dir() { return core_dir_from(core_path()); }

// The environment is read at each call, but a change has no effect on a plug-in that is already
// bound.
std::string plugin_dir() { return plugin_dir_from(std::getenv("ZELK_LIB_DIR"), core_path()); }

namespace {

// Binds `table` unless it is bound; with a problem sink a failure is
// reported there and leaves the table unbound, so a later call tries again.
template <class Table, class Bind>
std::optional<std::string> bind_once(Table& table, std::string* sink, Bind bind) {
  // Callers must hold plugin_mutex, since neither this test nor the copy below is synchronised on
  // its own.
  if (table.library) return std::nullopt;
  std::string problem;
  // Binding into a local table keeps half-filled entries out of the shared one when a required
  // symbol is missing.
  Table bound;
  bind(bound, sink ? &problem : nullptr);
  // Reached only with a sink, because without one the failure has already ended the process.
  if (!bound.library) return problem;
  table = bound;
  return std::nullopt;
}

ExhaustiveTable& exhaustive_table() {
  static ExhaustiveTable table;
  return table;
}
QuarnTable& quarn_table() {
  static QuarnTable table;
  return table;
}
MolvyTable& molvy_table(const std::string& code) {
  // Elements of an unordered_map stay put when it grows, so the returned
  // references remain valid.
  static std::unordered_map<std::string, MolvyTable> tables;
  // Creates an empty, unbound table the first time a code is seen. This changes the map, so
  // plugin_mutex must be held.
  return tables[code];
}
std::string molvy_code(const char* type_code) { return type_code ? type_code : "cppint"; }

}  // namespace

const ExhaustiveTable& load_exhaustive_plugin() {
  std::lock_guard<std::mutex> lock(plugin_mutex());
  // The returned optional can be ignored: with a null sink this call either binds the table or
  // does not return.
  bind_once(exhaustive_table(), nullptr, bind_exhaustive);
  return exhaustive_table();
}

const QuarnTable& load_quarn_plugin() {
  std::lock_guard<std::mutex> lock(plugin_mutex());
  bind_once(quarn_table(), nullptr, bind_quarn);
  return quarn_table();
}

const MolvyTable& load_molvy_plugin(const char* type_code) {
  const std::string code = molvy_code(type_code);
  std::lock_guard<std::mutex> lock(plugin_mutex());
  MolvyTable& table = molvy_table(code);
  bind_once(table, nullptr, [&](MolvyTable& t, std::string* p) { bind_molvy(t, code, p); });
  // The reference is used after the lock is released. That works because a bound table is not
  // written again.
  return table;
}

// The sink's address only selects reporting mode. The message itself comes back as the return
// value, and sink stays empty.
std::optional<std::string> exhaustive_plugin_problem() {
  std::string sink;
  std::lock_guard<std::mutex> lock(plugin_mutex());
  return bind_once(exhaustive_table(), &sink, bind_exhaustive);
}

std::optional<std::string> quarn_plugin_problem() {
  std::string sink;
  std::lock_guard<std::mutex> lock(plugin_mutex());
  return bind_once(quarn_table(), &sink, bind_quarn);
}

std::optional<std::string> molvy_plugin_problem(const char* type_code) {
  // Uses the same null mapping as load_molvy_plugin, so a check and a later load reach the same
  // table.
  const std::string code = molvy_code(type_code);
  std::string sink;
  std::lock_guard<std::mutex> lock(plugin_mutex());
  return bind_once(molvy_table(code), &sink, [&](MolvyTable& t, std::string* p) { bind_molvy(t, code, p); });
}

}  // namespace zelk
