// Records shared by the GPU host and the kernels: the constant block, the
// target and result records, the two host-device queues and the per-device
// work space. Layouts are fixed (host and device code are compiled apart).
#pragma once
#include <cstddef>
#include <cstdint>

#include "quarn_device_model_record.hpp"

namespace zelk::quarn {

using i128 = __int128;
inline constexpr i128 kI128Max = ~(static_cast<unsigned __int128>(1) << 127);
inline constexpr i128 kI128Min = -kI128Max - 1;

// Sizes of one device's search, fixed by the host thread's launch
// configuration: B blocks of T threads, S slots, D target entries per slot.
struct LaunchShape {
  uint32_t blocks = 0;
  uint32_t threads = 0;
  uint32_t slots = 0;
  uint32_t queue_depth = 0;     // D = ceil(4B / S)
  uint32_t queue_capacity = 0;  // N = D * S
  uint32_t var_count = 0;
  uint32_t word_count = 0;
};

struct DeviceVars {
  uint32_t var_count;
  uint32_t word_count;
  int32_t verbose;
  float time_limit;
  uint32_t slots;
  int32_t device;
  uint32_t first_slot;
  int32_t max_threads_per_sm;
  int32_t sm_count;
  uint32_t queue_depth;
  uint32_t queue_capacity;
  int32_t strategy;
  uint32_t round_iter;
};
static_assert(sizeof(DeviceVars) == 52);

// A search target, host to device.
struct alignas(16) HostToDeviceAttr {
  uint64_t id;
  uint32_t phase;
  uint8_t ga_type;  // 255: never used
  uint8_t pad0[3];
  uint32_t strategy;
  uint8_t half;
  uint8_t zero;
  uint8_t pad1[10];
  i128 target_energy;  // kI128Max: no target
};
static_assert(sizeof(HostToDeviceAttr) == 48);
static_assert(offsetof(HostToDeviceAttr, strategy) == 16 && offsetof(HostToDeviceAttr, target_energy) == 32);

// A found solution, device to host; its words travel beside it.
struct alignas(16) DeviceToHostAttr {
  uint64_t id;
  uint64_t unused0;
  i128 energy;  // kI128Max: no solution
  double tts;
  uint64_t device_value;
  uint32_t popcount;
  uint8_t ga_type;
  uint8_t pad0[3];
  uint32_t strategy;
  uint32_t slot;
  uint32_t unused1;
  uint32_t phase;
  uint8_t device_flag;
  uint8_t iba_sample;
  uint8_t pad1[6];
};
static_assert(sizeof(DeviceToHostAttr) == 80);
static_assert(offsetof(DeviceToHostAttr, tts) == 32 && offsetof(DeviceToHostAttr, slot) == 60 &&
              offsetof(DeviceToHostAttr, phase) == 68 && offsetof(DeviceToHostAttr, device_flag) == 72);

struct HostToDeviceQueue {
  HostToDeviceAttr* attrs = nullptr;  // N, slot a owns a*D .. a*D+D-1
  uint64_t* bits = nullptr;           // N * W
  uint64_t* published = nullptr;      // S: sequence number of the last visible record
  uint64_t* taken = nullptr;          // S: device side
  uint32_t* slot_word = nullptr;      // S: device side
  HostToDeviceAttr* block_attrs = nullptr;  // B
  uint64_t* block_bits = nullptr;           // B * W
};

struct DeviceToHostQueue {
  uint64_t* seq = nullptr;  // N: sequence number of the result stored there
  DeviceToHostAttr* attrs = nullptr;
  uint64_t* bits = nullptr;  // N * W
  uint64_t* counter = nullptr;
};

struct BlockTabuArray {
  uint32_t tenure = 0;
  int32_t* list = nullptr;  // tenure * B, -1 = empty
  uint32_t* head = nullptr;
  uint8_t* flags = nullptr;  // n * B
};

// Byte offset of the stop word in the control block.
inline constexpr std::size_t kControlStopOffset = 24;
inline constexpr std::size_t kControlBytes = 32;

template <class C, class E>
struct BlockWorkSpace {
  DeviceDeltaModel<C, E> model;
  uint64_t* bits_a = nullptr;  // B * W: the block's current assignment
  uint64_t* bits_b = nullptr;  // B * W: the block's best assignment
  E* deltas = nullptr;         // B * n; absent in plain-SA mode
  uint32_t* random = nullptr;  // B * T generator states
  BlockTabuArray tabu;         // absent in plain-SA mode
  uint32_t* counters = nullptr;  // B * n; absent in plain-SA mode
  uint64_t* flip_count = nullptr;
  DeviceToHostQueue results;
  HostToDeviceQueue targets;
  uint8_t* control = nullptr;
  bool plain_sa = false;
};

// The search kernel's argument record.
template <class C, class E>
struct SearchKernelArgs {
  DeviceVars vars;
  BlockWorkSpace<C, E> ws;
};

// The bifurcation engine's device arrays: per block positions, momenta and
// spins of every variable and the rounded assignment; the field h of every
// variable and the coupling sum S of the model.
struct IbaBuffers {
  float* x = nullptr;        // B * n
  float* y = nullptr;        // B * n
  int8_t* spins = nullptr;   // B * n
  uint64_t* bits = nullptr;  // B * W
  float* h = nullptr;        // n
  double* sum = nullptr;     // 1, freed once the coupling scale is known
};

// Engine modes: 1 tabu/descent only, 2 every target through the bifurcation
// dynamics, 3 both, alternating per target (see quarn_kernel.cu).
inline constexpr int32_t kEngineSolDelta = 1;
inline constexpr int32_t kEngineAllIba = 2;
inline constexpr int32_t kEngineHybrid = 3;

template <class C, class E>
struct EngineKernelArgs {
  DeviceVars vars;
  BlockWorkSpace<C, E> ws;
  int32_t mode;
  const float* h;
  float c0;
  float dt;
  int32_t steps;
  float* x;
  float* y;
  int8_t* spins;
  uint64_t* block_bits;
};

// Plain annealing from t0 down to t1; cold_fraction of the sweeps run at t1.
template <class C, class E>
struct SaKernelArgs {
  DeviceVars vars;
  BlockWorkSpace<C, E> ws;
  double t0;
  double t1;
  float cold_fraction;
};

template <class C, class E>
struct IbaFieldArgs {
  DeviceDeltaModel<C, E> model;
  float* h;
  double* sum;
};

}  // namespace zelk::quarn
