// Entry point of the benchmark program; every bench/*.cpp registers its benchmarks into it.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
