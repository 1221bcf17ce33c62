// The exhaustive GPU host: a persistent context per solver (on every device a
// copy of the energy model and the variable order, a stream, a block count
// and launch statistics) and the chunk loop that takes chunks from the
// search's shared counter a launch at a time, pushes the best known energy,
// launches the kernel, reads improvements back and picks the fastest kernel
// variant from block clock counts. All device work goes through a Backend.
#pragma once
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "exhaustive_cpu_impl_order.hpp"
#include "exhaustive_cpu_impl_search.hpp"
#include "thread_group.hpp"
#include "zelk_exhaustive_backend.hpp"

namespace zelk::exhaustive_cuda {

// Dynamic shared memory of the shared-memory variant: one energy per variable
// and thread of a block of `threads` (the kernel indexes the area by the
// launch's block size).
template <class E>
std::size_t shared_bytes_for(uint32_t n, uint32_t threads = kThreadsPerBlock) {
  return std::size_t(n) * threads * sizeof(E);
}
// Launches above this (static and dynamic together) need the kernel's
// shared-memory attribute raised.
inline constexpr std::size_t kDefaultSharedLimit = 48 * 1024;

// The kernel's static shared memory; a backend that cannot tell counts none.
template <class C, class E>
std::size_t static_shared_of(Backend<C, E>& be) {
  std::size_t bytes = 0;
  return be.static_shared(&bytes) == 0 ? bytes : 0;
}

// Device allocations made for one purpose, all released together.
template <class C, class E>
class DeviceAllocs {
 public:
  explicit DeviceAllocs(Backend<C, E>& be) : be_(&be) {}
  ~DeviceAllocs() { release_all(); }
  DeviceAllocs(const DeviceAllocs&) = delete;
  DeviceAllocs& operator=(const DeviceAllocs&) = delete;

  template <class T>
  T* alloc(std::size_t count, Stream s) {
    if (count == 0) return nullptr;
    void* p = nullptr;
    ZELK_EX_CHECK(*be_, be_->alloc(&p, count * sizeof(T), s));
    ptrs_.push_back(p);
    return static_cast<T*>(p);
  }
  template <class T>
  const T* upload(const T* src, std::size_t count, Stream s) {
    T* p = alloc<T>(count, s);
    if (p) ZELK_EX_CHECK(*be_, be_->to_device(p, src, count * sizeof(T), s));
    return p;
  }
  // Releases everything; the first failure is thrown after all were tried.
  void release_all() noexcept {
    for (void* p : ptrs_) be_->release(p);
    ptrs_.clear();
  }

