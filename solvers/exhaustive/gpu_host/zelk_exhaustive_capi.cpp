// The exported zelk_excuda_ functions of the fixed-width builds: the GPU host
// over the CUDA runtime.
#include "zelk_exhaustive_capi.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include "exhaustive_cpu_impl_text.hpp"
#include "exhaustive_cpu_impl_export.hpp"

namespace zelk::exhaustive_cuda {

using Context = ExcudaContext<coeff_t, energy_t>;
using Model = BasicDeltaModel<coeff_t, energy_t>;

std::unique_ptr<exhaustive::GpuRunner<energy_t>> make_gpu_runner(const Model& model) {
  // No order is passed, so `ctx_create` works one out with `variable_order`, and the shared-memory
  // variant stays open to each device that has room for it.
  auto ctx = ctx_create(cuda_backend<coeff_t, energy_t>(), model);
  if (!ctx) return nullptr;
  return std::make_unique<ContextRunner<coeff_t, energy_t>>(std::move(ctx));
}

namespace {

using FoundFn = void (*)(energy_t energy, const uint64_t* bits, uint32_t words, void* cb_ctx);

// `run_with_cells` reinterprets the caller's plain word as an atomic. A larger type would touch
// memory beyond that word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the caller's counter word is used as an atomic");

// The chunk loop for callers that hand in a plain counter and best cell.
void run_with_cells(Context& ctx, uint32_t chunks, uint32_t f, uint32_t* counter, energy_t* best, FoundFn cb,
                    void* cb_ctx, energy_t target) {
  // The caller's value is the bar to beat: `ctx_run` reports only strictly lower energies, so
  // starting from 5 a found 5 is not passed on and a 4 is.
  exhaustive::SharedBest<energy_t> shared(*best);
  const typename exhaustive::GpuRunner<energy_t>::Found found = [&](const energy_t& e, uint64_t bits) {
    // The array lives on the stack for this one call, so a callback that wants the bits later must
    // copy them.
    const uint64_t words[1] = {bits};
    // `ctx_run` calls this with its run mutex held, so callbacks of one run never overlap, but a
    // slow one holds up the other devices.
    if (cb) cb(e, words, ctx.words, cb_ctx);
  };
  std::optional<energy_t> tgt;
  // The lowest `energy_t` stands for no target. With any other value, say -10, the run ends once
  // the best is -10 or lower.
  if (target != std::numeric_limits<energy_t>::min()) tgt = target;
  // Each launch adds the device's full block count to the counter, which may therefore end above
  // `chunks`: with 256 chunks and 100 blocks one device takes 100, 100 and 56, and a last fetch
  // leaves 400.
  ctx_run(ctx, chunks, f, *reinterpret_cast<std::atomic<uint32_t>*>(counter), shared, found, tgt);
  *best = shared.load();
}

}  // namespace

}  // namespace zelk::exhaustive_cuda

using zelk::coeff_t;
using zelk::energy_t;
using zelk::exhaustive_cuda::Context;

ZELK_EXHAUSTIVE_API int zelk_excuda_available() {
  int count = 0;
  return zelk::exhaustive_cuda::cuda_backend<coeff_t, energy_t>().device_count(&count) == 0 && count > 0 ? 1 : 0;
}

ZELK_EXHAUSTIVE_API uint32_t zelk_excuda_parallel_param(uint32_t n, uint32_t slot_count) {
  (void)slot_count;
  // For example, 10 multiprocessors with 4 resident blocks each want 160 chunks, which gives 8
  // bits (256 chunks) when `n` is 30.
  return zelk::exhaustive_cuda::parallel_param(zelk::exhaustive_cuda::cuda_backend<coeff_t, energy_t>(), n);
}

ZELK_EXHAUSTIVE_API void* zelk_excuda_ctx_create(uint32_t n, uint32_t slot_count, const energy_t* constant,
                                      const uint64_t* term_counts, const uint32_t* const* literals,
                                      const coeff_t* const* coefficients, const uint32_t* order,
                                      uint32_t order_count) {
  // The model is needed only during this call, because `ctx_create` synchronises each stream after
  // its uploads.
  const zelk::exhaustive_cuda::Model model(n, slot_count, constant, term_counts, literals, coefficients);
  std::vector<uint32_t> given;
  // An order of the wrong length is ignored and leaves `given` empty, which selects the computed
  // order.
  if (order && order_count == n) given.assign(order, order + n);
  return zelk::exhaustive_cuda::ctx_create(zelk::exhaustive_cuda::cuda_backend<coeff_t, energy_t>(), model,
                                           given.empty() ? nullptr : &given)
      .release();
}

ZELK_EXHAUSTIVE_API void zelk_excuda_ctx_destroy(void* ctx) { delete static_cast<Context*>(ctx); }

ZELK_EXHAUSTIVE_API void zelk_excuda_ctx_run(void* ctx, uint32_t chunks, uint32_t f, uint32_t* counter, energy_t* best,
                                  zelk::exhaustive_cuda::FoundFn cb, void* cb_ctx, uint32_t verbose,
                                  energy_t target) {
  (void)verbose;
  // Launch statistics stay in the context, so a later run starts with the variants already
  // measured. Runs on one context must not overlap, as they would share its streams and clock
  // buffers.
  zelk::exhaustive_cuda::run_with_cells(*static_cast<Context*>(ctx), chunks, f, counter, best, cb, cb_ctx, target);
}

// The chunk loop without a persistent context: everything is made for the
// call (no dynamic shared memory) and released at its end.
ZELK_EXHAUSTIVE_API void zelk_excuda_worker_run_dm(uint32_t n, uint32_t slot_count, const energy_t* constant,
                                        const uint64_t* term_counts, const uint32_t* const* literals,
                                        const coeff_t* const* coefficients, uint32_t chunks, uint32_t f,
                                        uint32_t* counter, energy_t* best, zelk::exhaustive_cuda::FoundFn cb,
                                        void* cb_ctx, uint32_t verbose, energy_t target, const uint32_t* order,
                                        uint32_t order_count) {
  auto& be = zelk::exhaustive_cuda::cuda_backend<coeff_t, energy_t>();
  const zelk::exhaustive_cuda::Model model(n, slot_count, constant, term_counts, literals, coefficients);
  std::vector<uint32_t> given;
  if (order && order_count == n) given.assign(order, order + n);
  // With `false` no device may use variants 1 and 3, so the first two launches on each measure
  // variants 0 and 2.
  auto ctx = zelk::exhaustive_cuda::ctx_create(be, model, given.empty() ? nullptr : &given, false);
  // Without a device the counter and the best cell stay untouched, so no chunk is lost to other
  // workers.
  if (!ctx) return;
  if (verbose) {
    for (auto& d : ctx->devices) {
      zelk::exhaustive_cuda::DeviceInfo info;
      be.device_info(d->device, &info);
      std::printf("GPU %d: %s sm=%d chunk=%u\n", d->device, info.name.c_str(), info.multiprocessors, d->blocks);
    }
  }
  zelk::exhaustive_cuda::run_with_cells(*ctx, chunks, f, counter, best, cb, cb_ctx, target);
  if (verbose) {
    std::printf("GPU worker finished. best_energy=%s\n", zelk::exhaustive::energy_text(*best).c_str());
    std::fflush(stdout);
  }
}

ZELK_EXHAUSTIVE_API void zelk_excuda_worker_run_new() {}
