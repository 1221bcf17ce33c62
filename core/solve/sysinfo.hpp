// Short texts that describe the build and the machine: the answers of
// zelk_const_str and the "os", "cpu", "gpu", "ram" pairs of every solver
// result. Every source may be missing; each text then falls back to a fixed
// wording and nothing is reported.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zelk {

struct SolverResult;

namespace sysinfo {

// Where the texts are read from; tests point these at files of their own.
struct Sources {
  std::string cpuinfo = "/proc/cpuinfo";
  std::string cpuinfo_max_freq = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
  std::string scaling_max_freq = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
  std::string cpu_sys_dir = "/sys/devices/system/cpu";
  std::string devicetree_model = "/sys/firmware/devicetree/base/model";
  std::string os_release = "/etc/os-release";
  // lscpu candidates, run by absolute path without a shell; empty: none.
  std::vector<std::string> lscpu = {"/usr/bin/lscpu", "/bin/lscpu"};
};

// Texts that read the files of `src` afresh on every call.
std::string cpu_model_name(const Sources& src);
std::optional<double> cpu_max_ghz(const Sources& src);
std::optional<std::size_t> physical_core_count(const Sources& src, long online_cpus);
std::string os_description(const std::string& os_release_path);
// "<name>  (max G.GG GHz, C cores, T threads)" with the fallbacks for unknown
// parts; the threads entry only for a positive online count.
std::string cpu_summary(const std::string& name, std::optional<double> max_ghz,
                        std::optional<std::size_t> cores, long online_cpus);
// Value of the first line of lscpu's output (LC_ALL=C) that contains `field`
// in any letter case, when that line has a ":".
std::optional<std::string> lscpu_value(const std::vector<std::string>& lscpu, const char* field);
// GPU names through NVML, trying the libraries in order; "(none)" without one.
std::string gpu_names(const std::vector<std::string>& nvml_libraries);

// The machine's texts. Those that cannot change while the process runs are
// computed once; host name and GPUs are looked up on every call.
long online_cpus();
const std::string& cpu_name();
const std::string& cpu_text();
const std::string& total_ram_text();
const std::string& os_text();
std::string host_name();
std::string gpu_text();

// Appends ("os", ...), ("cpu", ...), ("gpu", ...), ("ram", ...) in this order.
void append_system_info(SolverResult& result);

}  // namespace sysinfo
}  // namespace zelk
