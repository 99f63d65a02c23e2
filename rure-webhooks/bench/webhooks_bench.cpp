// The webhooks at a heavy user's scale (110,000 entries, 2,000 projects): stopping a timer with
// five subscribed webhooks against none (the trigger builds five payloads with their project
// and month totals and stores five delivery records; attempts are handed to a runtime that
// drops them, so nothing is sent), beside the same writes made with the sqlite3 API alone, and a
// retry pass over 50,000 delivery records of which none is due (the selection every 30 seconds).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/base/log.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/webhooks/service.hpp>
#include <rure/webhooks/store_ports.hpp>

#include "raw_sqlite.hpp"
#include "temp_dir.hpp"

namespace {

using namespace rure::webhooks;
namespace fs = std::filesystem;
using rure::storage::Store;

constexpr int kEntries = 110'000;
constexpr int kProjects = 2'000;
constexpr int kClients = 200;
const std::int64_t kBase = 1'577'836'800;  // 2020-01-01 00:00:00 UTC

UtcDateTime utc(std::int64_t seconds) { return *UtcDateTime::from_unix(seconds); }

// Takes work and drops it: the trigger's attempts cost nothing here.
class DroppingRuntime final : public Runtime {
public:
    std::shared_ptr<Task> spawn(Work) override {
        auto task = std::make_shared<Task>();
        task->finish();
        return task;
    }
};

struct Fixture {
    rerud::support::testing::TempDir folder{"rure-webhooks-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<Store> store;
    std::shared_ptr<WebhookService> service;

    Fixture() {
        rerud::base::log::set_level("off");
        auto opened = Store::open(dir / "rure.sqlite", nullptr);
        if (!opened) std::abort();
        store = std::make_unique<Store>(std::move(opened->store));
        auto held = store->lock();
        const std::string sql = fmt::format(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {clients} - 1)"
            " INSERT INTO client (id, name, hourly_rate, rounding_increment_minutes, rounding_mode)"
            " SELECT printf('client-%d', i), printf('Client %d', i), 80 + i % 7, (i % 3) * 15, 'up' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {projects} - 1)"
            " INSERT INTO project (id, client_id, name, hourly_rate) SELECT printf('project-%d', i),"
            " printf('client-%d', i % {clients}), printf('Project %d', i), (i % 4) * 30 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {entries} - 1)"
            " INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time,"
            " duration, is_running, is_manual, billable, created_at, updated_at)"
            " SELECT printf('entry-%d', i), printf('client-%d', (i % {projects}) % {clients}),"
            " printf('project-%d', i % {projects}), printf('Work %d', i),"
            " strftime('%Y-%m-%d %H:%M:%S.000', {base} + i * 3600, 'unixepoch'),"
            " strftime('%Y-%m-%d %H:%M:%S.000', {base} + i * 3600 + 600 + (i % 5) * 60, 'unixepoch'),"
            " 10 + (i % 5), 0, 1, i % 9 <> 0, strftime('%Y-%m-%d %H:%M:%S.000', {base}, 'unixepoch'),"
            " strftime('%Y-%m-%d %H:%M:%S.000', {base}, 'unixepoch') FROM n;"
            "COMMIT;",
            fmt::arg("clients", kClients), fmt::arg("projects", kProjects), fmt::arg("entries", kEntries),
            fmt::arg("base", kBase));
        if (!held->execute_batch(sql)) std::abort();
    }
    ~Fixture() {
        service.reset();
        store.reset();
    }

    void make_service(int webhooks) {
        const auto clock = [] { return utc(kBase + std::int64_t{kEntries} * 3600); };
        WebhookService::Options options;
        options.clock = clock;
        service = WebhookService::create(
            std::make_shared<AppWebhookStore>(*store, clock),
            std::make_shared<KeyringSecretStore>(std::make_shared<rure::storage::backup::keyring::MemoryCredentialStore>()),
            std::make_shared<AppPayloadContext>(*store, [] { return BillingDefaults{"EUR", {}}; }), options);
        service::set_runtime(*service, std::make_shared<DroppingRuntime>());
        for (int i = 0; i < webhooks; ++i) {
            WebhookEdit edit;
            edit.name = fmt::format("Hook {}", i);
            edit.url = fmt::format("https://hooks{}.example.com/rure", i);
            edit.events = {rure::core::WebhookEvent::time_entry_stopped};
            edit.secret = SecretChange::set("secret");
            if (!service::create_webhook(*service, edit)) std::abort();
        }
    }
};

void stop_timer(benchmark::State& state) {
    const int webhooks = static_cast<int>(state.range(0));
    Fixture f;
    f.make_service(webhooks);
    const UtcDateTime now = f.service->now();
    auto started = f.store->start_timer("project-7", "bench", now, false, now);
    if (!started) std::abort();
    std::int64_t i = 0;
    for (auto _ : state) {
        auto r = f.store->stop_timer(started->entry.id, utc(now.unix_seconds() + 60 + i++), now);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            break;
        }
        if (webhooks > 0) benchmark::DoNotOptimize(service::trigger_all(f.service, r->triggers));
    }
}

void BM_StopTimer(benchmark::State& state) { stop_timer(state); }

