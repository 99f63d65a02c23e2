#include "rure/storage/backup/coredata.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <rure/core/text.hpp>

#include "rure/storage/backup/macos.hpp"

namespace rure::storage::backup::coredata {

using rerud::base::expected;
using rerud::base::unexpected;
using V = ModelVersion;

std::string_view to_text(ModelVersion v) noexcept {
    static constexpr std::string_view names[] = {"V1", "V2", "V3", "V4", "V5", "V6", "V7"};
    return names[static_cast<int>(v) - 1];
}

std::optional<ModelVersion> model_from_name(std::string_view name) noexcept {
    if (name.empty() || name == "Quillomar") return V::V1;
    if (name.size() == 1 && name[0] >= '2' && name[0] <= '7') return static_cast<ModelVersion>(name[0] - '0');
    return std::nullopt;
}

const std::array<EntitySpec, 6>& known_entities() {
    static const std::array<EntitySpec, 6> entities = {{
        {"Client", "ZCLIENT",
         {{"ZCOLOR", V::V1}, {"ZCREATEDAT", V::V1}, {"ZHOURLYRATE", V::V1}, {"ZID", V::V1}, {"ZISACTIVE", V::V1},
          {"ZNAME", V::V1}, {"ZUPDATEDAT", V::V1}, {"ZCURRENCYCODE", V::V3}, {"ZROUNDINGINCREMENTMINUTES", V::V3},
          {"ZROUNDINGMODE", V::V3}, {"ZKGORGID", V::V5}},
         V::V1},
        {"Project", "ZPROJECT",
         {{"ZCREATEDAT", V::V1}, {"ZPROJECTDESCRIPTION", V::V1}, {"ZHOURLYRATE", V::V1}, {"ZID", V::V1},
          {"ZISACTIVE", V::V1}, {"ZNAME", V::V1}, {"ZUPDATEDAT", V::V1}, {"ZCLIENT", V::V1},
          {"ZBILLABLEDEFAULT", V::V3}, {"ZROUNDINGINCREMENTMINUTES", V::V3}, {"ZROUNDINGMODE", V::V3},
          {"ZKGENGAGEMENTID", V::V5}, {"ZBUDGETAMOUNT", V::V6}, {"ZBUDGETPERIOD", V::V6}, {"ZBUDGETTYPE", V::V6}},
         V::V1},
        {"TimeEntry", "ZTIMEENTRY",
         {{"ZCREATEDAT", V::V1}, {"ZENTRYDESCRIPTION", V::V1}, {"ZDURATION", V::V1}, {"ZENDTIME", V::V1},
          {"ZID", V::V1}, {"ZISMANUAL", V::V1}, {"ZISRUNNING", V::V1}, {"ZSTARTTIME", V::V1}, {"ZUPDATEDAT", V::V1},
          {"ZCLIENT", V::V1}, {"ZPROJECT", V::V1}, {"ZBILLABLE", V::V3}, {"ZLASTHEARTBEAT", V::V3},
          {"ZNOTES", V::V3}, {"ZKGINVOICEREF", V::V5}, {"ZFROZENEARNINGS", V::V7}},
         V::V1},
        {"WebhookConfig", "ZWEBHOOKCONFIG",
         {{"ZCREATEDAT", V::V1}, {"ZEVENTS", V::V1}, {"ZID", V::V1}, {"ZISACTIVE", V::V1}, {"ZNAME", V::V1},
          {"ZRETRYATTEMPTS", V::V1}, {"ZSECRET", V::V1}, {"ZTIMEOUT", V::V1}, {"ZUPDATEDAT", V::V1},
          {"ZURL", V::V1}},
         V::V1},
        {"WebhookDelivery", "ZWEBHOOKDELIVERY",
         {{"ZATTEMPTS", V::V1}, {"ZCREATEDAT", V::V1}, {"ZEVENT", V::V1}, {"ZID", V::V1}, {"ZLASTATTEMPTAT", V::V1},
          {"ZNEXTRETRYAT", V::V1}, {"ZPAYLOAD", V::V1}, {"ZRESPONSEBODY", V::V1}, {"ZRESPONSECODE", V::V1},
          {"ZSTATUS", V::V1}, {"ZWEBHOOK", V::V1}},
         V::V1},
        {"ActivitySample", "ZACTIVITYSAMPLE",
         {{"ZAPPBUNDLEID", V::V4}, {"ZAPPNAME", V::V4}, {"ZTIMESTAMP", V::V4}},
         V::V4},
    }};
    return entities;
}

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

sql::Result<std::uint64_t> count_rows(sql::Connection& conn, std::string_view table) {
    auto stmt = RERUD_TRY(conn.prepare(fmt::format("SELECT COUNT(*) FROM {}", quote_ident(table))));
    auto more = RERUD_TRY(stmt.step());
    if (!more) return unexpected(sql::Error{sql::kError, "Query returned no rows"});
    auto n = RERUD_TRY(stmt.row().int64(0));
    return static_cast<std::uint64_t>(n);
}

sql::Result<std::vector<std::string>> column_names(sql::Connection& conn, std::string_view table) {
    auto stmt = RERUD_TRY(conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid"));
    RERUD_TRY(stmt.bind(1, sql::Value(table)));
    return stmt.collect<std::string>([](const sql::Row& row) { return row.text(0); });
}

// The first 60 characters, with "…" when there were more.
std::string shorten(std::string_view text) {
    const std::string_view kept = core::text::prefix_chars(text, 60);
    return kept.size() < text.size() ? std::string(kept) + "…" : std::string(text);
}

std::string list_text(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < 10; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    if (items.size() > 10) out += fmt::format(", … (+{})", items.size() - 10);
    return out;
}

StoreResult<CoreDataSnapshot> read_store(sql::Connection& conn, std::optional<std::string_view> claimed_name) {
    auto sqlerr = [](sql::Error e) { return unexpected(StoreError(std::move(e))); };
    CoreDataSnapshot snap;
    if (claimed_name) {
        snap.claimed_name = std::string(*claimed_name);
        snap.claimed_model = model_from_name(*claimed_name);
    }
    const auto& entities = known_entities();

    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    if (!stmt) return sqlerr(stmt.error());
    auto names = stmt->collect<std::string>([](const sql::Row& row) { return row.text(0); });
    if (!names) return sqlerr(names.error());

    for (const auto& name : *names) {
        if ((name.size() > 6 && name.starts_with("sqlite_")) || name == "Z_METADATA" || name == "Z_PRIMARYKEY" ||
            name == "Z_MODELCACHE")
            continue;
        auto it = std::find_if(entities.begin(), entities.end(), [&](const EntitySpec& e) { return e.table == name; });
        if (it == entities.end()) {
            auto rows = count_rows(conn, name);
            if (!rows) return sqlerr(rows.error());
            snap.unknown_tables.push_back({name, *rows});
            continue;
        }
        const EntitySpec& spec = *it;
        auto slot = static_cast<std::size_t>(it - entities.begin());
        snap.detected_model = std::max(snap.detected_model, spec.since);
        if (snap.claimed_model && *snap.claimed_model < spec.since) snap.newer_than_claimed.push_back(name);
        auto rows = count_rows(conn, name);
        if (!rows) return sqlerr(rows.error());
        snap.source_counts[slot] = *rows;
        auto columns = column_names(conn, name);
        if (!columns) return sqlerr(columns.error());
        snap.tables.push_back({name, *columns, static_cast<std::int64_t>(*rows)});
        if (std::find(columns->begin(), columns->end(), "Z_PK") == columns->end()) snap.missing_z_pk.push_back(name);
        for (const auto& column : *columns) {
            if (column == "Z_PK" || column == "Z_ENT" || column == "Z_OPT") continue;
            auto known = std::find_if(spec.columns.begin(), spec.columns.end(),
                                      [&](const ColumnSpec& c) { return c.name == column; });
            if (known != spec.columns.end()) {
                snap.detected_model = std::max(snap.detected_model, known->since);
                if (snap.claimed_model && spec.since <= *snap.claimed_model && known->since > *snap.claimed_model)
                    snap.newer_than_claimed.push_back(name + "." + column);
            } else {
                auto count = conn.prepare(fmt::format("SELECT COUNT(*) FROM {} WHERE {} IS NOT NULL",
                                                      quote_ident(name), quote_ident(column)));
                if (!count) return sqlerr(count.error());
                auto more = count->step();
                if (!more) return sqlerr(more.error());
                if (!*more) return sqlerr(sql::Error{sql::kError, "Query returned no rows"});
                auto n = count->row().int64(0);
                if (!n) return sqlerr(n.error());
                snap.unknown_columns.push_back({name, column, static_cast<std::uint64_t>(*n)});
            }
        }
        if (snap.claimed_model) {
            for (const auto& c : spec.columns)
                if (c.since <= *snap.claimed_model &&
                    std::find(columns->begin(), columns->end(), c.name) == columns->end())
                    snap.missing_columns.push_back(name + "." + std::string(c.name));
        }
    }

    auto present = [&](std::string_view table) {
        return std::find(names->begin(), names->end(), table) != names->end();
    };
    if (snap.claimed_model) {
        for (const auto& e : entities)
            if (e.since <= *snap.claimed_model && !present(e.table)) snap.missing_tables.emplace_back(e.table);
        if (*snap.claimed_model == V::V1)
            for (std::string_view t : {"ZCLIENT", "ZPROJECT", "ZTIMEENTRY"})
                if (!present(t)) snap.first_model_missing.emplace_back(t);
    }

    if (present("Z_PRIMARYKEY")) {
        auto cols = column_names(conn, "Z_PRIMARYKEY");
        if (!cols) return sqlerr(cols.error());
        if (std::find(cols->begin(), cols->end(), "Z_NAME") != cols->end()) {
            auto pk = conn.prepare("SELECT Z_NAME FROM Z_PRIMARYKEY WHERE Z_NAME IS NOT NULL ORDER BY Z_ENT");
            if (!pk) return sqlerr(pk.error());
            auto entity_names = pk->collect<std::string>([](const sql::Row& row) { return row.text(0); });
            if (!entity_names) return sqlerr(entity_names.error());
            for (auto& n : *entity_names) {
                bool known = std::any_of(entities.begin(), entities.end(),
                                         [&](const EntitySpec& e) { return e.entity == n; });
                if (!known) snap.unknown_entities.push_back(std::move(n));
            }
        }
    }
    return snap;
}

StoreResult<void> check_model(const CoreDataSnapshot& snap) {
    std::vector<std::string> findings;
    if (snap.claimed_name && !snap.claimed_model)
        findings.push_back(fmt::format("das Backup nennt das Datenmodell „{}“, das diese Version nicht kennt",
                                       shorten(*snap.claimed_name)));
    if (!snap.newer_than_claimed.empty())
        findings.push_back(fmt::format("die Struktur gehört zu einem neueren Modell als „{}“ im Backup-Kopf: {}",
                                       snap.claimed_name.value_or("?"), list_text(snap.newer_than_claimed)));
    if (!snap.first_model_missing.empty())
        findings.push_back(fmt::format(
            "der Name „{}“ gilt nur zusammen mit den Tabellen des ersten Modells, es fehlen {}", "Quillomar",
            list_text(snap.first_model_missing)));
    if (!snap.missing_z_pk.empty())
        findings.push_back(fmt::format("ohne Z_PK-Spalte: {}", list_text(snap.missing_z_pk)));
    if (auto items = macos::collect_unknown_tables(snap.unknown_tables); !items.empty())
        findings.push_back(fmt::format("unbekannte Tabellen mit Daten: {}", list_text(items)));
    if (auto items = macos::collect_unknown_columns(snap.unknown_columns); !items.empty())
        findings.push_back(fmt::format("unbekannte Spalten mit Daten: {}", list_text(items)));
    if (findings.empty()) return {};
    std::string joined;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) joined += "; ";
        joined += findings[i];
    }
    return unexpected(StoreError(BackupError::unknown_core_data_model(std::move(joined))));
}

}  // namespace rure::storage::backup::coredata
