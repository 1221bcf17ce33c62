// The core library as the CPU-side plug-ins reach it for system strings. The
// first plug-in of the process that needs it opens the m0 core of its type
// code; every other plug-in uses the core that is already open.
#pragma once
#include <string>

namespace zelk::plugin {

// File name of the m0 core of this build's type code, e.g. "zelk_cppintm0.so".
std::string own_core_file();
// Handle of the core (opened with immediate binding and global visibility on
// first use, never closed). Ends the process with a "Zelkora: " message when
// the core cannot be loaded.
void* core_handle();
// zelk_const_str(key) of that core, copied.
std::string core_const_str(const char* key);

}  // namespace zelk::plugin
