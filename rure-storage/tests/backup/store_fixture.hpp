// A real store file with some data, and a dump of its whole content for comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "rure/storage/rows.hpp"
#include "rure/storage/store.hpp"
#include "test_util.hpp"

namespace rure::storage::backup::testing {

inline Store open_store(const std::filesystem::path& path) {
    auto opened = Store::open(path, nullptr);
    if (!opened) throw std::runtime_error("store did not open: " + opened.error().text());
    return std::move(opened->store);
}

// Key rounds for encrypted backups in tests where the count is not what is tested: the header
// records the count and reading uses it, and under the sanitizers the real 200,000 rounds take
// seconds per backup written or read.
inline constexpr std::uint32_t kQuickIterations = 1000;

inline UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s);
}

// `clients` clients with one project each and `entries` finished entries spread over them.
inline void add_data(const Store& store, int clients, int entries, const std::string& tag = "a") {
    auto held = store.lock();
    auto& conn = held.connection();
    if (!conn.execute_batch("BEGIN").has_value()) throw std::runtime_error("begin failed");
    for (int c = 0; c < clients; ++c) {
        Client client;
        client.id = fmt::format("{}-client-{}", tag, c);
        client.name = fmt::format("Client {} {}", tag, c);
        client.hourly_rate = 80 + c;
        client.created_at = utc(2024, 1, 1);
        if (!rows::upsert_client(conn, client)) throw std::runtime_error("client");
        Project project;
        project.id = fmt::format("{}-project-{}", tag, c);
        project.client_id = client.id;
        project.name = fmt::format("Project {} {}", tag, c);
        if (!rows::upsert_project(conn, project)) throw std::runtime_error("project");
    }
    for (int e = 0; e < entries; ++e) {
        TimeEntry entry;
        entry.id = fmt::format("{}-entry-{}", tag, e);
        int c = clients > 0 ? e % clients : 0;
        if (clients > 0) {
            entry.client_id = fmt::format("{}-client-{}", tag, c);
            entry.project_id = fmt::format("{}-project-{}", tag, c);
        }
        entry.entry_description = fmt::format("Work item {} of {}", e, tag);
        auto start = utc(2024, 1, 1).plus(static_cast<std::int64_t>(e) * 3600);
        entry.start_time = start;
        entry.end_time = start->plus(1800);
        entry.duration = 30;
        entry.created_at = start;
        if (!rows::upsert_entry(conn, entry)) throw std::runtime_error("entry");
    }
    if (!conn.execute_batch("COMMIT").has_value()) throw std::runtime_error("commit failed");
}

inline void add_running_entry(const Store& store, const std::string& id, UtcDateTime start,
                              std::optional<UtcDateTime> heartbeat) {
    auto held = store.lock();
    TimeEntry entry;
    entry.id = id;
    entry.start_time = start;
    entry.is_running = true;
    entry.last_heartbeat = heartbeat;
    if (!rows::upsert_entry(held.connection(), entry)) throw std::runtime_error("running entry");
}

// Every row of every table, through the store's own connection (so it also proves that the
// store answers queries).
inline std::string dump(const Store& store) {
    auto held = store.lock();
    auto& conn = held.connection();
    std::string out;
    auto tables = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY name");
    if (!tables) return "<no schema: " + tables.error().message + ">";
    auto names = tables->collect<std::string>([](const sql::Row& r) { return r.text(0); });
    if (!names) return "<no schema>";
    for (const auto& name : *names) {
        out += "## " + name + "\n";
        auto stmt = conn.prepare("SELECT * FROM \"" + name + "\" ORDER BY 1");
        if (!stmt) return "<unreadable " + name + ">";
        for (;;) {
            auto more = stmt->step();
            if (!more) return "<step failed>";
            if (!*more) break;
            auto row = stmt->row();
            for (int i = 0; i < row.column_count(); ++i) {
                switch (row.type(i)) {
                    case sql::ColumnType::Null: out += "NULL"; break;
                    case sql::ColumnType::Integer: out += std::to_string(row.int64(i).value_or(0)); break;
                    case sql::ColumnType::Float: out += fmt::format("{}", row.real(i).value_or(0)); break;
                    case sql::ColumnType::Text: out += "'" + row.text(i).value_or("") + "'"; break;
                    case sql::ColumnType::Blob: out += "<blob>"; break;
                }
                out += '|';
            }
            out += '\n';
        }
    }
    return out;
}

inline std::size_t count_hidden_scratch(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name.starts_with(".rure-backup-") || name.starts_with(".rure-restore-") || name.find(".restore-") != std::string::npos ||
            name.ends_with(".tmp"))
            ++n;
    }
    return n;
}

}  // namespace rure::storage::backup::testing
