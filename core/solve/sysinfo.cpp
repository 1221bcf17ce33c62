/*
 * Builds the texts that describe operating system, processor, graphics cards and memory, and
 * appends them to a search result. Each text is looked up in several sources in turn, from files
 * under /proc and /sys to lscpu output or the NVML library, and ends in a fixed wording when none
 * answers. The functions that take paths or Sources do the reading on each call; the argument-free
 * ones at the end wrap them, most behind a function-local static that is filled on first use.
 * append_system_info ties these together.
 */
#include "sysinfo.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "solver_result.hpp"

namespace zelk::sysinfo {

namespace {

// Text of only whitespace gives an empty string. A NUL byte is not in the set and stays, which is
// why cpu_model_name removes one itself.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const std::size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return std::string();
  const std::size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

// Searching backwards from position 0 can match only at the start, so the rest of the line is not
// scanned.
bool starts_with(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }

// Trimmed text after the first `sep`, or nothing when the line has none.
std::optional<std::string> value_after(const std::string& line, char sep) {
  // Only the first separator splits: "a: b:c" gives "b:c". An empty value is still a value;
  // nothing is returned only when the separator is missing.
  const std::size_t at = line.find(sep);
  if (at == std::string::npos) return std::nullopt;
  return trim(line.substr(at + 1));
}

// Runs a standard text-to-number conversion; nothing when the text does not
// parse.
template <class Parse>
auto parsed(Parse parse) -> std::optional<decltype(parse())> {
  // The std::sto* functions throw when there are no digits or the number is out of range. They
  // accept trailing text, so "3500 MHz" reads as 3500.
  try {
    return parse();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file gives nothing, while an empty first line gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<long long> first_line_integer(const std::string& path) {
  const auto line = first_line(path);
  if (!line) return std::nullopt;
  const std::string text = trim(*line);
  return parsed([&] { return std::stoll(text); });
}

struct CpuPart {
  unsigned long implementer;
  unsigned long part;
  const char* name;
};

constexpr CpuPart kCpuParts[] = {
    {0x41, 0xd03, "ARM Cortex-A53"},    {0x41, 0xd04, "ARM Cortex-A35"},
    {0x41, 0xd05, "ARM Cortex-A55"},    {0x41, 0xd07, "ARM Cortex-A57"},
    {0x41, 0xd08, "ARM Cortex-A72"},    {0x41, 0xd09, "ARM Cortex-A73"},
    {0x41, 0xd0a, "ARM Cortex-A75"},    {0x41, 0xd0b, "ARM Cortex-A76"},
    {0x41, 0xd0c, "ARM Neoverse-N1"},   {0x41, 0xd0d, "ARM Cortex-A77"},
    {0x41, 0xd40, "ARM Neoverse-V1"},   {0x41, 0xd41, "ARM Cortex-A78"},
    {0x41, 0xd42, "ARM Cortex-A78AE"},  {0x41, 0xd44, "ARM Cortex-X1"},
    {0x41, 0xd46, "ARM Cortex-A510"},   {0x41, 0xd47, "ARM Cortex-A710"},
    {0x41, 0xd48, "ARM Cortex-X2"},     {0x41, 0xd49, "ARM Neoverse-N2"},
    {0x41, 0xd4a, "ARM Neoverse-E1"},   {0x41, 0xd4b, "ARM Cortex-A78C"},
    {0x41, 0xd4c, "ARM Cortex-X1C"},    {0x41, 0xd4d, "ARM Cortex-A715"},
    {0x41, 0xd4e, "ARM Cortex-X3"},     {0x41, 0xd4f, "ARM Neoverse-V2"},
    {0x41, 0xd80, "ARM Cortex-A520"},   {0x41, 0xd81, "ARM Cortex-A720"},
    {0x41, 0xd82, "ARM Cortex-X4"},     {0x41, 0xd84, "ARM Neoverse-V3"},
    {0x41, 0xd85, "ARM Cortex-X925"},   {0x41, 0xd87, "ARM Cortex-A725"},
    {0x51, 0x800, "Qualcomm Kryo 260"}, {0x51, 0x801, "Qualcomm Kryo 280"},
    {0x51, 0x802, "Qualcomm Kryo 385"}, {0x51, 0x803, "Qualcomm Kryo 485"},
    {0x51, 0x804, "Qualcomm Kryo 585"}, {0x51, 0x805, "Qualcomm Kryo 680"},
    {0x61, 0x22, "Apple Icestorm-M1"},  {0x61, 0x23, "Apple Firestorm-M1"},
    {0x61, 0x28, "Apple Blizzard-M2"},  {0x61, 0x29, "Apple Avalanche-M2"},
    {0x61, 0x30, "Apple Sawtooth-M3"},  {0x61, 0x31, "Apple Everest-M3"},
    {0xc0, 0xac3, "Ampere Altra"},      {0xc0, 0xac4, "Ampere Altra Max"},
};

// Both numbers must match an entry. The empty string for an unknown pair tells cpu_model_name to
// go on to its next source.
const char* cpu_part_name(unsigned long implementer, unsigned long part) {
  for (const CpuPart& p : kCpuParts) {
    if (p.implementer == implementer && p.part == part) return p.name;
  }
  return "";
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    // The value -1 marks a descriptor as already closed; run_capture sets it after closing the
    // write end by hand, which prevents a second close.
    if (fd >= 0) close(fd);
  }
};

// Standard output of a program run with LC_ALL=C and LANG=C, standard input
// and error on /dev/null; nothing when it cannot be started.
std::optional<std::string> run_capture(const std::string& program) {
  int ends[2];
  // Close-on-exec keeps the pipe ends from leaking into started programs; the copy that adddup2
  // makes on descriptor 1 does not carry the flag and survives.
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end{ends[0]};
  Fd write_end{ends[1]};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The C locale keeps lscpu's field names untranslated, which the search in lscpu_value depends
  // on. The caller's own environment is not passed on.
  char* envp[] = {const_cast<char*>("LC_ALL=C"), const_cast<char*>("LANG=C"),
                  const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return std::nullopt;

  // The parent must drop its write end before reading: while it stays open, read never reports end
  // of file and the loop below would not finish.
  close(write_end.fd);
  write_end.fd = -1;
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(read_end.fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // Waiting reaps the child so that no zombie remains. The exit status is not examined, so output
  // counts even from a program that reports failure.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

bool contains_ignoring_case(const std::string& line, const char* field) {
  const std::size_t n = std::strlen(field);
  if (n > line.size()) return false;
  for (std::size_t at = 0; at + n <= line.size(); ++at) {
    if (strncasecmp(line.c_str() + at, field, n) == 0) return true;
  }
  return false;
}

}  // namespace

// The next candidate is tried only when one cannot be started. Once a program has run, its answer
// is final, even if no line contains the field.
std::optional<std::string> lscpu_value(const std::vector<std::string>& lscpu, const char* field) {
  for (const std::string& program : lscpu) {
    const auto output = run_capture(program);
    if (!output) continue;
    std::size_t begin = 0;
    while (begin < output->size()) {
      std::size_t end = output->find('\n', begin);
      // A last line without a newline ends at the end of the text; begin then moves past the size
      // and the loop stops.
      if (end == std::string::npos) end = output->size();
      std::string line = output->substr(begin, end - begin);
      begin = end + 1;
      if (!contains_ignoring_case(line, field)) continue;
      // The first matching line counts, read as at most 255 characters.
      if (line.size() > 255) line.resize(255);
      // When the first matching line has no colon the result is nothing; later matches are not
      // considered.
      return value_after(line, ':');
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Sources in order: a name line in cpuinfo, the implementer and part numbers looked up in the
// table, lscpu, the device tree, then a fixed text.
std::string cpu_model_name(const Sources& src) {
  std::ifstream cpuinfo(src.cpuinfo);
  if (cpuinfo) {
    std::optional<unsigned long> implementer;
    std::optional<unsigned long> part;
    std::string raw;
    while (std::getline(cpuinfo, raw)) {
      const std::string line = trim(raw);
      // The comparison is case-sensitive, so the "processor : 0" lines that number the CPUs are
      // not taken for a name.
      if (starts_with(line, "model name") || starts_with(line, "Hardware") ||
          starts_with(line, "Processor")) {
        if (auto value = value_after(line, ':')) {
          // Drops a clock suffix, since cpu_summary states the clock separately: "X CPU @ 3.00GHz"
          // becomes "X CPU".
          const std::size_t at = value->find(" @ ");
          if (at != std::string::npos) value->resize(at);
          return *value;
        }
      } else if (starts_with(line, "CPU implementer") || starts_with(line, "CPU part")) {
        const auto value = value_after(line, ':');
        if (!value) continue;
        // Base 0 makes stoul honour the 0x prefix: "0xd03" is read as 3331, which equals the
        // table's 0xd03.
        const auto number = parsed([&] { return std::stoul(*value, nullptr, 0); });
        if (!number) continue;
        (starts_with(line, "CPU part") ? part : implementer) = *number;
      }
    }
    // Each processor block overwrites the two numbers, so with mixed core types the last block
    // listed decides the name.
    if (implementer && part) {
      const std::string name = cpu_part_name(*implementer, *part);
      if (!name.empty()) return name;
    }
  }
  if (auto value = lscpu_value(src.lscpu, "Model name")) return *value;
  if (auto line = first_line(src.devicetree_model)) {
    // Device tree strings end in a NUL byte, which getline keeps and trim does not strip.
    if (!line->empty() && line->back() == '\0') line->pop_back();
    const std::string name = trim(*line);
    if (!name.empty()) return name;
  }
  return "(unknown CPU)";
}

std::optional<double> cpu_max_ghz(const Sources& src) {
  // Both files hold kHz, so 3500000 / 1e6 gives 3.5 GHz. The first one that parses wins.
  for (const std::string* path : {&src.cpuinfo_max_freq, &src.scaling_max_freq}) {
    if (const auto khz = first_line_integer(*path)) return static_cast<double>(*khz) / 1e6;
  }
  if (const auto text = lscpu_value(src.lscpu, "CPU max MHz")) {
    const auto mhz = parsed([&] { return std::stod(*text); });
    // lscpu reports MHz, hence the division by 1000; zero or a negative number falls through to
    // cpuinfo.
    if (mhz && *mhz > 0) return *mhz / 1000.0;
  }
  std::ifstream cpuinfo(src.cpuinfo);
  // The last resort is the highest "cpu MHz" entry, which is a clock at the moment of reading
  // rather than a rated maximum. Starting at 0 also discards entries that are not positive.
  double best = 0;
  std::string raw;
  while (cpuinfo && std::getline(cpuinfo, raw)) {
    const std::string line = trim(raw);
    if (!starts_with(line, "cpu MHz")) continue;
    const auto value = value_after(line, ':');
    if (!value) continue;
    if (const auto mhz = parsed([&] { return std::stod(*value); }); mhz && *mhz > best) best = *mhz;
  }
  if (best > 0) return best / 1000.0;
  return std::nullopt;
}

std::optional<std::size_t> physical_core_count(const Sources& src, long online) {
  // Hardware threads of one core share a (package, core) pair and collapse in the set: 8 CPUs with
  // core ids 0 to 3 in one package count as 4. The package is part of the key because core ids
  // repeat between packages.
  std::set<std::pair<int, int>> cores;
  for (long i = 0; i < online; ++i) {
    const std::string dir = src.cpu_sys_dir + "/cpu" + std::to_string(i) + "/topology/";
    const auto package = first_line_integer(dir + "physical_package_id");
    const auto core = first_line_integer(dir + "core_id");
    // A CPU with either file missing is skipped; only when no CPU yields a pair does the cpuinfo
    // fallback run.
    if (package && core) cores.emplace(static_cast<int>(*package), static_cast<int>(*core));
  }
  if (!cores.empty()) return cores.size();

  std::ifstream cpuinfo(src.cpuinfo);
  if (!cpuinfo) return std::nullopt;
  int package = -1;
  int core = -1;
  // Stores the finished processor block and resets both ids to -1, so that a block lacking one id
  // cannot borrow it from the block before.
  auto flush = [&] {
    if (package >= 0 && core >= 0) cores.emplace(package, core);
    package = core = -1;
  };
  std::string raw;
  while (std::getline(cpuinfo, raw)) {
    const std::string line = trim(raw);
    // A blank line separates the processor blocks in cpuinfo.
    if (line.empty()) {
      flush();
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (key != "physical id" && key != "core id") continue;
    if (const auto number = parsed([&] { return std::stoi(value); })) {
      (key == "physical id" ? package : core) = *number;
    }
  }
  // The file may end without a blank line, which would lose the last block. After a blank line
  // both ids are -1 and this adds nothing.
  flush();
  if (!cores.empty()) return cores.size();
  return std::nullopt;
}

std::string cpu_summary(const std::string& name, std::optional<double> max_ghz,
                        std::optional<std::size_t> cores, long online) {
  // For example "X", 3.5, 4 and 8 give "X  (max 3.50 GHz, 4 cores, 8 threads)".
  std::string text = name + "  (";
  if (max_ghz) {
    char ghz[64];
    std::snprintf(ghz, sizeof ghz, "max %.2f GHz", *max_ghz);
    text += ghz;
  } else {
    text += "max (unknown) GHz";
  }
  text += cores ? ", " + std::to_string(*cores) + " cores" : std::string(", (unknown) cores");
  if (online > 0) text += ", " + std::to_string(online) + " threads";
  return text + ")";
}

std::string os_description(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "Linux";
  std::map<std::string, std::string> fields;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = trim(line.substr(eq + 1));
    // The size check keeps a lone quote character from being taken as both the opening and the
    // closing one. Only one matching outer pair is removed; escapes inside stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // A key that occurs again replaces the earlier value.
    fields[trim(line.substr(0, eq))] = value;
  }
  // A non-empty PRETTY_NAME wins. Otherwise NAME "Foo" and VERSION "1.2" give "Foo 1.2", with
  // "Linux" in place of a missing NAME.
  if (auto it = fields.find("PRETTY_NAME"); it != fields.end() && !it->second.empty()) return it->second;
  const auto name = fields.find("NAME");
  const std::string base = name != fields.end() ? name->second : "Linux";
  const auto version = fields.find("VERSION");
  if (version != fields.end() && !version->second.empty()) return base + " " + version->second;
  return base;
}

std::string gpu_names(const std::vector<std::string>& nvml_libraries) {
  void* library = nullptr;
  for (const std::string& name : nvml_libraries) {
    // Loading at run time keeps the program usable on machines without the driver, and RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library) break;
  }
  if (!library) return "(none)";

  // The public NVML entry points; results are 0 on success, devices opaque.
  using InitFn = int (*)();
  using ShutdownFn = int (*)();
  using CountFn = int (*)(unsigned int*);
  using HandleFn = int (*)(unsigned int, void**);
  using NameFn = int (*)(void*, char*, unsigned int);
  const auto init = reinterpret_cast<InitFn>(dlsym(library, "nvmlInit_v2"));
  const auto shutdown = reinterpret_cast<ShutdownFn>(dlsym(library, "nvmlShutdown"));
  const auto count_of = reinterpret_cast<CountFn>(dlsym(library, "nvmlDeviceGetCount_v2"));
  const auto handle_of = reinterpret_cast<HandleFn>(dlsym(library, "nvmlDeviceGetHandleByIndex_v2"));
  const auto name_of = reinterpret_cast<NameFn>(dlsym(library, "nvmlDeviceGetName"));

  std::string text;
  // init comes last in the chain, so it runs only when every entry point was found, and shutdown
  // below is reached only after init succeeded.
  if (init && shutdown && count_of && handle_of && name_of && init() == 0) {
    std::map<std::string, unsigned> counts;
    unsigned int devices = 0;
    if (count_of(&devices) == 0) {
      for (unsigned int i = 0; i < devices; ++i) {
        void* device = nullptr;
        char name[256] = {};
        // A device that gives no handle or name is left out, and the others are still counted.
        if (handle_of(i, &device) != 0 || name_of(device, name, sizeof name) != 0) continue;
        name[sizeof name - 1] = '\0';
        ++counts[name];
      }
    }
    // The map groups equal names and sorts them: two cards "A" and one "B" give "A x2, B x1".
    for (const auto& [name, count] : counts) {
      if (!text.empty()) text += ", ";
      text += name + " x" + std::to_string(count);
    }
    shutdown();
  }
  // Unloading comes after the last call through the looked-up pointers; the text owns its
  // characters and does not depend on the library.
  dlclose(library);
  return text.empty() ? "(none)" : text;
}

long online_cpus() {
  // On failure sysconf gives -1; cpu_summary then omits the threads, and physical_core_count skips
  // its per-CPU loop.
  static const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count;
}

const std::string& cpu_name() {
  static const std::string name = cpu_model_name(Sources{});
  return name;
}

const std::string& cpu_text() {
  static const std::string text = [] {
    const Sources src;
    return cpu_summary(cpu_name(), cpu_max_ghz(src), physical_core_count(src, online_cpus()),
                       online_cpus());
  }();
  return text;
}

const std::string& total_ram_text() {
  static const std::string text = [] {
    // The leading :: selects the C library's struct and function instead of the enclosing
    // namespace of the same name.
    struct ::sysinfo info {};
    if (::sysinfo(&info) != 0) return std::string("(unknown)");
    // totalram counts units of mem_unit bytes. Both factors are widened first, so the product does
    // not overflow where long has 32 bits.
    const unsigned long long bytes =
        static_cast<unsigned long long>(info.totalram) * static_cast<unsigned long long>(info.mem_unit);
    if (bytes == 0) return std::string("(unknown)");
    char buffer[64];
    // 17179869184 bytes, for example, print as "16.000 GiB".
    std::snprintf(buffer, sizeof buffer, "%.3f GiB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return std::string(buffer);
  }();
  return text;
}

const std::string& os_text() {
  static const std::string text = os_description(Sources{}.os_release);
  return text;
}

std::string host_name() {
  const long max = sysconf(_SC_HOST_NAME_MAX);
  // One byte is added for the terminator; 256 is used when sysconf gives no limit.
  std::vector<char> buffer(max < 1 ? 256 : static_cast<std::size_t>(max) + 1, '\0');
  if (gethostname(buffer.data(), buffer.size()) != 0) return "(unknown)";
  // gethostname may leave a truncated name unterminated, so the last byte is forced to zero.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

std::string gpu_text() { return gpu_names({"libnvidia-ml.so.1", "libnvidia-ml.so"}); }

void append_system_info(SolverResult& result) {
  result.add_info("os", os_text().c_str());
  result.add_info("cpu", cpu_text().c_str());
  // The temporary string lives until the call ends, which suffices because add_info duplicates the
  // text.
  result.add_info("gpu", gpu_text().c_str());
  result.add_info("ram", total_ram_text().c_str());
}

}  // namespace zelk::sysinfo