// Baseline of BM_StopTimer: the same store writes made with the sqlite3 API alone on the same
// file, with nothing computed, captured or kept. The stop is one update of the entry's row; with
// webhooks, five delivery records follow in one transaction as the trigger stores them: ids
// made as the trigger makes them and the payload text of a real trigger. Its /5 over its /0 is
// what the schema itself costs the trigger.
void BM_StopTimer_Baseline(benchmark::State& state) {
    const int webhooks = static_cast<int>(state.range(0));
    Fixture f;
    f.make_service(5);
    const UtcDateTime now = f.service->now();
    auto started = f.store->start_timer("project-7", "bench", now, false, now);
    if (!started) std::abort();
    auto first = f.store->stop_timer(started->entry.id, utc(now.unix_seconds() + 60), now);
    if (!first) std::abort();
    service::trigger_all(f.service, first->triggers);

    rerud::sqlite::bench::RawConnection raw(f.dir / "rure.sqlite", "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    sqlite3_stmt* begin = raw.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* commit = raw.prepare("COMMIT");
    sqlite3_stmt* stop = raw.prepare(
        "UPDATE time_entry SET end_time = ?1, duration = ?2, is_running = 0, last_heartbeat = ?1, updated_at = ?3"
        " WHERE id = ?4");
    sqlite3_stmt* insert = raw.prepare(
        "INSERT INTO webhook_delivery (id, webhook_id, event, payload, status, attempts, created_at)"
        " VALUES (?1, ?2, 'time_entry_stopped', ?3, 'pending', 0, ?4)");
    std::string payload;
    std::vector<std::string> hooks;
    {
        sqlite3_stmt* read = raw.prepare("SELECT payload FROM webhook_delivery LIMIT 1");
        if (sqlite3_step(read) != SQLITE_ROW) std::abort();
        payload = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
        sqlite3_reset(read);
        read = raw.prepare("SELECT id FROM webhook_config ORDER BY rowid");
        while (sqlite3_step(read) == SQLITE_ROW) hooks.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
        sqlite3_reset(read);
    }
    const auto run = &rerud::sqlite::bench::RawConnection::run;
    const std::string entry_id = started->entry.id;
    const std::string created = "2026-12-16 10:00:00.000";
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::string end = fmt::format("2026-12-16 {:02}:{:02}:{:02}.000", i / 3600 % 24, i / 60 % 60, i % 60);
        bool ok = run(begin);
        sqlite3_bind_text(stop, 1, end.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(stop, 2, 1 + i++);
        sqlite3_bind_text(stop, 3, end.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(stop, 4, entry_id.c_str(), -1, SQLITE_STATIC);
        ok = ok && run(stop) && run(commit);
        if (webhooks > 0) {
            const auto ids = service::new_ids(static_cast<std::size_t>(webhooks));
            ok = ok && run(begin);
            for (int w = 0; w < webhooks && ok; ++w) {
                sqlite3_bind_text(insert, 1, ids[static_cast<std::size_t>(w)].c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 2, hooks[static_cast<std::size_t>(w) % hooks.size()].c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, created.c_str(), -1, SQLITE_STATIC);
                ok = run(insert);
            }
            ok = ok && run(commit);
        }
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(raw.db()));
            break;
        }
    }
    state.counters["payload_bytes"] = static_cast<double>(payload.size());
}

// The parts of the trigger above, each alone: the payload figures of one stopped entry (its
// project's total and its month's totals, as looked up once per trigger) and the store write of
// five delivery records.
void BM_TriggerFigures(benchmark::State& state) {
    Fixture f;
    f.make_service(0);
    const UtcDateTime now = f.service->now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.service->context().project_total_minutes("project-7"));
        benchmark::DoNotOptimize(f.service->context().month_totals(now));
    }
}

void BM_TriggerDeliveryRecords(benchmark::State& state) {
    Fixture f;
    f.make_service(5);
    const UtcDateTime now = f.service->now();
    auto hooks = f.store->list_webhooks();
    if (!hooks) std::abort();
    std::vector<WebhookDelivery> records;
    for (const auto& hook : *hooks) {
        WebhookDelivery d;
        d.webhook_id = hook.id;
        d.event = "time_entry_stopped";
        d.payload = std::string(900, 'x');
        d.status = DeliveryStatus::pending;
        d.created_at = now;
        records.push_back(std::move(d));
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        for (auto& d : records) d.id = fmt::format("delivery-{}", i++);
        if (auto saved = f.store->save_webhook_deliveries(records); !saved) {
            state.SkipWithError(saved.error().text().c_str());
            break;
        }
    }
}

// 50,000 records: delivered and failed ones, retrying ones due later, pending ones within
// their grace.
void BM_RetryPassOverFiftyThousandDeliveries(benchmark::State& state) {
    Fixture f;
    f.make_service(5);
    const UtcDateTime now = f.service->now();
    {
        auto held = f.store->lock();
        const std::string sql = fmt::format(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 50000 - 1)"
            " INSERT INTO webhook_delivery (id, webhook_id, event, payload, status, attempts, created_at,"
            " last_attempt_at, next_retry_at)"
            " SELECT printf('delivery-%d', i), (SELECT id FROM webhook_config WHERE rowid = 1 + i % 5),"
            " 'time_entry_stopped', '{{}}',"
            " CASE WHEN i % 50 = 0 THEN 'retrying' WHEN i % 50 = 1 THEN 'pending' WHEN i % 3 = 0 THEN 'failed'"
            " ELSE 'delivered' END, i % 4,"
            " strftime('%Y-%m-%d %H:%M:%S.000', {now} - CASE WHEN i % 50 = 1 THEN 30 ELSE i * 40 END, 'unixepoch'),"
            " NULL, CASE WHEN i % 50 = 0 THEN strftime('%Y-%m-%d %H:%M:%S.000', {now} + 600, 'unixepoch') END"
            " FROM n;"
            "COMMIT;",
            fmt::arg("now", now.unix_seconds()));
        if (auto done = held->execute_batch(sql); !done) {
            state.SkipWithError(done.error().message.c_str());
            return;
        }
    }
    for (auto _ : state) service::retry_pass(f.service, now);
}

}  // namespace

BENCHMARK(BM_StopTimer)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopTimer_Baseline)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriggerFigures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriggerDeliveryRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetryPassOverFiftyThousandDeliveries)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
