// The bulk-search plug-in's one process-wide progress-callback slot: null at
// load, set by the register functions, read by the search threads.
#pragma once
#include <atomic>

#include "plugin_energy_io.hpp"
#include "zelk/plugin_abi.h"

namespace zelk::quarn {

inline std::atomic<QuarnCallback>& quarn_callback_slot() {
  static std::atomic<QuarnCallback> slot{nullptr};
  return slot;
}

}  // namespace zelk::quarn
