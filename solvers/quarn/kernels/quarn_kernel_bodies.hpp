// The bodies of the three target-serving kernels, written against the
// execution interface (gpu_exec.hpp) so that the device runs them as CUDA
// blocks and the tests as host threads, one per GPU thread. Every block
// serves its slot's tickets until the host's stop word is set; see
// quarn_kernel.cu for the kernels' design.
#pragma once
#include <cstddef>
#include <cstdint>

#include "quarn_kernel_logic.hpp"
#include "quarn_kernel_logic_iba.hpp"
#include "quarn_kernel_logic_sa.hpp"

namespace zelk::quarn::kernel {

// The tabu search: the block's state starts at the all-zero assignment.
template <class X, class C, class E>
ZELK_HD void search_kernel_body(X& x, const DeviceVars& vars, const BlockWorkSpace<C, E>& ws) {
  BlockState<C, E> s = block_state(ws, x.block);
  block_reset(x, ws.model, s);
  serve_targets(x, vars, ws.targets, ws.control, [&](uint64_t q) { block_serve_target(x, vars, ws, x.block, s, q); });
}

// Thread t of block b keeps generator state b * T + t of the work space.
template <class X, class C, class E>
ZELK_HD uint32_t* random_state_of(X& x, const BlockWorkSpace<C, E>& ws) {
  return ws.random + std::size_t(x.block) * x.count + x.tid;
}

// The tabu search and the bifurcation dynamics by the engine mode.
template <class X, class C, class E>
ZELK_HD void engine_kernel_body(X& x, const EngineKernelArgs<C, E>& a) {
  uint32_t* state = random_state_of(x, a.ws);
  uint32_t rng = *state;
  BlockState<C, E> s = block_state(a.ws, x.block);
  block_reset(x, a.ws.model, s);
  serve_targets(x, a.vars, a.ws.targets, a.ws.control,
                [&](uint64_t q) { block_serve_engine_target(a, x.block, s, rng, q, x); });
  *state = rng;
}

// Plain annealing.
template <class X, class C, class E>
ZELK_HD void sa_kernel_body(X& x, const SaKernelArgs<C, E>& a) {
  uint32_t* state = random_state_of(x, a.ws);
  uint32_t rng = *state;
  SaState<C, E> s = sa_state(a.ws, x.block);
  serve_targets(x, a.vars, a.ws.targets, a.ws.control,
                [&](uint64_t q) { block_serve_sa_target(a, x.block, s, rng, q, x); });
  *state = rng;
}

}  // namespace zelk::quarn::kernel
