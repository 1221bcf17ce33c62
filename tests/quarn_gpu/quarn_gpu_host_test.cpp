// The GPU engine's host side and the kernels' per-block logic on the CPU:
// the device copy of the model, the work space, both queues and a whole
// round of targets and results over a fake device, all checked against
// DeltaModel energies.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "fake_gpu_backend.hpp"
#include "quarn_device_model.hpp"
#include "quarn_device_queues.hpp"
#include "quarn_kernel_logic.hpp"
#include "quarn_gpu_test_util.hpp"
#include "random_model.hpp"

namespace quarn_gpu_test {
namespace {

using C = int64_t;
using E = int64_t;
using Flat = zelk_test::FlatModel<C, E>;
using Model = zelk::BasicDeltaModel<C, E>;
using DevModel = zelk::DeviceDeltaModel<C, E>;

using Built = BuiltModel<C, E>;

// Degrees 1, 2, 3 and 5 (none of degree 4), negated literals included.
Flat degrees_3_and_5() {
  // Higher-degree terms are two of degree 3 and one of degree 5. The upload test below derives its
  // expected table bases from these counts, so adding or removing a term here changes those
  // numbers too.
  Flat f;
  f.n = 9;
  f.constant = 4;
  f.add_term({0}, -3);
  f.add_term({1, 2}, 5);
  // The top bit of a literal marks it as negated and the low bits hold the variable, so this term
  // contains variables 0 and 4 and the negation of variable 3.
  f.add_term({0, 3 | 0x80000000u, 4}, -7);
  f.add_term({2, 5, 6}, 2);
  f.add_term({1, 4, 6, 7 | 0x80000000u, 8}, -11);
  f.seal();
  return f;
}

// The fake's device memory is ordinary heap memory, so the test reads the uploaded arrays directly
// through the device pointers. Each case covers another shape of table: no quadratic part, no
// higher degrees, an empty degree in the middle, and dense random models.
TEST(DeviceModel, UploadMirrorsTheModelAndItsDeltas) {
  struct Case {
    const char* name;
    Flat flat;
  };
  std::vector<Case> cases;
  cases.push_back({"quadratic", zelk_test::random_model<C, E>(40, 2, 150, true, 3)});
  cases.push_back({"linear only", linear_only<C, E>()});
  cases.push_back({"degrees 3 and 5", degrees_3_and_5()});
  cases.push_back({"random quartic", zelk_test::random_model<C, E>(30, 4, 120, true, 8)});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(std::move(c.flat));
    const Model& m = *b.dm;
    FakeGpuBackend be;
    DevModel d = zelk::device_model_create(m, be, nullptr);
    EXPECT_EQ(d.var_count, m.var_count_);
    EXPECT_EQ(d.energy_all_zero, m.energy_all_zero_);
    EXPECT_EQ(d.energy_all_one, m.energy_all_one_);
    ASSERT_NE(d.quad_offset, nullptr);
    // The entry after the last variable's offset is the total number of neighbour entries. When it
    // is 0 the neighbour array must be null, while the offset table itself must still exist.
    const uint64_t quad = m.quad_offset_[m.var_count_];
    EXPECT_EQ(d.quad_offset[m.var_count_], quad);
    EXPECT_EQ(d.quad_neighbor == nullptr, quad == 0);
    EXPECT_EQ(d.hi_degree_count, m.hi_degree_count_);
    if (m.hi_degree_count_ == 0) {
      EXPECT_EQ(d.hi_offset_by_degree, nullptr);
      EXPECT_EQ(d.hi_literals, nullptr);
      EXPECT_EQ(d.hi_term_total, 0u);
    }
    // The per-degree tables are indexed by degree - 3, so the count is 3 (degrees 3, 4 and 5)
    // although degree 4 has no terms. Its offset table still exists and ends at 0. The bases are
    // running sums: two cubic terms hold 2 * 3 = 6 literals, giving literal bases 0, 6, 6 and term
    // bases 0, 2, 2; the quintic term brings the total to 3.
    if (std::string(c.name) == "degrees 3 and 5") {
      ASSERT_EQ(d.hi_degree_count, 3u);
      EXPECT_EQ(d.hi_position_by_degree[1], nullptr);  // degree 4 is empty
      EXPECT_EQ(d.hi_term_by_degree[1], nullptr);
      EXPECT_EQ(d.hi_negated_count_by_degree[1], nullptr);
      EXPECT_EQ(d.hi_offset_by_degree[1][2 * 9], 0u);
      EXPECT_EQ(std::vector<uint64_t>(d.hi_literal_base, d.hi_literal_base + 3), (std::vector<uint64_t>{0, 6, 6}));
      EXPECT_EQ(std::vector<uint64_t>(d.hi_term_base, d.hi_term_base + 3), (std::vector<uint64_t>{0, 2, 2}));
      EXPECT_EQ(d.hi_term_total, 3u);
    }
    // The device copy gives the host model's flip deltas everywhere.
    std::mt19937 rng(11);
    // Comparing flip deltas exercises the offsets, neighbours and literal tables together, which
    // the size checks above do not. The assignments come from a fixed seed, so a failure can be
    // repeated.
    for (int round = 0; round < 20; ++round) {
      const auto bits = zelk_test::random_bits(m.var_count_, rng);
      for (uint32_t v = 0; v < m.var_count_; ++v) {
        ASSERT_EQ(zelk::quarn::kernel::flip_delta(d, bits.data(), v), zelk::flip_delta_at(m, bits.data(), v));
      }
    }
    // Destroying must both give back each allocation and clear the pointers in the struct, so that
    // a stale device pointer is not left behind in it.
    zelk::device_model_destroy(be, d);
    EXPECT_TRUE(be.live.empty());
    EXPECT_EQ(d.linear, nullptr);
  }
}

TEST(DeviceModel, AFailedDeviceCallReleasesWhatWasMadeAndKeepsTheCudaText) {
  Built b(degrees_3_and_5());
  struct Fault {
    const char* op;
    int after;  // calls of that operation that succeed first
  };
  // The faults hit creation at its first allocation, part way through the allocations, at the
  // first and a later upload, and at the final wait for the stream. In each case the arrays made
  // up to then have to be released by the failing call, because the caller never receives a model
  // to destroy.
  for (const Fault& f : {Fault{"alloc", 0}, Fault{"alloc", 3}, Fault{"alloc", 9}, Fault{"to_device", 0},
                         Fault{"to_device", 9}, Fault{"stream_sync", 0}}) {
    {
      const char* op = f.op;
      const int after = f.after;
      FakeGpuBackend be;
      int calls = 0;
      // The name is compared first, so the counter advances only for the operation under test.
      // With "alloc" and 3, calls 0, 1 and 2 succeed and the fourth returns status 2, as do later
      // ones.
      be.fail = [&](const std::string& o) { return o == op && calls++ >= after ? 2 : 0; };
      try {
        zelk::device_model_create(*b.dm, be, nullptr);
        ADD_FAILURE() << op << " failure not reported";
      } catch (const GpuError& e) {
        // rfind with position 0 can match only at the start, so this checks the prefix and lets
        // further context follow it. The tail "fake error 2" is the backend's text for the
        // injected status.
        EXPECT_EQ(std::string(e.what()).rfind("CUDA Error: fake error 2", 0), 0u) << e.what();
      }
      EXPECT_TRUE(be.live.empty()) << op << " after " << after;
    }
  }
}

TEST(DeviceModel, RefusesMoreHigherDegreeTermsThanItsThirtyTwoBitTables) {
  Built b(degrees_3_and_5());
  // Term counts as a model of that size would have them (the tables are
  // never read: the check comes first).
  const uint64_t huge[] = {1, 1, uint64_t(1) << 31, 0, uint64_t(1) << 31};
  // Counts are indexed by degree - 1, so degrees 3 and 5 claim 2^31 terms each. Either count alone
  // fits in 32 bits, but their sum is 2^32, one more than the largest 32-bit value; a check made
  // per degree would miss it.
  b.dm->term_counts_ = huge;
  FakeGpuBackend be;
  EXPECT_THROW(zelk::device_model_create(*b.dm, be, nullptr), std::length_error);
  // No allocation may have been attempted successfully before the refusal, which shows that the
  // size check precedes the upload.
  EXPECT_EQ(be.allocations, 0u);
}

// A block over one model: work-space arrays of one block on the host.
struct HostBlock {
  std::vector<uint64_t> bits, best;
  std::vector<E> deltas;
  std::vector<int32_t> tabu_list;
  uint32_t head = 0;
  std::vector<uint8_t> flags;
  // Holds raw pointers into the vectors above and to head. The vectors must not be resized, and a
  // HostBlock must not be copied or moved while its state is in use, or the pointers would refer
  // to the wrong object.
  zelk::quarn::kernel::BlockState<C, E> s;
  // Assignments are packed 64 variables to a word, rounded up: 70 variables give (70 + 63) / 64 =
  // 2 words. Tabu entries start at -1 because 0 is a real variable index.
  HostBlock(uint32_t n, uint32_t tenure)
      : bits((n + 63) / 64), best((n + 63) / 64), deltas(n), tabu_list(tenure, -1), flags(n) {
    s.bits = bits.data();
    s.best = best.data();
    s.deltas = deltas.data();
    s.tabu_list = tabu_list.data();
    s.tabu_head = &head;
    s.tabu_flags = flags.data();
    s.tenure = tenure;
    s.words = uint32_t(bits.size());
  }
};

// With 70 variables the assignment spans two words, so flips also cross the word boundary. The
// energy is compared with a full evaluation after each flip, which pins an error to the flip that
// caused it; the deltas are compared once at the end, where accumulated errors would show.
TEST(KernelLogic, FlipsKeepTheExactEnergyAndEveryDelta) {
  for (uint32_t degree : {2u, 3u, 5u}) {
    Built b(zelk_test::random_model<C, E>(70, degree, 260, true, 20 + degree));
    const Model& m = *b.dm;
    FakeGpuBackend be;
    DevModel d = zelk::device_model_create(m, be, nullptr);
    HostBlock hb(m.var_count_, 7);
    // The reset has to come before the first flip: HostBlock leaves the deltas at zero, which are
    // not the model's deltas for the starting assignment.
    zelk::quarn::kernel::block_reset(d, hb.s, 0, 1);
    std::mt19937 rng(degree);
    for (int i = 0; i < 300; ++i) {
      zelk::quarn::kernel::block_flip(d, hb.s, rng() % m.var_count_);
      ASSERT_EQ(hb.s.energy, zelk::energy_of(m, hb.bits.data())) << "degree " << degree << " flip " << i;
    }
    for (uint32_t v = 0; v < m.var_count_; ++v) EXPECT_EQ(hb.deltas[v], zelk::flip_delta_at(m, hb.bits.data(), v));
    zelk::device_model_destroy(be, d);
  }
}

TEST(KernelLogic, SearchFromATargetReturnsAnExactLocalMinimum) {
  for (uint32_t strategy : {0u, 1u}) {
    for (uint32_t degree : {2u, 4u}) {
      Built b(zelk_test::random_model<C, E>(50, degree, 200, true, 40 + degree));
      const Model& m = *b.dm;
      FakeGpuBackend be;
      DevModel d = zelk::device_model_create(m, be, nullptr);
      HostBlock hb(m.var_count_, 7);
      zelk::quarn::kernel::block_reset(d, hb.s, 0, 1);
      std::mt19937 rng(strategy * 10 + degree);
      // The block is not reset between targets, so each search starts from the state the previous
      // one left. This also tests that the running energy stays exact from one target to the next.
      for (int t = 0; t < 5; ++t) {
        const auto target = zelk_test::random_bits(m.var_count_, rng);
        zelk::quarn::kernel::block_search_target(d, hb.s, target.data(), strategy, 100);
        ASSERT_EQ(hb.s.best_energy, zelk::energy_of(m, hb.best.data()));
        ASSERT_LE(hb.s.best_energy, zelk::energy_of(m, target.data()));
        ASSERT_EQ(hb.s.energy, zelk::energy_of(m, hb.bits.data()));
        // A local minimum means that no single flip lowers the energy, so each delta at the best
        // assignment must be at least 0. The deltas are recomputed from the host model rather than
        // taken from the block.
        for (uint32_t v = 0; v < m.var_count_; ++v) {
          ASSERT_GE(zelk::flip_delta_at(m, hb.best.data(), v), 0) << "strategy " << strategy << " var " << v;
        }
      }
      zelk::device_model_destroy(be, d);
    }
  }
}

TEST(LaunchShape, DerivesSizesAndRefusesImpossibleConfigurations) {
  GpuDeviceInfo dev{"fake", 4, 2048, 1024};
  // A zero for threads or blocks asks for a derived value. Here the threads are derived and the
  // ten blocks are taken as given; the next shape derives both.
  const LaunchShape a = make_launch_shape(100, 8, 0, 10, dev);
  EXPECT_EQ(a.threads, 128u);
  EXPECT_EQ(a.blocks, 10u);
  EXPECT_EQ(a.queue_depth, 5u);
  EXPECT_EQ(a.queue_capacity, 40u);
  const LaunchShape b = make_launch_shape(1000, 8, 0, 0, dev);
  EXPECT_EQ(b.threads, 512u);
  EXPECT_EQ(b.blocks, 16u);  // 2048 / 512 * 4
  // Plain annealing: at most 128 derived threads, and no more blocks than
  // 70% of the free memory holds at (words * 80 + 65536) bytes each, at
  // least one, also against an explicit block count.
  const std::size_t per_block = 5 * 80 + 65536;
  struct Sa {
    int32_t threads, blocks;
    std::size_t free_bytes;
    uint32_t want_threads, want_blocks;
  };
  // 300 variables take 5 words. Room for 100 blocks allows 70 at 70%, but the device runs only
  // 2048 / 128 * 4 = 64. Room for 10 allows 7, which also cuts an explicit 40 down to 7. No free
  // memory still gives one block.
  for (const Sa& c : {Sa{0, 0, per_block * 100, 128, 64}, Sa{0, 40, per_block * 10, 128, 7},
                      Sa{256, 0, per_block * 10, 256, 7}, Sa{0, 0, 0, 128, 1}}) {
    const LaunchShape sa = make_launch_shape(300, 8, c.threads, c.blocks, dev, true, c.free_bytes);
    EXPECT_EQ(sa.threads, c.want_threads);
    EXPECT_EQ(sa.blocks, c.want_blocks) << c.free_bytes;
  }
  struct Bad {
    uint32_t n;
    int32_t threads;
    GpuDeviceInfo dev;
  };
  // The refused cases are a model without variables, 2048 threads against a block limit of 1024,
  // and 1024 threads that respect the block limit but exceed the 512 of the small device, so not
  // even one block would fit.
  for (const Bad& bad : {Bad{0, 0, dev}, Bad{10, 2048, dev}, Bad{10, 1024, GpuDeviceInfo{"small", 4, 512, 1024}}}) {
    EXPECT_THROW(make_launch_shape(bad.n, 8, bad.threads, 0, bad.dev), std::invalid_argument) << bad.n;
  }
}

// Ties a model, its device copy and a work space to one fake backend. The work space is built from
// the device model and the shape, so the construction order matters, and the destructor releases
// in reverse while the backend is still alive.
struct DeviceFixture {
  Built b;
  FakeGpuBackend be;
  DevModel d;
  LaunchShape shape;
  BlockWorkSpace<C, E> ws;
  DeviceFixture(Flat f, uint32_t blocks, uint32_t slots, bool plain_sa = false) : b(std::move(f)) {
    d = zelk::device_model_create(*b.dm, be, nullptr);
    shape = make_launch_shape(b.dm->var_count_, slots, 32, int32_t(blocks), be.info);
    // Supplies one random word per thread: blocks * 32, matching the 32 threads asked for in the
    // shape above.
    ws = create_workspace(be, d, shape, plain_sa, nullptr, std::vector<uint32_t>(blocks * 32, 7));
  }
  ~DeviceFixture() {
    destroy_workspace(be, ws);
    zelk::device_model_destroy(be, d);
  }
};

TEST(WorkSpace, PlainAnnealingHasNoWalkArraysAndEverythingIsReleased) {
  for (bool plain_sa : {false, true}) {
    auto fx = std::make_unique<DeviceFixture>(zelk_test::random_model<C, E>(20, 2, 50, false, 1), 6, 3, plain_sa);
    EXPECT_EQ(fx->ws.deltas == nullptr, plain_sa);
    EXPECT_EQ(fx->ws.tabu.list == nullptr, plain_sa);
    EXPECT_EQ(fx->ws.counters == nullptr, plain_sa);
    if (!plain_sa) {
      // The fake hands out zeroed memory, so a -1 here proves that the work space wrote the empty
      // marker itself.
      EXPECT_EQ(fx->ws.tabu.list[0], -1);
    }
    FakeGpuBackend* be = &fx->be;
    // Released by hand so that the live set can be checked while the backend still exists. The two
    // structs are then emptied, since the fixture's destructor destroys them again and must not
    // see the released pointers.
    destroy_workspace(*be, fx->ws);
    zelk::device_model_destroy(*be, fx->d);
    EXPECT_TRUE(be->live.empty());
    fx->ws = {};
    fx->d = {};
    fx.reset();
  }
  // A failing allocation half way releases the arrays already made.
  Built b(zelk_test::random_model<C, E>(20, 2, 50, false, 1));
  FakeGpuBackend be;
  DevModel d = zelk::device_model_create(*b.dm, be, nullptr);
  const std::size_t model_arrays = be.live.size();
  int calls = 0;
  // Installed after the model was created, so the count covers only the work space's allocations.
  // Exactly the ninth fails, after eight arrays were made, and the live set must shrink back to
  // the model's own arrays.
  be.fail = [&](const std::string& op) { return op == "alloc" && ++calls == 9 ? 2 : 0; };
  const LaunchShape shape = make_launch_shape(20, 2, 32, 4, be.info);
  EXPECT_THROW(create_workspace(be, d, shape, false, nullptr, std::vector<uint32_t>(128, 1)), GpuError);
  EXPECT_EQ(be.live.size(), model_arrays);
  be.fail = [](const std::string&) { return 0; };
  zelk::device_model_destroy(be, d);
}

TEST(Queues, TargetsLandInTheirSlotsRingAndAreAnnouncedLast) {
  DeviceFixture fx(zelk_test::random_model<C, E>(70, 2, 100, false, 2), 4, 4);
  ASSERT_EQ(fx.shape.queue_depth, 4u);
  TargetQueueHost q(fx.be, fx.ws.targets, fx.shape);
  std::vector<uint64_t> words(fx.shape.word_count);
  // Tickets count from 1 within each slot. Nine tickets go round a ring of depth 4 more than
  // twice, and none is taken by a kernel. The enqueues need not wait, because the fake completes
  // events recorded on a null stream at once.
  for (uint64_t i = 1; i <= 9; ++i) {
    words[0] = i;
    HostToDeviceAttr rec = empty_target(0);
    rec.ga_type = 1;
    EXPECT_EQ(q.enqueue(2, rec, words.data(), nullptr), i);
  }
  EXPECT_EQ(fx.ws.targets.published[2], 9u);
  EXPECT_EQ(fx.ws.targets.published[1], 0u);
  // Slot 2's entries start at 2 * 4 = 8, and ticket 9 lands at (9 - 1) % 4 = 0 within them, so
  // entry 8 has held tickets 1, 5 and now 9. Its words start at 8 * word_count.
  EXPECT_EQ(zelk::quarn::kernel::target_entry(2, 9, 4), 8u);
  EXPECT_EQ(fx.ws.targets.attrs[8].id, 9u);
  EXPECT_EQ(fx.ws.targets.bits[8 * fx.shape.word_count], 9u);
  EXPECT_TRUE(zelk::quarn::kernel::target_ready(fx.ws.targets, 2, 9));
  EXPECT_FALSE(zelk::quarn::kernel::target_ready(fx.ws.targets, 2, 10));
  EXPECT_THROW(q.enqueue(4, empty_target(0), words.data(), nullptr), std::out_of_range);
}

// Copies from an entry's pinned memory may still be pending when the ring
// comes round to it again: the entry is rewritten only once they are done,
// so every ticket reaches the device with its own words.
TEST(Queues, AReusedEntryWaitsForItsEarlierCopies) {
  DeviceFixture fx(zelk_test::random_model<C, E>(70, 2, 100, false, 2), 4, 4);
  const uint32_t D = fx.shape.queue_depth, W = fx.shape.word_count;
  int stream = 0;  // a stream of its own, not the kernel's
  TargetQueueHost q(fx.be, fx.ws.targets, fx.shape);
  fx.be.hold_copies = true;
  std::vector<uint64_t> words(W);
  // 2 * D + 1 tickets reuse each entry at least once and the first one twice. A held copy reads
  // its source only when it is finally made, so rewriting an entry too early would send the later
  // ticket's words twice and lose the earlier ones.
  for (uint64_t i = 1; i <= 2 * D + 1; ++i) {
    words[0] = 1000 + i;
    HostToDeviceAttr rec = empty_target(0);
    rec.ga_type = 1;
    q.enqueue(1, rec, words.data(), &stream);
  }
  // Copies of the last tickets are still held, as no later enqueue has waited for them; the
  // synchronisation makes them before the records are examined.
  fx.be.stream_sync(&stream);
  fx.be.hold_copies = false;
  // The word copies into slot 1's entries, in the order they were made.
  std::vector<std::vector<uint64_t>> seen(D);
  for (const auto& [dst, bytes] : fx.be.copies_made) {
    for (uint32_t k = 0; k < D; ++k) {
      // The backend also records copies of other queue data, so the destination picks out the
      // words: slot 1 starts at entry D, and each entry takes W words.
      if (dst == fx.ws.targets.bits + (uint64_t(D) + k) * W) {
        uint64_t first = 0;
        std::memcpy(&first, bytes.data(), sizeof first);
        seen[k].push_back(first);
      }
    }
  }
  for (uint32_t k = 0; k < D; ++k) {
    std::vector<uint64_t> want;
    // Entry k receives tickets k + 1, k + 1 + D and so on. With D = 4, entry 0 must see 1001,
    // 1005, 1009 and entry 1 must see 1002, 1006.
    for (uint64_t i = k + 1; i <= 2 * D + 1; i += D) want.push_back(1000 + i);
    EXPECT_EQ(seen[k], want) << "entry " << k;
  }
}

TEST(Queues, EveryResultWrittenBeforeTheKernelEndsIsTaken) {
  DeviceFixture fx(zelk_test::random_model<C, E>(10, 2, 20, false, 3), 4, 2);
  ResultQueueHost rq(fx.be, fx.ws.results, fx.shape);
  std::vector<uint64_t> words(fx.shape.word_count, 0);
  DeviceToHostAttr rec{};
  for (uint32_t i = 0; i < 3; ++i) {
    rec.energy = -int(i);
    words[0] = i;
    zelk::quarn::kernel::ring_publish(fx.ws.results, fx.shape.queue_capacity, fx.shape.word_count, rec,
                                      words.data());
  }
  // Set before the first read, so the host must empty the ring before it accepts the end of the
  // kernel; stopping at the flag alone would lose all three results.
  fx.be.kernel_done = true;  // the kernel ended with three results unread
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(rq.next(nullptr, nullptr));
    EXPECT_EQ(rq.record().energy, -int(i));
    EXPECT_EQ(rq.bits()[0], i);
  }
  EXPECT_FALSE(rq.next(nullptr, nullptr));

