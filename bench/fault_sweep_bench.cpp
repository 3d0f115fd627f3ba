// A fault campaign of bootsim (every SetVariable of the default board's boot failing, in a child
// boot each), run with one job and with N jobs at once. Counters: `one_job_s` and `n_jobs_s`, the
// wall time of each, and `speedup`, their ratio (the machine's free cores bound it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

double SweepSeconds(unsigned jobs) {
  const std::string command = std::string(DXE_BUILD_DIR) + "/bootsim --fault-sweep variable-writes --json --jobs " +
                              std::to_string(jobs) + " >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return status == 0 ? took.count() : -1.0;
}

void FaultSweepJobs(benchmark::State& state) {
  const auto jobs = static_cast<unsigned>(state.range(0));
  double one = 0, many = 0;
  for (auto _ : state) {
    one = SweepSeconds(1);
    many = SweepSeconds(jobs);
    if (one < 0 || many < 0) {
      state.SkipWithError("bootsim --fault-sweep failed");
      return;
    }
  }
  state.counters["one_job_s"] = one;
  state.counters["n_jobs_s"] = many;
  state.counters["speedup"] = one / many;
}
BENCHMARK(FaultSweepJobs)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
