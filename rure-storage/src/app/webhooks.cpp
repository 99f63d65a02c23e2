// Webhook configurations and their deliveries.
#include <atomic>
#include <charconv>

#include <fmt/format.h>

#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/app_local_types.hpp>
#include <rure/storage/kept_webhooks.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/write_ops.hpp>

#include "app_common.hpp"
#include "webhook_url.hpp"

namespace rure::storage {

using core::time::truncate_to_millis;
using rerud::base::unexpected;

namespace {

constexpr StoreTable kConfigTables[] = {StoreTable::WebhookConfig};
constexpr StoreTable kDeliveryTables[] = {StoreTable::WebhookDelivery};

StoreError webhook_not_found() { return WebhookError{WebhookError::Kind::NotFound}; }

const std::string& config_select(std::string_view clause) {
    static const std::string all = rows::with_columns("SELECT {} FROM webhook_config ORDER BY created_at DESC",
                                                      rows::kWebhookColumns);
    static const std::string active = rows::with_columns(
        "SELECT {} FROM webhook_config WHERE is_active = 1", rows::kWebhookColumns);
    return clause == "active" ? active : all;
}

// Name and URL of a new configuration, in the order a user corrects them.
StoreResult<void> check_new_webhook_fields(const NewWebhook& w) {
    if (core::text::trim(w.name).empty()) {
        return unexpected(StoreError(ValidationError::missing_field("Webhook name")));
    }
    if (core::text::char_count(w.name) > 100) {
        return unexpected(StoreError(ValidationError::field_too_long("Webhook name", 100)));
    }
    if (core::text::trim(w.url).empty()) {
        return unexpected(StoreError(ValidationError::missing_field("Webhook URL")));
    }
    // Read as the settings' check and every delivery read it, so that an address they accept
    // is created as an edit saves it.
    switch (webhook_url::read(w.url)) {
        case webhook_url::Reading::invalid: return unexpected(StoreError::validation(ValidationError::Kind::InvalidUrl));
        case webhook_url::Reading::not_https:
            return unexpected(StoreError::validation(ValidationError::Kind::HttpsRequired));
        case webhook_url::Reading::https: break;
    }
    return {};
}

}  // namespace

StoreResult<std::vector<WebhookConfig>> Store::list_webhooks() const {
    auto held = lock();
    return app::read_list<WebhookConfig>(*held, config_select("all"), {}, "webhook", rows::webhook_from_row);
}

StoreResult<std::optional<WebhookConfig>> Store::get_webhook(std::string_view id) const {
    auto held = lock();
    return rows::select_webhook(*held, id);
}

namespace {

StoreResult<std::vector<WebhookConfig>> read_active_webhooks(sql::Connection& conn) {
    return app::read_list<WebhookConfig>(conn, config_select("active"), {}, "webhook", rows::webhook_from_row);
}

// The count of configuration changes starts at a value of its own on every connection it is
// installed on, so that a count read on one connection never matches one of another.
std::atomic<std::int64_t> next_count_base{1};

StoreResult<void> install_change_count(sql::Connection& conn) {
    const std::int64_t base = next_count_base.fetch_add(1) << 32;
    std::string sql = fmt::format(
        "BEGIN;\n"
        "CREATE TEMP TABLE rure_webhook_config_changes (n INTEGER NOT NULL);\n"
        "INSERT INTO rure_webhook_config_changes VALUES ({});\n",
        base);
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        sql += fmt::format(
            "CREATE TEMP TRIGGER rure_webhook_config_{0} AFTER {0} ON main.webhook_config BEGIN\n"
            "UPDATE rure_webhook_config_changes SET n = n + 1;\nEND;\n",
            event);
    }
    sql += "COMMIT;";
    if (auto done = conn.execute_batch(sql); !done) {
        if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
        return unexpected(StoreError(std::move(done).error()));
    }
    return {};
}

}  // namespace

StoreResult<std::vector<WebhookConfig>> Store::active_webhooks_for_event(WebhookEvent event) const {
    std::vector<WebhookConfig> rows;
    {
        auto held = lock();
        rows = RERUD_TRY(read_active_webhooks(*held));
    }
    // The event list is matched here, not in SQL: a LIKE on a bound pattern makes SQLite prepare
    // the statement again at every binding, which costs more than reading the few rows.
    std::erase_if(rows, [&](const WebhookConfig& w) { return !w.listens_to(event); });
    return rows;
}

