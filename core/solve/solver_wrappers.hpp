// Solver wrappers: one model bound to one solver object inside a plug-in.
// Each wrapper begins with the model's shared pointer (its handle doubles as a
// model handle), keeps the model alive while the plug-in's solver object,
// which points into the model's flat arrays, exists, and destroys that object
// before it releases the model.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model.hpp"
#include "plugin_loader.hpp"
#include "solver_result.hpp"
#include "zelk/plugin_abi.h"

namespace zelk {

// Bytes of one coefficient and of the constant that a heuristic plug-in of a
// fixed-width type code reads; nothing for any other code.
struct FixedWidths {
  unsigned coeff_bytes;
  unsigned constant_bytes;
};
std::optional<FixedWidths> fixed_widths_of(const std::string& type_code);

// A model's constant and coefficients written as little-endian
// two's-complement integers of the given widths, with pointer tables.
struct FixedWidthArrays {
  std::vector<std::vector<unsigned char>> coeff_buffers;
  std::vector<const void*> coeff_ptrs;
  std::vector<unsigned char> constant_buffer;
  FixedWidthArrays(const ModelImpl& m, FixedWidths widths);
};

struct MolvyWrapper {
  ModelHandle model;
  std::string type_code;
  FlatModel flat;
  std::optional<FixedWidthArrays> converted;  // only for other widths than the build's
  const MolvyTable* table;
  void* handle = nullptr;
  uint8_t terminate = 0;  // the plug-in's external stop; atomic byte accesses only

  explicit MolvyWrapper(ModelHandle m);
  ~MolvyWrapper();
  MolvyWrapper(const MolvyWrapper&) = delete;
  MolvyWrapper& operator=(const MolvyWrapper&) = delete;
  SolverResult* search(const ParamPair* pairs, const uint64_t* hint);
  void request_stop() noexcept;
};

struct ExhaustiveSolverWrapper {
  ModelHandle model;
  FlatModel flat;
  const ExhaustiveTable* table;
  void* handle = nullptr;
  uint8_t terminate = 0;  // the plug-in's external stop; atomic byte accesses only

  explicit ExhaustiveSolverWrapper(ModelHandle m);
  ~ExhaustiveSolverWrapper();
  ExhaustiveSolverWrapper(const ExhaustiveSolverWrapper&) = delete;
  ExhaustiveSolverWrapper& operator=(const ExhaustiveSolverWrapper&) = delete;
  SolverResult* search(const ParamPair* pairs);
  void request_stop() noexcept;
};

// Which entry group of the bulk-search plug-in and how many devices a
// request selects. Arbitrary precision: the GPU group only for gpu >= 1.
// Fixed widths: the GPU group whenever the plug-in has it (0 devices for gpu 0
// or without a device, all devices 0xFFFFFFFF for a negative gpu with one),
// the CPU group only when it has none. gpu >= 1 without a usable device ends
// the process.
struct QuarnDeviceChoice {
  bool gpu;
  uint32_t devices;
};
QuarnDeviceChoice choose_quarn_devices(int gpu_request, bool device_present, bool gpu_group_bound);
// Why creating a bulk-search wrapper for this request would end the process
// (the plug-in does not load, no usable device for gpu >= 1, a GPU group
// without its entries), or nothing; binds the plug-in when it can.
std::optional<std::string> quarn_wrapper_problem(int gpu_request);

struct QuarnSolverWrapper {
  ModelHandle model;
  void* handle = nullptr;
  bool gpu = false;
  SolCallback callback = nullptr;
  void* user_data = nullptr;
  uint8_t terminate = 0;  // the plug-in's external stop; atomic byte accesses only
  FlatModel flat;
  const QuarnTable* table;

  QuarnSolverWrapper(ModelHandle m, int gpu_request);
  ~QuarnSolverWrapper();
  QuarnSolverWrapper(const QuarnSolverWrapper&) = delete;
  QuarnSolverWrapper& operator=(const QuarnSolverWrapper&) = delete;
  const QuarnGroup& group() const noexcept { return gpu ? table->gpu : table->cpu; }
  SolverResult* search(const ParamPair* pairs, const uint64_t* hint);
  void hint(const uint64_t* bits, std::size_t word_count);
  void request_stop() noexcept;
};

// Runs `body` once per process for the given flag, under the loader's mutex.
template <class Body>
void once_per_process(bool& done, Body body) {
  std::lock_guard<std::mutex> lock(plugin_mutex());
  if (done) return;
  body();
  done = true;
}

}  // namespace zelk
