// Reading and writing a heavy snapshot text (200 clients with 2,000 project rows, 500
// unassigned entries, the settings) with the codec, beside nlohmann::json parsing and dumping
// the same text (the _Baseline runs).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "rure/app/ipc/enums.hpp"
#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/core/settings.hpp"

namespace bench {

using rure::core::time::UtcDateTime;

struct Total {
    std::int64_t base_minutes = 0;
    double base_earnings = 0.0;
    std::string currency_code;
    std::vector<std::string> running;
};

struct ProjectRow {
    std::string id;
    std::string client_id;
    std::string name;
    Total totals;
    std::vector<std::string> running_entry_ids;
};

struct ClientRow {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::string currency_code;
    Total totals;
    std::vector<ProjectRow> projects;
    bool has_running_timer = false;
};

struct Unassigned {
    std::string id;
    std::optional<std::string> description;
    std::optional<UtcDateTime> start_time;
    std::optional<UtcDateTime> end_time;
    std::int64_t duration_minutes = 0;
    rure::app::ipc::EntrySource origin = rure::app::ipc::EntrySource::timer;
    std::optional<std::string> client_name;
    bool billable = true;
};

struct Snapshot {
    std::uint64_t revision = 0;
    std::uint64_t data_revision = 0;
    UtcDateTime now;
    std::string app_version;
    rure::core::settings::AppSettings settings;
    std::vector<ClientRow> clients;
    std::vector<Unassigned> unassigned;
    std::vector<std::string> recent_project_ids;
    std::optional<std::string> last_error;
};

}  // namespace bench

namespace rure::core::record {

template <>
struct Describe<bench::Total> {
    using R = bench::Total;
    static constexpr auto value =
        record<R>("LiveTotal", field("baseMinutes", &R::base_minutes), field("baseEarnings", &R::base_earnings),
                  field("currencyCode", &R::currency_code), field("running", &R::running));
};
template <>
struct Describe<bench::ProjectRow> {
    using R = bench::ProjectRow;
    static constexpr auto value =
        record<R>("PanelProject", field("id", &R::id), field("clientId", &R::client_id), field("name", &R::name),
                  field("totals", &R::totals), field("runningEntryIds", &R::running_entry_ids));
};
template <>
struct Describe<bench::ClientRow> {
    using R = bench::ClientRow;
    static constexpr auto value =
        record<R>("PanelClient", field("id", &R::id), field("name", &R::name), field("color", &R::color),
                  field("currencyCode", &R::currency_code), field("totals", &R::totals),
                  field("projects", &R::projects), field("hasRunningTimer", &R::has_running_timer));
};
template <>
struct Describe<bench::Unassigned> {
    using R = bench::Unassigned;
    static constexpr auto value =
        record<R>("UnassignedEntry", field("id", &R::id), field("description", &R::description),
                  field("startTime", &R::start_time), field("endTime", &R::end_time),
                  field("durationMinutes", &R::duration_minutes), field("origin", &R::origin),
                  field("clientName", &R::client_name), field("billable", &R::billable));
};
template <>
struct Describe<bench::Snapshot> {
    using R = bench::Snapshot;
    static constexpr auto value = record<R>(
        "AppSnapshot", field("revision", &R::revision), field("dataRevision", &R::data_revision),
        field("now", &R::now), field("appVersion", &R::app_version), field("settings", &R::settings),
        field("clients", &R::clients), field("unassigned", &R::unassigned),
        field("recentProjectIds", &R::recent_project_ids), field("lastError", &R::last_error));
};

}  // namespace rure::core::record

namespace bench {
namespace {

std::string uuid(int kind, int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-4b1d-4c2e-9f00-%012d", 0x1000 * kind + n, n * 7919);
    return buf;
}

Snapshot heavy_snapshot() {
    Snapshot s;
    s.revision = 48213;
    s.data_revision = 912;
    s.now = UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 15, 0, 123'456'789).value();
    s.app_version = "0.19.4";
    s.settings.language = "de";
    s.settings.agents.project_mapping = {{"/home/me/src/rure", "Rure"}, {"/home/me/src/site", "Website"}};
    for (int c = 0; c < 200; ++c) {
        ClientRow client{uuid(1, c), "Kunde " + std::to_string(c) + " Müller & Söhne GmbH", "#3B82F6", "EUR",
                         Total{c * 61, c * 101.25, "EUR", {}}, {}, c % 17 == 0};
        for (int p = 0; p < 10; ++p) {
            const int n = c * 10 + p;
            client.projects.push_back(ProjectRow{uuid(2, n), client.id, "Projekt \"" + std::to_string(n) + "\"",
                                                 Total{n * 7, n * 12.5 + 0.1, "EUR", {}},
                                                 n % 97 == 0 ? std::vector<std::string>{uuid(3, n)}
                                                             : std::vector<std::string>{}});
        }
        s.clients.push_back(std::move(client));
    }
    for (int e = 0; e < 500; ++e) {
        const UtcDateTime start = UtcDateTime::from_unix(1'772'000'000 + e * 3600LL, (e % 4) * 250'000'000).value();
        s.unassigned.push_back(Unassigned{uuid(4, e), "Meeting mit Team " + std::to_string(e) + "\nNotizen",
                                          start, start.plus(1800), 30, rure::app::ipc::EntrySource::riri,
                                          e % 3 == 0 ? std::optional<std::string>("Kunde") : std::nullopt, e % 2 == 0});
    }
    for (int r = 0; r < 5; ++r) s.recent_project_ids.push_back(uuid(2, r));
    return s;
}

const std::string& heavy_text() {
    static const std::string text = rure::app::ipc::to_json_text(heavy_snapshot());
    return text;
}

void BM_SnapshotDecode(benchmark::State& state) {
    const std::string& text = heavy_text();
    for (auto _ : state) {
        auto decoded = rure::app::ipc::from_text<Snapshot>(text);
        if (!decoded) state.SkipWithError(decoded.error().text().c_str());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMillisecond);

void BM_SnapshotDecode_Baseline(benchmark::State& state) {
    const std::string& text = heavy_text();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotDecode_Baseline)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncode(benchmark::State& state) {
    const Snapshot snapshot = heavy_snapshot();
    const std::size_t size = heavy_text().size();
    for (auto _ : state) {
        std::string text = rure::app::ipc::to_json_text(snapshot);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMillisecond);

void BM_SnapshotEncode_Baseline(benchmark::State& state) {
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(heavy_text());
    const std::size_t size = heavy_text().size();
    for (auto _ : state) {
        std::string text = value.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotEncode_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
