// Marks functions that run both in the kernels and, in the tests, on the host.
#pragma once
#if defined(__CUDACC__)
#define ZELK_HD __host__ __device__
#else
#define ZELK_HD
#endif
