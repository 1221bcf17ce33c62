// The search on models with terms of degree 3 and 4 and negated literals,
// for every fixed-width pair of coefficient and energy types: each result
// mode against brute force on the serial path, on the task path with one and
// several threads, and on the chunk path with short and long chunk prefixes
// (a long prefix leaves chunks smaller than a block, so the walk flips low
// positions one by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "delta_model.hpp"
#include "exhaustive_cpu_impl_search.hpp"
#include "random_model.hpp"

namespace exhaustive_test {
namespace {

using zelk::exhaustive::Mode;

// A GPU that takes no chunk: the CPU workers walk every chunk of the split.
template <class E>
class IdleGpu final : public zelk::exhaustive::GpuRunner<E> {
 public:
  explicit IdleGpu(uint32_t f) : f_(f) {}
  uint32_t prefix_bits() override { return f_; }
  void run(uint32_t, uint32_t, std::atomic<uint32_t>&, zelk::exhaustive::SharedBest<E>&,
           const typename zelk::exhaustive::GpuRunner<E>::Found&, const std::optional<E>&, const uint8_t*) override {}

 private:
  uint32_t f_;
};

template <class Types>
class HuboSearch : public ::testing::Test {
 public:
  using C = typename Types::first_type;
  using E = typename Types::second_type;
  using Flat = zelk_test::FlatModel<C, E>;
  using Model = zelk::BasicDeltaModel<C, E>;
  using Search = zelk::exhaustive::SearchAlgorithm<Model>;
  using Sols = std::vector<std::pair<E, uint64_t>>;

  struct Fixture {
    Flat flat;
    std::unique_ptr<Model> dm;
    Sols all;  // every assignment, by energy then bits
  };

  // Coefficients up to 2^20 keep every energy inside 32 bits.
  static Fixture make(uint32_t n, uint32_t degree, unsigned seed) {
    Fixture f{zelk_test::random_model<C, E>(n, degree, 5 * n, true, seed, 1 << 20), nullptr, {}};
    f.dm = std::make_unique<Model>(f.flat.n, f.flat.slots(), &f.flat.constant, f.flat.counts.data(),
                                   f.flat.lit_ptrs.data(), f.flat.coeff_ptrs.data());
    for (uint64_t x = 0; x < (uint64_t{1} << n); ++x) f.all.push_back({f.flat.energy({x}), x});
    std::sort(f.all.begin(), f.all.end());
    return f;
  }

  static Sols kept(Search& s) {
    Sols out;
    for (const auto& k : s.kept()) out.push_back({k.energy, k.bits});
    return out;
  }

  static void check_best(const Fixture& f, unsigned threads, zelk::exhaustive::GpuRunner<E>* gpu, const char* path) {
    typename Search::Settings st;
    st.threads = threads;
    Search s(*f.dm, st, {}, gpu);
    s.search();
    EXPECT_EQ(s.best_energy(), f.all[0].first) << path;
    EXPECT_EQ(f.flat.energy({s.best_bits()}), f.all[0].first) << path;
  }

  static void check_lists(const Fixture& f, unsigned threads) {
    auto settings = [&](Mode mode, uint64_t k) {
      typename Search::Settings st;
      st.mode = mode;
      st.k = k;
      st.threads = threads;
      return st;
    };
    {
      Search s(*f.dm, settings(Mode::topk, 0));
      s.search();
      EXPECT_EQ(kept(s), f.all);
    }
    {
      Search s(*f.dm, settings(Mode::topk, 7));
      s.search();
      const Sols got = kept(s);
      ASSERT_EQ(got.size(), 7u);
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, f.all[i].first);
        EXPECT_EQ(f.flat.energy({got[i].second}), got[i].first);
      }
    }
    {
      Search s(*f.dm, settings(Mode::best_energy, 0));
      s.search();
      Sols optima;
      for (const auto& a : f.all) {
        if (a.first == f.all[0].first) optima.push_back(a);
      }
      EXPECT_EQ(kept(s), optima);
    }
  }
};

using TypePairs = ::testing::Types<std::pair<int32_t, int32_t>, std::pair<int32_t, int64_t>, std::pair<int64_t, int64_t>,
                                   std::pair<int64_t, __int128>, std::pair<__int128, __int128>>;
TYPED_TEST_SUITE(HuboSearch, TypePairs);

TYPED_TEST(HuboSearch, EveryModeOnEveryPathMatchesBruteForce) {
  for (uint32_t degree : {3u, 4u}) {
    // Below 17 variables the search runs on the calling thread.
    for (uint32_t n : {6u, 12u}) {
      const auto f = TestFixture::make(n, degree, 10 * n + degree);
      TestFixture::check_best(f, 4, nullptr, "serial");
      TestFixture::check_lists(f, 4);
    }
    const auto f = TestFixture::make(17, degree, 170 + degree);
    for (unsigned threads : {1u, 5u}) {
      TestFixture::check_best(f, threads, nullptr, "tasks");
      TestFixture::check_lists(f, threads);
    }
    for (uint32_t prefix : {8u, 13u, 16u}) {
      IdleGpu<typename TestFixture::E> gpu(prefix);
      TestFixture::check_best(f, 3, &gpu, "chunks");
    }
  }
}

}  // namespace
}  // namespace exhaustive_test
