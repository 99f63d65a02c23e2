// The project proposals for a heavy user's unassigned meeting entries, as the list of all
// proposals asks for them:
// - with the suite off: 500 clients, 2,000 projects, 500 to 4,000 meetings booked on projects
//   under 300 recurring titles, and as many unassigned meetings of the same titles;
// - with the suite on: 250 to 2,000 unassigned meetings of three attendees each among 700
//   addresses, beside 2,000 contacts of the graph that hold them.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/proposals.hpp>

#include "temp_dir.hpp"

// A namespace of its own: the benchmark sources of the library compile as one unit.
namespace proposals_bench {
namespace {

namespace core = rure::core;
namespace graph = ::rerud::graph;
namespace fs = std::filesystem;

std::vector<core::Client> heavy_clients() {
    std::vector<core::Client> clients;
    for (int c = 0; c < 500; ++c) {
        core::Client client;
        client.id = fmt::format("client-{}", c);
        client.is_active = true;
        clients.push_back(client);
    }
    return clients;
}

std::vector<core::Project> heavy_projects() {
    std::vector<core::Project> projects;
    for (int p = 0; p < 2000; ++p) {
        core::Project project;
        project.id = fmt::format("project-{}", p);
        project.client_id = fmt::format("client-{}", p % 500);
        project.kg_engagement_id = fmt::format("engagement-{}", p);
        project.is_active = true;
        projects.push_back(project);
    }
    return projects;
}

void BM_ProposalsForUnassignedMeetings(benchmark::State& state) {
    const int meetings = static_cast<int>(state.range(0));
    const std::vector<core::Client> clients = heavy_clients();
    const std::vector<core::Project> projects = heavy_projects();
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

// The suite container of the meetings and their attendees' contacts, removed at the end.
struct AttendedMeetings {
    rerud::support::testing::TempDir dir{"rure-proposals-bench"};
    fs::path container = dir.path();
    explicit AttendedMeetings(int meetings) {
        auto core = graph::CoreStore::open(container);
        auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
        if (!core || !projection) std::abort();
        std::string sql = "BEGIN;";
        for (int k = 0; k < 2000; ++k) {
            sql += fmt::format(
                "INSERT INTO contacts(id,displayName,emails,orgId,createdAt,updatedAt) VALUES ('contact-{0}','Contact "
                "{0}','[\"person-{0}@example.org\"]','client-{1}','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');",
                k, k % 500);
        }
        sql += "COMMIT;";
        sqlite3* db = nullptr;
        if (sqlite3_open((container / "core.sqlite").c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_close(db);
        for (int i = 0; i < meetings; ++i) {
            graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", fmt::format("open-{}", i)), "Meeting",
                                  graph::graph_now());
            node.propsJSON = fmt::format(
                R"({{"attendees":["person-{}@example.org","person-{}@example.org","person-{}@example.org"]}})", i % 700,
                (i * 7) % 700, (i * 13) % 700);
            node.timestamp = graph::graph_now();
            if (!projection->upsert_node_unguarded(node)) std::abort();
        }
    }
};

void BM_ProposalsWithTheSuite(benchmark::State& state) {
    const int meetings = static_cast<int>(state.range(0));
    const AttendedMeetings graph_side(meetings);
    const std::vector<core::Client> clients = heavy_clients();
    const std::vector<core::Project> projects = heavy_projects();
    std::vector<core::TimeEntry> unassigned;
    for (int i = 0; i < meetings; ++i) {
        core::TimeEntry open;
        open.id = fmt::format("riri-open-{}", i);
        open.entry_description = "Meeting";
        unassigned.push_back(open);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            rure::rerud::meeting_proposals(graph_side.container, clients, projects, unassigned, unassigned));
    }
}
BENCHMARK(BM_ProposalsWithTheSuite)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace proposals_bench