 private:
  Backend<C, E>* be_;
  std::vector<void*> ptrs_;
};

// Uploads the model's tables on the stream; the host staging arrays must
// live until the stream is synchronised, which this function does.
template <class Model, class C, class E>
ExDeviceModel<C, E> upload_model(Backend<C, E>& be, const Model& dm, DeviceAllocs<C, E>& allocs, Stream s) {
  ExDeviceModel<C, E> d;
  const uint32_t n = dm.var_count_;
  d.var_count = n;
  d.slot_count = dm.slot_count_;
  d.energy_all_zero = dm.energy_all_zero_;
  d.energy_all_one = dm.energy_all_one_;
  d.linear = allocs.upload(dm.linear_.data(), n, s);
  d.quad_offset = allocs.upload(dm.quad_offset_.data(), std::size_t(n) + 1, s);
  const uint64_t q = dm.quad_offset_[n];
  d.quad_neighbor = allocs.upload(dm.quad_neighbor_.data(), q, s);
  d.quad_coeff = allocs.upload(dm.quad_coeff_.data(), q, s);
  const uint32_t hd = dm.hi_degree_count_;
  d.hi_degree_count = hd;
  // Host staging, kept until the final synchronisation.
  std::vector<const uint64_t*> offs(hd);
  std::vector<const uint16_t*> poss(hd), cnts(hd);
  std::vector<const uint32_t*> terms(hd);
  std::vector<uint64_t> lit_base(hd), term_base(hd);
  std::vector<uint32_t> lits;
  std::vector<C> coeffs;
  uint64_t term_total = 0;
  for (uint32_t k = 0; k < hd; ++k) {
    const uint32_t deg = k + 3;
    const uint64_t g = dm.term_counts_[deg - 1];
    const uint64_t* off = dm.hi_offset_by_degree_[k];
    const uint64_t v = off[2 * std::size_t(n)];
    offs[k] = allocs.upload(off, 2 * std::size_t(n) + 1, s);
    poss[k] = allocs.upload(dm.hi_position_by_degree_[k], v, s);
    terms[k] = allocs.upload(dm.hi_term_by_degree_[k], v, s);
    cnts[k] = allocs.upload(dm.hi_negated_count_by_degree_[k], g, s);
    lit_base[k] = lits.size();
    term_base[k] = coeffs.size();
    lits.insert(lits.end(), dm.term_vars_[deg - 1], dm.term_vars_[deg - 1] + g * deg);
    coeffs.insert(coeffs.end(), dm.term_coeffs_[deg - 1], dm.term_coeffs_[deg - 1] + g);
    term_total += g;
  }
  if (term_total > 0xFFFFFFFFull) throw std::length_error("ExhaustiveSolver: too many terms of degree 3 or more for the GPU");
  if (hd > 0) {
    d.hi_offset_by_degree = allocs.upload(offs.data(), hd, s);
    d.hi_position_by_degree = allocs.upload(poss.data(), hd, s);
    d.hi_term_by_degree = allocs.upload(terms.data(), hd, s);
    d.hi_negated_count_by_degree = allocs.upload(cnts.data(), hd, s);
    d.hi_term_total = uint32_t(term_total);
    d.hi_literals = allocs.upload(lits.data(), lits.size(), s);
    d.hi_coeffs = allocs.upload(coeffs.data(), coeffs.size(), s);
    d.hi_literal_base = allocs.upload(lit_base.data(), hd, s);
    d.hi_term_base = allocs.upload(term_base.data(), hd, s);
  }
  ZELK_EX_CHECK(be, be.stream_sync(s));
  return d;
}

// One device of a context.
template <class C, class E>
struct ExhaustiveGpuCtx {
  explicit ExhaustiveGpuCtx(Backend<C, E>& be) : allocs(be) {}
  int device = 0;
  DeviceAllocs<C, E> allocs;  // model, order and clock buffer
  ExDeviceModel<C, E> dm;
  const uint32_t* order = nullptr;
  Stream stream = nullptr;
  uint32_t blocks = 0;
  uint64_t* clocks = nullptr;
  bool shared_ok = false;  // the shared-memory variant fits the device
  // Launch statistics per variant 0, 1, 2: block clocks and measured blocks.
  uint64_t clock_sum[3] = {0, 0, 0};
  uint64_t clock_count[3] = {0, 0, 0};
};

// The per-search work space of one device: where the kernel leaves its
// results.
template <class C, class E>
struct ExBlockWorkSpace {
  explicit ExBlockWorkSpace(Backend<C, E>& be) : allocs(be) {}
  DeviceAllocs<C, E> allocs;
  ExResults<E> results{};

