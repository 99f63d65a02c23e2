#include <rure/webhooks/store_ports.hpp>

#include <algorithm>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/text.hpp>

namespace rure::webhooks {

using rerud::base::unexpected;

namespace {

template <class T>
WebhookStore::Result<T> lift(storage::StoreResult<T> r) {
    if (!r) return unexpected(r.error().text());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(r).value();
    }
}

}  // namespace

// ---- configurations and deliveries

WebhookStore::Result<std::vector<WebhookConfig>> AppWebhookStore::list_webhooks() {
    return lift(store_.list_webhooks());
}

WebhookStore::Result<std::optional<WebhookConfig>> AppWebhookStore::get_webhook(std::string_view id) {
    return lift(store_.get_webhook(id));
}

WebhookStore::Result<void> AppWebhookStore::create_webhook(const WebhookConfig& config) {
    storage::NewWebhook w;
    w.id = config.id;
    w.name = config.name.value_or("");
    w.url = config.url.value_or("");
    w.events = config.events.value_or("");
    w.retry_attempts = config.retry_attempts;
    w.timeout = config.timeout;
    w.is_active = config.is_active;
    auto created = store_.create_webhook(w, config.created_at.value_or(now()));
    if (!created) return unexpected(created.error().text());
    return {};
}

WebhookStore::Result<void> AppWebhookStore::save_webhook(const WebhookConfig& config) {
    storage::WebhookUpdate u;
    u.name = config.name;
    u.url = config.url;
    u.events = config.events;
    u.retry_attempts = config.retry_attempts;
    u.timeout = config.timeout;
    u.is_active = config.is_active;
    auto saved = store_.save_webhook(config.id, u, config.updated_at.value_or(now()));
    if (!saved) return unexpected(saved.error().text());
    return {};
}

WebhookStore::Result<bool> AppWebhookStore::delete_webhook(std::string_view id) {
    auto deleted = store_.delete_webhook(id);
    if (deleted) return true;
    if (deleted.error().get_if<storage::WebhookError>() != nullptr) return false;
    return unexpected(deleted.error().text());
}

WebhookStore::Result<std::vector<WebhookConfig>> AppWebhookStore::active_webhooks_for_event(core::WebhookEvent event) {
    std::lock_guard lock(active_mutex_);
    RERUD_TRY(lift(storage::refresh_active_webhooks(store_, active_)));
    std::vector<WebhookConfig> out;
    for (const auto& hook : active_.active) {
        if (hook.listens_to(event)) out.push_back(hook);
    }
    return out;
}

WebhookStore::Result<void> AppWebhookStore::create_delivery(const WebhookDelivery& delivery) {
    return lift(store_.save_webhook_delivery(delivery));
}

WebhookStore::Result<void> AppWebhookStore::create_deliveries(std::span<const WebhookDelivery> deliveries) {
    return lift(store_.save_webhook_deliveries(deliveries));
}

WebhookStore::Result<void> AppWebhookStore::update_delivery(const WebhookDelivery& delivery) {
    return lift(store_.save_webhook_delivery(delivery));
}

WebhookStore::Result<std::vector<WebhookDelivery>> AppWebhookStore::due_deliveries(UtcDateTime now,
                                                                                   std::chrono::seconds pending_grace) {
    auto due = RERUD_TRY(lift(store_.due_webhook_deliveries(now)));
    std::erase_if(due, [&](const WebhookDelivery& d) { return !store::is_due(d, now, pending_grace); });
    return due;
}

WebhookStore::Result<std::uint64_t> AppWebhookStore::prune_deliveries(UtcDateTime cutoff) {
    const auto removed = RERUD_TRY(lift(store_.prune_webhook_deliveries_before(cutoff)));
    return static_cast<std::uint64_t>(std::max<std::int64_t>(removed, 0));
}

WebhookStore::Result<std::vector<WebhookDelivery>> AppWebhookStore::list_deliveries(
    std::optional<std::string_view> webhook_id, std::uint64_t limit) {
    if (webhook_id) return lift(store_.list_webhook_deliveries(*webhook_id, limit));
    std::vector<WebhookDelivery> all;
    for (const auto& hook : RERUD_TRY(lift(store_.list_webhooks()))) {
        auto some = RERUD_TRY(lift(store_.list_webhook_deliveries(hook.id, limit)));
        std::move(some.begin(), some.end(), std::back_inserter(all));
    }
    // Newest first; records without a creation time last.
    std::stable_sort(all.begin(), all.end(), [](const WebhookDelivery& a, const WebhookDelivery& b) {
        if (!a.created_at || !b.created_at) return a.created_at.has_value() && !b.created_at.has_value();
        return *a.created_at > *b.created_at;
    });
    if (all.size() > limit) all.resize(limit);
    return all;
}

