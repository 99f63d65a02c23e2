// Matching a called name against the command table: every one of the 115 names and a few
// unknown ones (a wrong case, a trailing blank, lengths no command has), beside a plain scan
// that compares the name with every command (the _Baseline run). The counter "allocations"
// is the number of heap allocations per match and must stay 0.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "rure/app/commands/table.hpp"

namespace {
std::atomic<std::size_t> g_matching_allocations{0};
}  // namespace

// The counting allocator hands out malloc's memory and gives it back to free; GCC, optimising,
// takes the free in the replaced delete for one of new's pointers (-Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_matching_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::vector<std::string> called_names() {
    std::vector<std::string> names;
    for (const auto& spec : rure::app::commands::command_table()) names.emplace_back(spec.name);
    for (const char* unknown : {"Quit_app", "quit_app ", "quit", "get_snapshotX", "plugin:event|listen"}) {
        names.emplace_back(unknown);
    }
    return names;
}

void BM_FindCommand(benchmark::State& state) {
    const auto names = called_names();
    (void)rure::app::commands::find_command("get_snapshot");  // the length index is built once, up front
    std::size_t found = 0;
    const std::size_t before = g_matching_allocations.load();
    for (auto _ : state) {
        for (const auto& name : names) found += rure::app::commands::find_command(name) != nullptr ? 1 : 0;
    }
    const std::size_t allocations = g_matching_allocations.load() - before;
    benchmark::DoNotOptimize(found);
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * names.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_FindCommand);

void BM_FindCommand_Baseline(benchmark::State& state) {
    const auto names = called_names();
    const auto table = rure::app::commands::command_table();
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& name : names) {
            for (const auto& spec : table) {
                if (spec.name == name) {
                    ++found;
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_FindCommand_Baseline);

}  // namespace