  void create(Backend<C, E>& be, uint32_t blocks, uint32_t words, Stream s) {
    results.global_best = allocs.template alloc<E>(1, s);
    results.block_best = allocs.template alloc<E>(blocks, s);
    results.best_bits = allocs.template alloc<uint64_t>(std::size_t(blocks) * std::max(words, 1u), s);
    results.lock = allocs.template alloc<uint32_t>(1, s);
    results.winner = allocs.template alloc<uint32_t>(1, s);
    const E largest = std::numeric_limits<E>::max();
    ZELK_EX_CHECK(be, be.to_device(results.global_best, &largest, sizeof(E), s));
    const std::vector<E> none(blocks, largest);
    ZELK_EX_CHECK(be, be.to_device(results.block_best, none.data(), blocks * sizeof(E), s));
    ZELK_EX_CHECK(be, be.fill_zero(results.best_bits, std::size_t(blocks) * std::max(words, 1u) * 8, s));
    ZELK_EX_CHECK(be, be.fill_zero(results.lock, sizeof(uint32_t), s));
    ZELK_EX_CHECK(be, be.fill_zero(results.winner, sizeof(uint32_t), s));
    ZELK_EX_CHECK(be, be.stream_sync(s));
  }
};

// The number f of prefix bits for a model on the present devices: enough
// chunks for four per resident block, at most n - 10 and 20; 8 without a
// device.
template <class C, class E>
uint32_t parallel_param(Backend<C, E>& be, uint32_t n) {
  int count = 0;
  if (be.device_count(&count) != 0 || count <= 0) return 8;
  const std::size_t shared = shared_bytes_for<E>(n, be.block_threads());
  uint64_t capacity = 0;
  for (int i = 0; i < count; ++i) {
    DeviceInfo info;
    if (be.set_device(i) != 0 || be.device_info(i, &info) != 0) continue;
    int occ = 0;
    const std::size_t total = shared + static_shared_of(be);
    if (total > info.max_shared_per_block || be.occupancy(&occ, shared) != 0 || occ <= 0) occ = 1;
    capacity += uint64_t(info.multiprocessors) * uint64_t(occ);
  }
  const uint64_t want = 4 * capacity;
  if (want <= 1 || n == 10) return 0;
  uint32_t f = 1;
  for (; (uint64_t{1} << f) < want; ++f) {
    if ((n > 10 && f == n - 10) || f == 20) break;
  }
  return f;
}

template <class C, class E>
struct ExcudaContext {
  Backend<C, E>* be = nullptr;
  uint32_t n = 0;
  uint32_t words = 0;
  uint32_t slot_count = 0;
  uint32_t device_count = 0;
  uint32_t threads = kThreadsPerBlock;
  uint32_t f = 0;
  std::size_t shared_bytes = 0;
  std::vector<std::unique_ptr<ExhaustiveGpuCtx<C, E>>> devices;
  std::vector<uint32_t> order;

