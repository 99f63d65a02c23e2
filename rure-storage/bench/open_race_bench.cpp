// The opening race as a stress run: twelve processes open one store that does not exist yet
// at the same moment and commit three writes each, 300 times over. Reported: failed opens,
// stores moved aside, committed writes missing afterwards (all must be 0), and the time of
// one trial.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../tests/open_race.hpp"
#include "temp_dir.hpp"

namespace {

using namespace rure::storage;

void BM_TwelveProcessesOpenOneNewStore(benchmark::State& state) {
    std::int64_t failed = 0;
    std::int64_t moved = 0;
    std::int64_t lost = 0;
    std::string first_error;
    for (auto _ : state) {
        const rerud::support::testing::TempDir dir{"rure-open-race"};
        const open_race::Trial t = open_race::run_trial(dir.path(), 12, 3);
        failed += t.failed_opens;
        moved += t.moved_aside + t.corrupt_files;
        lost += t.committed - t.found;
        if (first_error.empty()) first_error = t.first_error;
    }
    state.counters["failed_opens"] = static_cast<double>(failed);
    state.counters["moved_aside"] = static_cast<double>(moved);
    state.counters["lost_writes"] = static_cast<double>(lost);
    if (!first_error.empty()) std::fprintf(stderr, "first error: %s\n", first_error.c_str());
}
// One repetition: the 300 trials are the stress run; more repetitions only repeat it.
BENCHMARK(BM_TwelveProcessesOpenOneNewStore)->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(1);

}  // namespace
