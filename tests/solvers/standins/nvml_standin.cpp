// Stand-in for the NVIDIA Management Library with the few entry points the
// core uses. Devices come from ZELK_TEST_NVML_DEVICES (comma-separated names,
// "!" for a device whose name query fails; default one "Standin GPU");
// ZELK_TEST_NVML_INIT_FAIL=1 makes initialisation fail. Unloading while
// initialised, or shutting down without initialising, aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define NVML_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int g_inits = 0;

std::vector<std::string> devices() {
  const char* env = std::getenv("ZELK_TEST_NVML_DEVICES");
  std::string text = env ? env : "Standin GPU";
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (!text.empty() && begin <= text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    names.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

__attribute__((destructor)) void check_balanced() {
  if (g_inits != 0) {
    std::fprintf(stderr, "nvml stand-in: unloaded while initialised\n");
    std::abort();
  }
}

}  // namespace

NVML_EXPORT int nvmlInit_v2(void) {
  const char* fail = std::getenv("ZELK_TEST_NVML_INIT_FAIL");
  if (fail && std::strcmp(fail, "1") == 0) return 1;
  ++g_inits;
  return 0;
}

NVML_EXPORT int nvmlShutdown(void) {
  if (g_inits == 0) {
    std::fprintf(stderr, "nvml stand-in: shutdown without init\n");
    std::abort();
  }
  --g_inits;
  return 0;
}

NVML_EXPORT int nvmlDeviceGetCount_v2(unsigned int* count) {
  *count = static_cast<unsigned int>(devices().size());
  return 0;
}

NVML_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
  if (index >= devices().size()) return 2;
  *device = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1);
  return 0;
}

NVML_EXPORT int nvmlDeviceGetName(void* device, char* name, unsigned int length) {
  const auto names = devices();
  const std::size_t index = reinterpret_cast<std::uintptr_t>(device) - 1;
  if (index >= names.size() || names[index] == "!") return 999;
  std::snprintf(name, length, "%s", names[index].c_str());
  return 0;
}
