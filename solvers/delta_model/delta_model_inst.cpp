// The DeltaModel of one type code, compiled once and shared by the plug-in
// families of that code.
#include "delta_model_build.hpp"
#include "zelk/value_types.h"

namespace zelk {
template class BasicDeltaModel<coeff_t, energy_t>;
}  // namespace zelk