StoreResult<void> refresh_active_webhooks(const Store& store, KeptWebhooks& kept) {
    auto held = store.lock();
    sql::Connection& conn = held.connection();
    constexpr std::string_view kCount = "SELECT n FROM temp.rure_webhook_config_changes";
    if (!conn.prepare_cached(kCount)) {
        kept.valid = false;
        RERUD_TRY(install_change_count(conn));
    }
    auto read = [&]() -> StoreResult<void> {
        const std::int64_t changes = RERUD_TRY(lift(conn.query_int(kCount))).value_or(0);
        const std::int64_t version = RERUD_TRY(lift(conn.query_int("PRAGMA data_version"))).value_or(0);
        if (kept.valid && kept.connection == &conn && kept.changes == changes && kept.data_version == version) {
            return {};
        }
        kept.valid = false;
        kept.active = RERUD_TRY(read_active_webhooks(conn));
        kept.connection = &conn;
        kept.changes = changes;
        kept.data_version = version;
        kept.valid = true;
        return {};
    };
    auto done = read();
    if (!done) kept.valid = false;
    return done;
}

StoreResult<WebhookConfig> Store::create_webhook(const NewWebhook& webhook, UtcDateTime now) const {
    RERUD_TRY(check_new_webhook_fields(webhook));
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<WebhookConfig>(
        *this, "create_webhook", WriteScope::AppLocal, db::table_set_from_array(kConfigTables),
        [&](sql::Connection& conn) -> StoreResult<WebhookConfig> {
            // Names are unique ignoring letter case (full Unicode lower case).
            const std::string wanted = core::text::to_lower(webhook.name);
            auto stmt = RERUD_TRY(lift(conn.prepare("SELECT name FROM webhook_config")));
            for (;;) {
                const bool more = RERUD_TRY(lift(stmt.step()));
                if (!more) break;
                auto other = RERUD_TRY(lift(stmt.row().optional_text(0)));
                if (other && core::text::to_lower(*other) == wanted) {
                    return unexpected(StoreError::validation(ValidationError::Kind::DuplicateWebhookName));
                }
            }
            WebhookConfig w;
            w.id = webhook.id.empty() ? new_id() : webhook.id;
            if (!webhook.id.empty()) {
                auto existing = RERUD_TRY(rows::select_webhook(conn, webhook.id));
                if (existing) {
                    return unexpected(StoreError::sqlite(1555, "UNIQUE constraint failed: webhook_config.id"));
                }
            }
            w.name = webhook.name;
            w.url = webhook.url;
            w.events = webhook.events;
            w.is_active = webhook.is_active;
            w.retry_attempts = webhook.retry_attempts;
            w.timeout = webhook.timeout;
            w.created_at = at;
            w.updated_at = at;
            RERUD_TRY(rows::upsert_webhook(conn, w));
            return w;
        });
}

StoreResult<WebhookConfig> Store::save_webhook(std::string_view id, const WebhookUpdate& update,
                                               UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<WebhookConfig>(*this, "save_webhook", WriteScope::AppLocal,
                                    db::table_set_from_array(kConfigTables),
                                    [&](sql::Connection& conn) -> StoreResult<WebhookConfig> {
                                        auto found = RERUD_TRY(rows::select_webhook(conn, id));
                                        if (!found) return unexpected(webhook_not_found());
                                        WebhookConfig w = std::move(*found);
                                        w.name = update.name;
                                        w.url = update.url;
                                        w.events = update.events;
                                        w.is_active = update.is_active;
                                        w.retry_attempts = update.retry_attempts;
                                        w.timeout = update.timeout;
                                        w.updated_at = at;
                                        w.unread.erase("updated_at");
                                        RERUD_TRY(rows::upsert_webhook(conn, w));
                                        return w;
                                    });
}

