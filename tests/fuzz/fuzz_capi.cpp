// libFuzzer entry: the input is a program of up to 80 C calls over a small
// pool of handles, each result compared with the reference polynomials.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz_ops.hpp"

namespace zelk_fuzz {
namespace {

constexpr int kMaxSteps = 80;

// The instruction set: every family's table. New C function families add
// their table here.
const std::vector<Op>& instructions() {
  static const std::vector<Op> all = [] {
    std::vector<Op> ops;
    for (std::span<const Op> family : {var_ops(), term_ops(), expr_ops(), algebra_ops(), simplify_ops(),
                                       model_ops(), array_ops(), array_arith_ops(), array_whole_ops(),
                                       array_constraint_ops(), einsum_ops()}) {
      ops.insert(ops.end(), family.begin(), family.end());
    }
    return ops;
  }();
  return all;
}

// Forking is slow: at most one fatal call per program, chosen by the first
// byte (one program in 64).
void run(const uint8_t* data, size_t size) {
  Input in(data, size);
  State st(in);
  const uint8_t fatal_choice = in.byte();
  const std::vector<Op>& ops = instructions();
  // ZELK_FUZZ_TRACE names each step on standard error, for replays.
  static const bool trace = std::getenv("ZELK_FUZZ_TRACE") != nullptr;
  for (int step = 0; step < kMaxSteps && !in.done(); ++step) {
    const Op& op = ops[in.below(static_cast<uint32_t>(ops.size()))];
    if (trace) std::fprintf(stderr, "step %d: %s\n", step, op.name);
    op.run(st);
    st.args.clear();
  }
  if (fatal_choice >= 0xFC) {
    const std::span<const Op> fatal = fatal_ops();
    fatal[fatal_choice % fatal.size()].run(st);
  }
}

}  // namespace
}  // namespace zelk_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Indices restart with every program and the names go with it, so the
  // registry neither grows across runs nor looks like a leak to the fuzzer.
  zelk_var_reset();
  zelk_fuzz::run(data, size);
  zelk_var_reset();
  return 0;
}