  // While the kernel runs the host waits; a result arriving during the wait
  // is taken.
  fx.be.kernel_done = false;
  int sleeps = 0;
  // Called while the host waits. It publishes on the second call, so the host has to look at the
  // ring again after each wait and keep waiting when the first look finds nothing.
  auto arrive = [&](uint32_t) {
    if (++sleeps == 2) {
      rec.energy = 42;
      zelk::quarn::kernel::ring_publish(fx.ws.results, fx.shape.queue_capacity, fx.shape.word_count, rec,
                                        words.data());
    }
  };
  ASSERT_TRUE(rq.next(nullptr, nullptr, arrive));
  EXPECT_EQ(rq.record().energy, 42);
  // The kernel ends before the next result: nothing more.
  auto end = [&](uint32_t) { fx.be.kernel_done = true; };
  EXPECT_FALSE(rq.next(nullptr, nullptr, end));
}

TEST(Queues, DeviceWrittenFieldsAreCheckedBeforeUse) {
  DeviceToHostAttr good{};
  good.slot = 2;
  good.ga_type = 5;
  good.energy = -3;
  // Slot 2 is the highest valid one of 3. Each copy below spoils a single field, so each refusal
  // can be traced to its own check; the largest energy value stands for a record without a
  // solution.
  EXPECT_TRUE(result_is_valid(good, 3));
  DeviceToHostAttr bad_slot = good, bad_kind = good, no_solution = good;
  bad_slot.slot = 3;
  bad_kind.ga_type = 12;
  no_solution.energy = kI128Max;
  for (const auto& r : {bad_slot, bad_kind, no_solution}) EXPECT_FALSE(result_is_valid(r, 3));
}

