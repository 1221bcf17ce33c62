// Resident memory after releasing a large expression: 10^7 terms of degree 4
// (10^5 with --smoke), released once through zelk_expr_destroy (which trims
// the heap above its size threshold) and once by deleting the object directly
// (no trim), with the time each release takes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "expr.hpp"
#include "memory_trim.hpp"
#include "zelk/core_api.h"

namespace {

const uint64_t kOneLimb = 1;

double resident_mb() {
  unsigned long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

zelk::ExprImpl* build(uint64_t terms) {
  const uint64_t extents[] = {4};
  const uint32_t x = zelk_new_var_array(nullptr, extents, 1);
  const uint32_t literals[] = {x, x + 1, x + 2, x + 3};
  const zelk::abi_bigint one{1, 1, const_cast<uint64_t*>(&kOneLimb)};
  zelk::ExprImpl* e = zelk_expr_create();
  for (uint64_t i = 0; i < terms; ++i) zelk_expr_iadd_raw_term(e, &one, literals, 4);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const uint64_t terms = smoke ? 100000 : 10000000;
  std::printf("release of %llu terms of degree 4 (trim threshold %llu terms)\n", (unsigned long long)terms,
              (unsigned long long)zelk::kTrimTermThreshold);
  std::printf("%-22s %10s %10s %10s %10s\n", "release", "before MB", "built MB", "after MB", "release s");
  for (int trimmed = 0; trimmed < 2; ++trimmed) {
    const double before = resident_mb();
    zelk::ExprImpl* e = build(terms);
    const double built = resident_mb();
    const auto t0 = std::chrono::steady_clock::now();
    if (trimmed) zelk_expr_destroy(e); else delete e;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-22s %10.1f %10.1f %10.1f %10.3f\n", trimmed ? "zelk_expr_destroy" : "delete (no trim)",
                before, built, resident_mb(), seconds);
  }
  return 0;
}