// ---- payload figures

// The kept catalog holds every client and project as a read by id gives it (it is read again
// whenever one changes). It finds ids folded by Unicode, the store's key by ASCII letter case
// alone: only a record whose id matches that way is the row a read by id returns; for any
// other the store is asked.
std::optional<Client> AppPayloadContext::client(std::string_view id) {
    if (const auto index = catalog()) {
        if (const Client* c = index->client(id); c && core::text::eq_ascii_ignore_case(c->id, id)) return *c;
    }
    auto found = store_.get_client(id);
    return found ? std::move(*found) : std::nullopt;
}

std::optional<Project> AppPayloadContext::project(std::string_view id) {
    if (const auto index = catalog()) {
        if (const Project* p = index->project(id); p && core::text::eq_ascii_ignore_case(p->id, id)) return *p;
    }
    auto found = store_.get_project(id);
    return found ? std::move(*found) : std::nullopt;
}

AppPayloadContext::AppPayloadContext(storage::Store store, std::function<BillingDefaults()> defaults)
    : store_(std::move(store)), defaults_(std::move(defaults)) {}

void AppPayloadContext::hold_figures() {
    std::lock_guard lock(figures_mutex_);
    // Each hold starts from figures brought up to date, also one that begins while another is
    // open: a change stored while the payloads of an earlier one are built is in its own.
    ++holds_;
    fresh_in_hold_ = false;
}

void AppPayloadContext::release_figures() {
    std::lock_guard lock(figures_mutex_);
    if (holds_ > 0) --holds_;
}

bool AppPayloadContext::refresh(std::optional<std::pair<UtcDateTime, UtcDateTime>> month,
                                std::optional<std::string_view> project_id) {
    // A project total not kept yet is read at the journal's current place, so it always takes
    // a full refresh.
    const bool kept = figures_.valid && (!month || figures_.month == month) &&
                      (!project_id || figures_.project_minutes.contains(core::text::ascii_lower(*project_id)));
    if (holds_ > 0 && fresh_in_hold_ && kept) return true;
    if (!storage::refresh_webhook_figures(store_, figures_, month, project_id)) return false;
    fresh_in_hold_ = holds_ > 0;
    return true;
}

std::int64_t AppPayloadContext::project_total_minutes(std::string_view project_id) {
    std::lock_guard lock(figures_mutex_);
    if (!refresh(std::nullopt, project_id)) return 0;
    const auto it = figures_.project_minutes.find(core::text::ascii_lower(project_id));
    return it == figures_.project_minutes.end() ? 0 : it->second;
}

std::shared_ptr<const core::calc::CatalogIndex> AppPayloadContext::catalog() {
    std::lock_guard lock(figures_mutex_);
    if (!refresh(std::nullopt, std::nullopt)) return nullptr;
    return figures_.catalog;
}

EntryAmounts AppPayloadContext::entry_amounts(const TimeEntry& entry, UtcDateTime payload_time) {
    const auto index = catalog();
    const core::calc::CatalogIndex empty;
    const core::calc::CatalogIndex& catalog = index ? *index : empty;
    const BillingDefaults defaults = defaults_ ? defaults_() : BillingDefaults{};
    const core::calc::BillingContext billing{catalog, defaults.currency_code, defaults.rounding};

    EntryAmounts amounts;
    amounts.currency_code = core::calc::client_currency_code(billing, catalog.client_of(entry));
    amounts.hourly_rate = core::calc::effective_hourly_rate(billing, entry);
    amounts.billed_minutes = core::calc::billed_minutes(billing, entry, payload_time);
    // Earnings price the entry whether billable or not; billed earnings only when billable.
    TimeEntry priced = entry;
    priced.billable = true;
    amounts.earnings = core::calc::entry_earnings(billing, priced, payload_time);
    amounts.billed_earnings = core::calc::entry_earnings(billing, entry, payload_time);
    return amounts;
}