StoreResult<void> Store::delete_webhook(std::string_view id) const {
    constexpr StoreTable tables[] = {StoreTable::WebhookConfig, StoreTable::WebhookDelivery};
    auto done = run_write<NoValue>(*this, "delete_webhook", WriteScope::AppLocal, db::table_set_from_array(tables),
                                   [&](sql::Connection& conn) -> StoreResult<NoValue> {
                                       const auto n = RERUD_TRY(lift(db::execute_with_params(
                                           conn, "DELETE FROM webhook_config WHERE id = ?1", {sql::Value(id)})));
                                       if (n == 0) return unexpected(webhook_not_found());
                                       return NoValue{};
                                   });
    if (!done) return unexpected(std::move(done).error());
    return {};
}

StoreResult<void> Store::save_webhook_delivery(const WebhookDelivery& delivery) const {
    return save_webhook_deliveries(std::span<const WebhookDelivery>(&delivery, 1));
}

StoreResult<void> Store::save_webhook_deliveries(std::span<const WebhookDelivery> deliveries) const {
    // Deliveries are no suite data and nothing captures them: the lean frame is enough. The
    // trigger saves its records with every stored change, so this is on the hot path.
    auto done = run_uncaptured_write<NoValue>(*this, "save_webhook_delivery", db::table_set_from_array(kDeliveryTables),
                                              [&](sql::Connection& conn) -> StoreResult<NoValue> {
                                                  for (const auto& delivery : deliveries) {
                                                      RERUD_TRY(rows::upsert_delivery(conn, delivery));
                                                  }
                                                  return NoValue{};
                                              });
    if (!done) return unexpected(std::move(done).error());
    return {};
}

StoreResult<std::vector<WebhookDelivery>> Store::due_webhook_deliveries(UtcDateTime now) const {
    static const std::string text = rows::with_columns(
        "SELECT {} FROM webhook_delivery\n"
        "WHERE (status = 'retrying' AND next_retry_at <= ?1) OR (status = 'pending' AND created_at < ?2)\n"
        "ORDER BY created_at ASC",
        rows::kDeliveryColumns);
    const UtcDateTime cutoff = now.plus(-kPendingDeliveryDueSeconds).value_or(UtcDateTime::min());
    auto held = lock();
    return app::read_list<WebhookDelivery>(*held, text, {app::ts(now), app::ts(cutoff)}, "webhook delivery",
                                           rows::delivery_from_row);
}

StoreResult<std::vector<WebhookDelivery>> Store::list_webhook_deliveries(std::string_view webhook_id,
                                                                         std::size_t limit) const {
    // The limit is written into the statement as a typed decimal number.
    const std::string text =
        rows::with_columns("SELECT {} FROM webhook_delivery WHERE webhook_id = ?1 ORDER BY created_at DESC LIMIT ",
                           rows::kDeliveryColumns) +
        std::to_string(static_cast<std::uint64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    auto held = lock();
    auto stmt = RERUD_TRY(lift(held->prepare(text)));
    RERUD_TRY(lift(stmt.bind(1, sql::Value(webhook_id))));
    std::vector<WebhookDelivery> out;
    for (;;) {
        const bool more = RERUD_TRY(lift(stmt.step()));
        if (!more) break;
        auto d = rows::delivery_from_row(stmt.row());
        if (!d) {
            app::db_log()->warn("rure-storage: skipped webhook delivery {} that cannot be read (database error: {})",
                                rows::row_id_for_message(stmt.row()), d.error().message);
            continue;
        }
        out.push_back(std::move(d).value());
    }
    return out;
}

StoreResult<std::int64_t> Store::prune_webhook_deliveries(std::int64_t days, UtcDateTime now) const {
    // Beyond the range of instants nothing is older than the cut-off.
    if (days > 106'751'991'167 || days < -106'751'991'167) return std::int64_t{0};
    const auto cutoff = now.plus(-days * 86'400);
    if (!cutoff) return std::int64_t{0};
    return prune_webhook_deliveries_before(*cutoff);
}

StoreResult<std::int64_t> Store::prune_webhook_deliveries_before(UtcDateTime cutoff) const {
    return run_write<std::int64_t>(
        *this, "prune_webhook_deliveries", WriteScope::AppLocal, db::table_set_from_array(kDeliveryTables),
        [&](sql::Connection& conn) -> StoreResult<std::int64_t> {
            return lift(db::execute_with_params(
                conn, "DELETE FROM webhook_delivery WHERE status IN ('delivered', 'failed') AND created_at < ?1",
                {app::ts(cutoff)}));
        });
}

}  // namespace rure::storage