// One round on the fake device: initial targets on every slot, a launch
// that serves each block's tickets with the kernel's own block code, and the
// host draining every result; each result is exact for its bits.
TEST(HostDevice, TargetsInResultsOutWithExactEnergies) {
  DeviceFixture fx(zelk_test::random_model<C, E>(90, 3, 300, true, 5), 6, 3);
  const DeviceVars vars = make_device_vars(fx.shape, 0, 0, fx.be.info, 0, 1.0f, 2);
  TargetQueueHost tq(fx.be, fx.ws.targets, fx.shape);
  std::mt19937 rng(9);
  for (uint32_t slot = 0; slot < fx.shape.slots; ++slot) {
    // Two targets on each of 3 slots make one for each of the 6 blocks. Blocks 0 and 3 both serve
    // slot 0 and take its tickets 1 and 2, so both strategies run.
    for (int k = 0; k < 2; ++k) {
      const auto bits = zelk_test::random_bits(fx.shape.var_count, rng);
      HostToDeviceAttr rec = empty_target(0);
      rec.ga_type = 0;
      rec.strategy = uint32_t(k);
      tq.enqueue(slot, rec, bits.data(), nullptr);
    }
  }
  SearchKernelArgs<C, E> args{vars, fx.ws};
  // Runs inside the launch call, so the arguments on the test's stack are still valid. All targets
  // were enqueued beforehand, so each block takes one ticket and need not poll for it. Setting
  // kernel_done last lets the host's loop below end once the ring is empty.
  fx.be.on_launch = [&](const GpuLaunch& l) {
    const auto& a = *static_cast<const SearchKernelArgs<C, E>*>(l.args);
    for (uint32_t b = 0; b < l.blocks; ++b) {
      auto s = zelk::quarn::kernel::block_state(a.ws, b);
      zelk::quarn::kernel::block_reset(a.ws.model, s, 0, 1);
      const uint32_t slot = b % a.vars.slots;
      const uint64_t q = zelk::quarn::kernel::fetch_add(a.ws.targets.taken + slot, 1) + 1;
      if (zelk::quarn::kernel::target_ready(a.ws.targets, slot, q)) {
        zelk::quarn::kernel::block_serve_target(a.vars, a.ws, b, s, q);
      }
    }
    fx.be.kernel_done = true;
    return 0;
  };
  ZELK_GPU_CHECK(fx.be, fx.be.launch(GpuLaunch{GpuKernel::search, fx.shape.blocks, 32, 0, &args}, nullptr));
  ResultQueueHost rq(fx.be, fx.ws.results, fx.shape);
  uint32_t results = 0;
  while (rq.next(nullptr, nullptr)) {
    const DeviceToHostAttr& r = rq.record();
    ASSERT_TRUE(result_is_valid(r, fx.shape.slots));
    // Energy and popcount are recomputed from the returned bits, so a record paired with another
    // result's words would be noticed.
    EXPECT_EQ(r.energy, zelk::energy_of(*fx.b.dm, rq.bits()));
    EXPECT_EQ(r.popcount, zelk::quarn::kernel::popcount_of<E>(rq.bits(), fx.shape.word_count));
    ++results;
  }
  EXPECT_EQ(results, fx.shape.blocks);  // 6 blocks, 2 targets on each of 3 slots
  EXPECT_GT(fx.ws.flip_count[0], 0u);
}

}  // namespace
}  // namespace quarn_gpu_test