MonthTotals AppPayloadContext::month_totals(UtcDateTime payload_time) {
    namespace cal = core::calc::calendar;
    const auto month = cal::period_bounds(store_.calendar(), cal::CalendarUnit::month, payload_time);
    const BillingDefaults defaults = defaults_ ? defaults_() : BillingDefaults{};
    std::lock_guard lock(figures_mutex_);
    if (!refresh(std::pair(month.start, month.end), std::nullopt) || !figures_.catalog) return {};
    const core::calc::BillingContext billing{*figures_.catalog, defaults.currency_code, defaults.rounding};
    // Prices hold while the catalog and the default rounding they were computed with hold.
    if (priced_generation_ != figures_.generation || priced_rule_ != defaults.rounding) {
        for (auto& [key, e] : figures_.month_entries) e.priced.reset();
        priced_generation_ = figures_.generation;
        priced_rule_ = defaults.rounding;
        month_sums_.clear();
    }
    // Running sums hold up to the first entry changed since they were taken.
    if (month_sums_serial_ != figures_.month_serial) {
        month_sums_.clear();
        month_sums_serial_ = figures_.month_serial;
    } else if (figures_.month_changed_from) {
        const auto& from = *figures_.month_changed_from;
        month_sums_.erase(std::partition_point(month_sums_.begin(), month_sums_.end(),
                                               [&](const MonthSum& s) { return s.key < from; }),
                          month_sums_.end());
    }
    figures_.month_changed_from.reset();
    // Minutes as SQL's SUM adds them (a duration other than a whole number, or an overflow,
    // fails the month); earnings in start order, a running entry priced up to the payload's time.
    std::int64_t minutes = month_sums_.empty() ? 0 : month_sums_.back().minutes;
    double earned = month_sums_.empty() ? 0.0 : month_sums_.back().earned;
    bool keep_sums = true;
    auto it = month_sums_.empty() ? figures_.month_entries.begin()
                                  : figures_.month_entries.upper_bound(month_sums_.back().key);
    for (; it != figures_.month_entries.end(); ++it) {
        auto& [key, e] = *it;
        if (!e.integer_duration || __builtin_add_overflow(minutes, e.duration, &minutes)) return {};
        if (e.earning && e.earning->is_running) {
            earned += core::calc::entry_earnings(billing, *e.earning, payload_time);
            keep_sums = false;
            continue;
        }
        if (e.earning) {
            if (!e.priced) e.priced = core::calc::entry_earnings(billing, *e.earning, payload_time);
            earned += *e.priced;
        }
        if (keep_sums) month_sums_.push_back({key, minutes, earned});
    }
    return MonthTotals{static_cast<double>(minutes) / 60.0, earned};
}

// ---- secrets

WebhookSecretStore::Result<std::optional<std::string>> KeyringSecretStore::get(std::string_view webhook_id) {
    return store_->read(kSecretService, webhook_id);
}

WebhookSecretStore::Result<void> KeyringSecretStore::set(std::string_view webhook_id, std::string_view secret) {
    return store_->write(kSecretService, webhook_id, secret);
}

WebhookSecretStore::Result<void> KeyringSecretStore::remove(std::string_view webhook_id) {
    return store_->remove(kSecretService, webhook_id);
}

// ---- triggers of store writes

WebhookData webhook_data(const storage::WebhookPayload& payload) {
    return std::visit(
        [](const auto& p) -> WebhookData {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, core::EntryWithRelations>) {
                return p.entry;
            } else if constexpr (std::is_same_v<T, storage::ClientChange>) {
                return ClientUpdate{p.client, p.previous_name.value_or(""), p.previous_hourly_rate,
                                    p.previous_color.value_or("")};
            } else if constexpr (std::is_same_v<T, storage::ProjectWithClient>) {
                return p.project;
            } else if constexpr (std::is_same_v<T, storage::ProjectChange>) {
                return ProjectUpdate{p.project, p.previous_name.value_or(""), p.previous_description.value_or(""),
                                     p.previous_hourly_rate};
            } else {
                return p;  // a created client
            }
        },
        payload);
}

namespace service {

std::vector<std::shared_ptr<Task>> trigger_all(const std::shared_ptr<WebhookService>& service,
                                               const std::vector<storage::WebhookTrigger>& triggers) {
    std::vector<std::shared_ptr<Task>> tasks;
    for (const auto& t : triggers) {
        auto started = trigger(service, t.event, webhook_data(t.payload));
        tasks.insert(tasks.end(), started.begin(), started.end());
    }
    return tasks;
}

}  // namespace service
}  // namespace rure::webhooks
