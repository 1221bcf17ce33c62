// Stand-in for the bulk-search plug-in: the search shared by its CPU entries
// and, in the build that has them, its GPU entries.
#pragma once
#include <mutex>

#include "standin_common.hpp"

namespace quarn_standin {

struct Solver {
  Solver(standin::Model m, bool on_gpu) : model(std::move(m)), gpu(on_gpu) {}
  standin::Model model;
  bool gpu;
  std::mutex hint_mutex;
  std::vector<uint64_t> hint;
  bool hint_pending = false;
  const uint8_t* stop = nullptr;
};

struct List {
  std::mutex mutex;
  std::vector<standin::Sol> entries;
};

// The one process-wide progress callback slot.
extern zelk::QuarnCallback g_callback;

void install_hint(Solver* s, const uint64_t* bits);
// Start event on the calling thread (and a timer event without bits on the
// GPU road), then a descent on a worker thread that reports each new best.
void* search(Solver* s, zelk::QuarnSolOut* out, uint32_t n, const zelk::ParamPair* params, const uint64_t* hint);
void list_get(void* list, size_t i, zelk::QuarnSolOut* out, uint32_t n);

}  // namespace quarn_standin
