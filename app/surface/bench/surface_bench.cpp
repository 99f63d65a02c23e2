// A "rure://snapshot" reaching the desktop surface: decoding the event's text of a snapshot with
// 300 clients of 10 projects each and 50 running timers, and applying it (the started-timer,
// presentation and minute-key comparisons against the previous snapshot, the peers' calls).
// Baseline: nlohmann::json parsing the same text.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <rure/app/ipc/writer.hpp>
#include <rure/app/surface/surface.hpp>

namespace {
namespace surface_bench {

using rure::core::time::UtcDateTime;
namespace ipc = rure::app::ipc;

UtcDateTime at(std::int64_t seconds) {
    return UtcDateTime::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'780'000'000 + seconds)));
}

ipc::LiveTotal total(int i) {
    ipc::LiveTotal t;
    t.base_minutes = 60 + i;
    t.base_earnings = 95.5 * i;
    t.currency_code = "EUR";
    return t;
}

// The snapshot of a large installation; `shift` moves the running timers' starts.
ipc::AppSnapshot heavy_snapshot(std::int64_t shift) {
    ipc::AppSnapshot s;
    s.revision = 42;
    s.app_version = "0.19.4";
    s.currency_code = "EUR";
    for (int c = 0; c < 300; ++c) {
        ipc::PanelClient client;
        client.id = "client-" + std::to_string(c);
        client.name = "Client number " + std::to_string(c);
        client.color = "#49b9e9";
        client.currency_code = "EUR";
        client.totals = total(c);
        for (int p = 0; p < 10; ++p) {
            ipc::PanelProject project;
            project.id = client.id + "-project-" + std::to_string(p);
            project.client_id = client.id;
            project.name = "Project " + std::to_string(p) + " of " + client.name;
            project.totals = total(p);
            client.projects.push_back(std::move(project));
        }
        s.panel.clients.push_back(std::move(client));
    }
    for (int t = 0; t < 50; ++t) {
        ipc::RunningTimer timer;
        timer.entry_id = "entry-" + std::to_string(t);
        timer.started_at = at(t * 60 + shift);
        timer.description = "Running work " + std::to_string(t);
        timer.project_id = "client-" + std::to_string(t) + "-project-0";
        timer.project_name = "Project 0";
        timer.client_id = "client-" + std::to_string(t);
        timer.client_name = "Client number " + std::to_string(t);
        timer.billable = true;
        s.timers.push_back(timer);
        ipc::RunningPart part;
        part.entry_id = timer.entry_id;
        part.started_at = timer.started_at;
        part.billable = true;
        part.hourly_rate = 95.0;
        s.today.running.push_back(part);
        s.panel.clients[static_cast<std::size_t>(t)].has_running_timer = true;
        s.panel.clients[static_cast<std::size_t>(t)].projects[0].running_entry_ids.push_back(timer.entry_id);
    }
    return s;
}

void SurfaceSnapshotDecodeAndApply(benchmark::State& state) {
    const std::string texts[2] = {ipc::to_json_text(heavy_snapshot(0)), ipc::to_json_text(heavy_snapshot(30))};
    const auto surface = rure::app::surface::Surface::create(nullptr, std::make_shared<const ipc::AppSnapshot>());
    int updates = 0;
    rure::app::surface::SurfacePeers peers;
    peers.tray.schedule_update = [&updates] { ++updates; };
    surface->set_peers(peers);
    std::size_t i = 0;
    for (auto _ : state) {
        rure::app::surface::snapshot_listener(*surface, texts[i++ % 2]);
        benchmark::DoNotOptimize(surface->snapshot().get());
    }
    state.counters["bytes"] = static_cast<double>(texts[0].size());
    if (updates != static_cast<int>(state.iterations())) state.SkipWithError("a snapshot was not applied");
}
BENCHMARK(SurfaceSnapshotDecodeAndApply)->Unit(benchmark::kMillisecond);

void SurfaceSnapshotDecodeAndApply_Baseline(benchmark::State& state) {
    const std::string text = ipc::to_json_text(heavy_snapshot(0));
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(SurfaceSnapshotDecodeAndApply_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace surface_bench
}  // namespace
