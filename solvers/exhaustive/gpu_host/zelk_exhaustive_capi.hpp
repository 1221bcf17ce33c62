// The GPU side of the fixed-width exhaustive builds as the solver object uses
// it, and the CUDA runtime backend that the kernel source provides.
#pragma once
#include <memory>

#include "delta_model.hpp"
#include "zelk/value_types.h"
#include "zelk_exhaustive_host.hpp"

namespace zelk::exhaustive_cuda {

// A runner over a new context for the model, or null without a device.
// Device failures are thrown.
std::unique_ptr<exhaustive::GpuRunner<energy_t>> make_gpu_runner(const BasicDeltaModel<coeff_t, energy_t>& model);

}  // namespace zelk::exhaustive_cuda
