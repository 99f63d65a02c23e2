// The project proposals for a heavy user's unassigned meeting entries, as the list of all
// proposals asks for them with the suite off: 500 clients, 2,000 projects, 500 to 4,000
// meetings booked on projects under 300 recurring titles, and as many unassigned meetings of
// the same titles.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rure/rerud/proposals.hpp>

// A namespace of its own: the benchmark sources of the library compile as one unit.
namespace proposals_bench {
namespace {

namespace core = rure::core;

void BM_ProposalsForUnassignedMeetings(benchmark::State& state) {
    const int meetings = static_cast<int>(state.range(0));
    std::vector<core::Client> clients;
    for (int c = 0; c < 500; ++c) {
        core::Client client;
        client.id = fmt::format("client-{}", c);
        client.is_active = true;
        clients.push_back(client);
    }
    std::vector<core::Project> projects;
    for (int p = 0; p < 2000; ++p) {
        core::Project project;
        project.id = fmt::format("project-{}", p);
        project.client_id = fmt::format("client-{}", p % 500);
        project.kg_engagement_id = fmt::format("engagement-{}", p);
        project.is_active = true;
        projects.push_back(project);
    }
    std::vector<core::TimeEntry> entries;
    std::vector<core::TimeEntry> unassigned;
    const auto first = *core::UtcDateTime::from_ymd_hms(2025, 1, 1, 9, 0, 0, 0);
    for (int i = 0; i < meetings; ++i) {
        core::TimeEntry booked;
        booked.id = fmt::format("riri-booked-{}", i);
        booked.project_id = fmt::format("project-{}", i % 2000);
        booked.client_id = fmt::format("client-{}", i % 500);
        booked.entry_description = fmt::format("Weekly sync {}", i % 300);
        booked.start_time = first.plus(static_cast<std::int64_t>(i) * 3600).value();
        entries.push_back(booked);
        core::TimeEntry open;
        open.id = fmt::format("riri-open-{}", i);
        open.entry_description = booked.entry_description;
        open.start_time = booked.start_time;
        entries.push_back(open);
        unassigned.push_back(open);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rure::rerud::meeting_proposals(std::nullopt, clients, projects, entries, unassigned));
    }
}
BENCHMARK(BM_ProposalsForUnassignedMeetings)->Arg(500)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace proposals_bench
