// Loading of the solver plug-ins on first use. Each plug-in is opened once per
// process with immediate binding and local symbol visibility, never closed,
// and bound into a table of entry points; optional entries the library lacks
// stay null. Every failure of a load ends the process with a "zelk: "
// message; the *_problem forms report it instead.
#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "zelk/plugin_abi.h"

namespace zelk {

struct ExhaustiveTable {
  void* library = nullptr;
  ExhaustiveCreateFn create = nullptr;
  ExhaustiveDestroyFn destroy = nullptr;
  ExhaustiveSearchFn search = nullptr;
  ExhaustiveListCountFn sol_list_count = nullptr;
  ExhaustiveListGetFn sol_list_get = nullptr;
  ExhaustiveListDestroyFn sol_list_destroy = nullptr;
  ExhaustiveRegisterCallbackFn register_callback = nullptr;
  GetInfoFn get_info = nullptr;    // optional
  FreeInfoFn free_info = nullptr;  // optional
  ExhaustiveSetExternalStopFn set_external_stop = nullptr;  // optional
};

struct MolvyTable {
  void* library = nullptr;
  MolvyCreateFn create = nullptr;
  MolvyDestroyFn destroy = nullptr;
  MolvySearchFn search = nullptr;
  MolvyListCountFn sol_list_count = nullptr;
  MolvyListGetFn sol_list_get = nullptr;
  MolvyListDestroyFn sol_list_destroy = nullptr;
  MolvyRegisterCallbackFn register_callback = nullptr;
  GetInfoFn get_info = nullptr;    // optional
  FreeInfoFn free_info = nullptr;  // optional
  MolvySetExternalStopFn set_external_stop = nullptr;  // optional
};

// One family of bulk-search entries (CPU engine or GPU-capable solver).
struct QuarnGroup {
  QuarnDestroyFn solver_destroy = nullptr;
  QuarnSearchFn solver_search = nullptr;
  QuarnRegisterCallbackFn register_callback = nullptr;
  QuarnListCountFn sol_list_count = nullptr;
  QuarnListGetFn sol_list_get = nullptr;
  QuarnListDestroyFn sol_list_destroy = nullptr;
  QuarnHintFn hint_solution = nullptr;                   // optional
  QuarnSetExternalStopFn solver_set_external_stop = nullptr;  // optional
};

struct QuarnTable {
  void* library = nullptr;
  QuarnDeviceCountFn gpu_device_count = nullptr;
  QuarnCpuCreateFn cpu_solver_create = nullptr;
  QuarnGroup cpu;
  // Bound only when the library exports zelk_quarn_solver_create; every entry
  // of this group may be null.
  QuarnGpuCreateFn gpu_solver_create = nullptr;
  QuarnInitFn init = nullptr;
  QuarnGroup gpu;
};

// Guards the loader tables and the wrappers' once-per-process callback
// registrations, so solvers may be created from several threads at once.
std::mutex& plugin_mutex();

// The directory of the core library's own file, ending in "/": the path up to
// its last "/", "./" for a path without one, "lib/" when there is no path.
std::string core_dir_from(const char* core_path);
// The plug-in directory: `lib_dir_env` when set and not empty (a "/"
// appended when missing), else core_dir_from(core_path).
std::string plugin_dir_from(const char* lib_dir_env, const char* core_path);
// The same for this process: ZELK_LIB_DIR and the file holding the core.
std::string core_dir();
std::string plugin_dir();

const ExhaustiveTable& load_exhaustive_plugin();
const QuarnTable& load_quarn_plugin();
// Type code null means "cppint".
const MolvyTable& load_molvy_plugin(const char* type_code);

// The same loads without ending the process: nothing once the plug-in is
// bound, else the message the loads above would end it with (and the next
// attempt tries again).
std::optional<std::string> exhaustive_plugin_problem();
std::optional<std::string> quarn_plugin_problem();
std::optional<std::string> molvy_plugin_problem(const char* type_code);

}  // namespace zelk