  ~ExcudaContext() {
    for (auto& d : devices) {
      be->set_device(d->device);
      d->allocs.release_all();
      if (d->stream) be->stream_destroy(d->stream);
    }
  }
};

// A new context, or null without a device. Device failures are thrown after
// everything made so far was released.
template <class Model, class C = typename Model::coeff_type, class E = typename Model::energy_type>
std::unique_ptr<ExcudaContext<C, E>> ctx_create(Backend<C, E>& be, const Model& dm,
                                                const std::vector<uint32_t>* order = nullptr,
                                                bool use_shared = true) {
  int count = 0;
  if (be.device_count(&count) != 0 || count <= 0) return nullptr;
  auto ctx = std::make_unique<ExcudaContext<C, E>>();
  ctx->be = &be;
  ctx->n = dm.var_count_;
  ctx->words = (ctx->n + 63) / 64;
  ctx->slot_count = dm.slot_count_;
  ctx->device_count = uint32_t(count);
  ctx->order = order && order->size() == ctx->n ? *order : exhaustive::variable_order(dm);
  uint32_t f = parallel_param(be, ctx->n);
  if (f >= ctx->n) f = ctx->n - 1;
  if (f < 8) f = 8;
  ctx->f = f;
  ctx->threads = be.block_threads();
  ctx->shared_bytes = use_shared ? shared_bytes_for<E>(ctx->n, ctx->threads) : 0;
  const uint64_t chunks = uint64_t{1} << f;
  for (int i = 0; i < count; ++i) {
    ctx->devices.push_back(std::make_unique<ExhaustiveGpuCtx<C, E>>(be));
    auto& d = *ctx->devices.back();
    d.device = i;
    ZELK_EX_CHECK(be, be.set_device(i));
    DeviceInfo info;
    ZELK_EX_CHECK(be, be.device_info(i, &info));
    // The device's limit holds the kernel's static shared memory too.
    const std::size_t total = ctx->shared_bytes + static_shared_of(be);
    d.shared_ok = ctx->shared_bytes > 0 && total <= info.max_shared_per_block;
    if (d.shared_ok && total > kDefaultSharedLimit) ZELK_EX_CHECK(be, be.allow_shared(ctx->shared_bytes));
    int occ = 0;
    ZELK_EX_CHECK(be, be.occupancy(&occ, d.shared_ok ? ctx->shared_bytes : 0));
    if (occ <= 0) occ = 1;
    d.blocks = uint32_t(std::min<uint64_t>(uint64_t(info.multiprocessors) * uint64_t(occ), chunks));
    if (d.blocks == 0) d.blocks = 1;
    ZELK_EX_CHECK(be, be.stream_create(&d.stream));
    d.dm = upload_model(be, dm, d.allocs, d.stream);
    d.order = d.allocs.upload(ctx->order.data(), ctx->n, d.stream);
    d.clocks = d.allocs.template alloc<uint64_t>(d.blocks, d.stream);
    ZELK_EX_CHECK(be, be.stream_sync(d.stream));
  }
  return ctx;
}

// The variant of the next launch: calibration (variant 3, or the shared-free
// variants one by one when the shared-memory variant does not fit) until every
// usable variant was measured, then the lowest average clocks per block.
template <class C, class E>
uint32_t choose_variant(const ExhaustiveGpuCtx<C, E>& d) {
  const bool usable[3] = {true, d.shared_ok, true};
  bool any = false;
  for (int k = 0; k < 3; ++k) any = any || (usable[k] && d.clock_count[k] > 0);
  if (!any && d.shared_ok) return 3;
  for (int k = 0; k < 3; ++k) {
    if (usable[k] && d.clock_count[k] == 0 && !d.shared_ok) return uint32_t(k);
  }
  uint32_t best = 0;
  double best_avg = DBL_MAX;
  for (uint32_t k = 0; k < 3; ++k) {
    if (!usable[k]) continue;
    const double avg = d.clock_count[k] ? double(d.clock_sum[k]) / double(d.clock_count[k]) : DBL_MAX;
    if (avg < best_avg) {
      best_avg = avg;
      best = k;
    }
  }
  return best;
}

// The chunk loop on every device of the context (one host thread per device,
// the calling one when there is one device). Device failures, a thread that
// cannot be started and a non-zero byte behind `stop` (polled between
// launches) end the hand-out of chunks; failures are thrown after every
// device thread has ended and its work space was released.
template <class C, class E>
void ctx_run(ExcudaContext<C, E>& ctx, uint32_t chunks, uint32_t f, std::atomic<uint32_t>& counter,
             exhaustive::SharedBest<E>& best, const typename exhaustive::GpuRunner<E>::Found& found,
             const std::optional<E>& target, const uint8_t* stop = nullptr) {
  Backend<C, E>& be = *ctx.be;
  // The kernel keeps an assignment in one word.
  if (ctx.n > exhaustive::kMaxVars) throw std::length_error("ExhaustiveSolver: too many variables for the GPU walk");
  std::mutex run_m;
  E local_best = best.load();
  std::vector<uint64_t> local_bits(std::max(ctx.words, 1u), 0);
  const uint32_t suffix_bits = ctx.n - f;
  const uint32_t no_winner = ~0u;
  auto stopped = [stop] { return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; };

  auto device_loop = [&](ExhaustiveGpuCtx<C, E>& d) {
    ZELK_EX_CHECK(be, be.set_device(d.device));
    ExBlockWorkSpace<C, E> ws(be);
    ws.create(be, d.blocks, ctx.words, d.stream);
    std::vector<uint64_t> clocks(d.blocks);
    for (;;) {
      if (stopped()) {
        counter.store(chunks);
        break;
      }
      const uint32_t first = counter.fetch_add(d.blocks);
      if (first >= chunks) break;
      const uint32_t m = std::min(d.blocks, chunks - first);
      {
        std::lock_guard<std::mutex> lock(run_m);
        const E shared = best.load();
        if (shared < local_best) local_best = shared;
        ZELK_EX_CHECK(be, be.to_device(ws.results.global_best, &local_best, sizeof(E), d.stream));
      }
      ZELK_EX_CHECK(be, be.to_device(ws.results.winner, &no_winner, sizeof no_winner, d.stream));
      const uint32_t variant = choose_variant(d);
      const std::size_t shared = (variant == 1 || variant == 3) ? ctx.shared_bytes : 0;
      KernelArgs<C, E> args;
      args.n = ctx.n;
      args.words = ctx.words;
      args.dm = d.dm;
      args.results = ws.results;
      args.order = d.order;
      args.suffix_bits = suffix_bits;
      args.first_chunk = first;
      args.variant = variant;
      args.clocks = d.clocks;
      ZELK_EX_CHECK(be, be.launch(args, m, ctx.threads, shared, d.stream));
      ZELK_EX_CHECK(be, be.stream_sync(d.stream));
      ZELK_EX_CHECK(be, be.to_host(clocks.data(), d.clocks, m * sizeof(uint64_t), d.stream));
      E global{};
      uint32_t winner = no_winner;
      ZELK_EX_CHECK(be, be.to_host(&global, ws.results.global_best, sizeof(E), d.stream));
      ZELK_EX_CHECK(be, be.to_host(&winner, ws.results.winner, sizeof winner, d.stream));
      ZELK_EX_CHECK(be, be.stream_sync(d.stream));
      for (uint32_t i = 0; i < m; ++i) {
        const uint32_t k = variant == 3 ? i % 3 : variant;
        d.clock_sum[k] += clocks[i];
        d.clock_count[k] += 1;
      }
      std::lock_guard<std::mutex> lock(run_m);
      // Only the block that lowered the global best last holds its
      // assignment: the energy and the bits always belong together.
      if (global < local_best && winner < m) {
        ZELK_EX_CHECK(be, be.to_host(local_bits.data(), ws.results.best_bits + uint64_t(winner) * local_bits.size(),
                                     local_bits.size() * 8, d.stream));
        ZELK_EX_CHECK(be, be.stream_sync(d.stream));
        local_best = global;
        if (found) found(local_best, local_bits[0]);
        best.store(local_best);
      }
      if (target && !(local_best > *target)) {
        counter.store(chunks);
        break;
      }
    }
  };

  // Ends the hand-out for every device and CPU worker.
  gpu_exec::ThreadGroup group([&counter, chunks] { counter.store(chunks); });
  if (ctx.devices.size() == 1) {
    try {
      device_loop(*ctx.devices[0]);
    } catch (...) {
      counter.store(chunks);
      throw;
    }
  } else {
    for (auto& d : ctx.devices) group.start([&, dp = d.get()] { device_loop(*dp); });
    group.join();
  }
}

// The search's view of a context, which it owns.
template <class C, class E>
class ContextRunner final : public exhaustive::GpuRunner<E> {
 public:
  explicit ContextRunner(std::unique_ptr<ExcudaContext<C, E>> ctx) : ctx_(std::move(ctx)) {}
  uint32_t prefix_bits() override { return ctx_->f; }
  void run(uint32_t chunks, uint32_t f, std::atomic<uint32_t>& counter, exhaustive::SharedBest<E>& best,
           const typename exhaustive::GpuRunner<E>::Found& found, const std::optional<E>& target,
           const uint8_t* stop) override {
    ctx_run(*ctx_, chunks, f, counter, best, found, target, stop);
  }
  ExcudaContext<C, E>& context() { return *ctx_; }

 private:
  std::unique_ptr<ExcudaContext<C, E>> ctx_;
};

}  // namespace zelk::exhaustive_cuda
