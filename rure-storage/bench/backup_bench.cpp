// Creating and restoring backups of a store with 110,000 time entries, plain and encrypted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "rure/storage/backup/create.hpp"
#include "rure/storage/backup/restore.hpp"
#include "rure/storage/rows.hpp"
#include "rure/storage/store.hpp"
#include "temp_dir.hpp"

namespace {
namespace backup_runs {

using namespace rure::storage;
namespace fs = std::filesystem;

constexpr int kEntries = 110'000;
constexpr int kClients = 40;

UtcDateTime utc(std::int64_t seconds) { return *UtcDateTime::from_unix(seconds); }

struct Fixture {
    rerud::support::testing::TempDir folder{"rure-backup-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<Store> store;

    Fixture() {
        auto opened = Store::open(dir / "rure.sqlite", nullptr);
        if (!opened) std::abort();
        store = std::make_unique<Store>(std::move(opened->store));
        auto held = store->lock();
        auto& conn = held.connection();
        (void)conn.execute_batch("BEGIN");
        for (int c = 0; c < kClients; ++c) {
            Client client;
            client.id = fmt::format("client-{}", c);
            client.name = fmt::format("Client {}", c);
            (void)rows::upsert_client(conn, client);
            Project project;
            project.id = fmt::format("project-{}", c);
            project.client_id = client.id;
            project.name = fmt::format("Project {}", c);
            (void)rows::upsert_project(conn, project);
        }
        for (int e = 0; e < kEntries; ++e) {
            TimeEntry entry;
            entry.id = new_id();
            entry.client_id = fmt::format("client-{}", e % kClients);
            entry.project_id = fmt::format("project-{}", e % kClients);
            entry.entry_description = fmt::format("Work on ticket #{} — review and follow-up", e);
            entry.start_time = utc(1'600'000'000 + static_cast<std::int64_t>(e) * 2400);
            entry.end_time = entry.start_time->plus(1800);
            entry.duration = 30;
            entry.created_at = entry.start_time;
            (void)rows::upsert_entry(conn, entry);
        }
        (void)conn.execute_batch("COMMIT");
    }
    ~Fixture() { store.reset(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CreateBackup(benchmark::State& state) {
    auto& f = fixture();
    const bool encrypted = state.range(0) != 0;
    std::optional<std::string_view> password;
    if (encrypted) password = "bench-password";
    for (auto _ : state) {
        auto summary = backup::create(*f.store, f.dir / "bench.zamtbackup", password, "bench", utc(1'700'000'000));
        if (!summary || summary->entries != kEntries) state.SkipWithError("backup failed");
    }
    state.SetLabel(encrypted ? "encrypted" : "plain");
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.dir / "bench.zamtbackup"));
}

void BM_RestoreBackup(benchmark::State& state) {
    auto& f = fixture();
    const bool encrypted = state.range(0) != 0;
    std::optional<std::string_view> password;
    if (encrypted) password = "bench-password";
    const auto file = f.dir / (encrypted ? "restore-enc.zamtbackup" : "restore-plain.zamtbackup");
    if (!backup::create(*f.store, file, password, "bench", utc(1'700'000'000))) {
        state.SkipWithError("backup failed");
        return;
    }
    for (auto _ : state) {
        auto outcome = backup::restore(*f.store, file, password, utc(1'700'000'100));
        if (!outcome) state.SkipWithError("restore failed");
    }
    state.SetLabel(encrypted ? "encrypted" : "plain");
}

BENCHMARK(BM_CreateBackup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RestoreBackup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace backup_runs
}  // namespace
