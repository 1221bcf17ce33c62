// The exhaustive solver wrapper.
#include <atomic>

#include "search_records.hpp"
#include "solver_wrappers.hpp"

namespace zelk {

namespace {

// Solvers made by the core have no context, so the plug-in never calls this.
void exhaustive_quiet_callback(const void*, const void*, const uint64_t*, double) {}

bool g_exhaustive_registered = false;

}  // namespace

ExhaustiveSolverWrapper::ExhaustiveSolverWrapper(ModelHandle m)
    : model(std::move(m)), flat(model->flat()), table(&load_exhaustive_plugin()) {
  once_per_process(g_exhaustive_registered, [&] { table->register_callback(&exhaustive_quiet_callback); });
  // -1: the plug-in may use a GPU.
  handle = table->create(nullptr, flat.var_count, flat.degree_slots, flat.constant, flat.term_counts, flat.literals,
                         reinterpret_cast<const void* const*>(flat.coeffs), -1);
  if (table->set_external_stop) table->set_external_stop(handle, &terminate);
}

ExhaustiveSolverWrapper::~ExhaustiveSolverWrapper() {
  if (handle) table->destroy(handle);
}

SolverResult* ExhaustiveSolverWrapper::search(const ParamPair* pairs) {
  std::atomic_ref<uint8_t>(terminate).store(0);
  ParamCopy params(pairs);
  params.scale_target(model->scale);
  return search_with_refs(*table, handle, *model,
                          [&](SolOutRefs* out) { return table->search(handle, out, params.data()); });
}

void ExhaustiveSolverWrapper::request_stop() noexcept { std::atomic_ref<uint8_t>(terminate).store(1); }

}  // namespace zelk
