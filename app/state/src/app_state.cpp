#include "rure/app/state/app_state.hpp"

#include <chrono>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/container.hpp>
#include <rure/app/services/data.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/core/locale.hpp>

namespace rure::app::state {

namespace {
const std::shared_ptr<spdlog::logger>& app_state_log() {
    static const auto logger = rerud::base::log::get("rure_app::state");
    return logger;
}

std::atomic<bool> g_ui_german{false};
}  // namespace

bool ui_is_german() noexcept { return g_ui_german.load(std::memory_order_relaxed); }
void set_ui_german(bool german) noexcept { g_ui_german.store(german, std::memory_order_relaxed); }

std::string ui_language_of(const core::settings::AppSettings& settings) {
    return core::locale::ui_language(settings.language);
}

AppState::AppState(AppStateParts parts)
    : dirs_(std::move(parts.dirs)),
      services_(std::move(parts.services)),
      settings_guard_(std::move(parts.settings_guard)),
      demo_(parts.demo),
      texts_(std::move(parts.texts)),
      emit_(std::move(parts.emit)),
      application_(parts.application),
      main_(parts.application != nullptr ? std::optional(parts.application->handle()) : std::nullopt),
      runtime_writer_(std::make_unique<RuntimeWriter>(
          [path = state_path(), guard = std::move(parts.state_guard)](
              std::string_view text) -> rerud::base::expected<void, core::CoreError> {
              if (guard) RERUD_TRY(guard->keep_before_write());
              return core::write_text_file(text, path);
          })) {
    inner_.settings = std::move(parts.settings);
    inner_.runtime = std::move(parts.runtime);
    auto [sender, receiver] = runtime::channel<bool>();
    sender_ = std::move(sender);
    receiver_.emplace(std::move(receiver));
}

AppState::~AppState() = default;

std::shared_ptr<AppState> AppState::create(AppStateParts parts) {
    std::shared_ptr<AppState> state(new AppState(std::move(parts)));
    // First of the store's listeners: the builder learns of a write before any snapshot
    // request for it is sent.
    std::weak_ptr<AppState> weak = state;
    state->services_->store.subscribe(storage::make_listener([weak](const storage::StoreChange& change) {
        if (const auto held = weak.lock()) snapshot::note_store_change(held->caches_, change);
    }));
    return state;
}

Locked AppState::lock() const { return Locked(std::unique_lock(inner_mutex_), const_cast<Inner&>(inner_)); }

core::settings::AppSettings AppState::settings() const {
    const std::lock_guard lock(inner_mutex_);
    return inner_.settings;
}

core::settings::PersistedRuntime AppState::runtime() const {
    const std::lock_guard lock(inner_mutex_);
    return inner_.runtime;
}

std::string AppState::ui_language() const {
    const std::lock_guard lock(inner_mutex_);
    return ui_language_of(inner_.settings);
}

std::string AppState::text(std::string_view key, const std::vector<std::string>& args) const {
    const std::string language = ui_language();
    const std::string tmpl = texts_ ? texts_(language, key) : std::string(key);
    return core::calc::l10n::format(tmpl, args);
}

rerud::base::expected<void, core::CoreError> AppState::change_settings(
    const std::function<void(core::settings::AppSettings&)>& change) {
    const std::lock_guard lock(inner_mutex_);
    core::settings::AppSettings changed = inner_.settings;
    change(changed);
    return core::settings::save_and_hold(inner_.settings, std::move(changed),
                                         [this](const core::settings::AppSettings& s) { return save_settings(s); });
}

rerud::base::expected<void, core::CoreError> AppState::save_settings(const core::settings::AppSettings& settings) const {
    if (settings_guard_) RERUD_TRY(settings_guard_->keep_before_write());
    return core::settings::save_settings(settings, settings_path());
}

void AppState::update_runtime(const std::function<void(core::settings::PersistedRuntime&)>& change) {
    const std::lock_guard lock(inner_mutex_);
    change(inner_.runtime);
    // Encoded and numbered under the lock, so the order of the changes is the order on disk.
    auto text = core::settings::encode_runtime(inner_.runtime);
    if (!text) {
        app_state_log()->warn("runtime state not saved: {}", text.error().text());
        return;
    }
    runtime_writer_->submit(std::move(*text));
}

void AppState::flush_runtime() { runtime_writer_->flush(); }
void AppState::flush_runtime_for_exit() { runtime_writer_->flush_and_write_through(); }

std::filesystem::path AppState::settings_path() const { return dirs_.config_dir / "settings.json"; }
std::filesystem::path AppState::state_path() const { return dirs_.data_dir / "state.json"; }

// ---- snapshots

void AppState::request_snapshot(bool data_changed) const {
    runtime::Sender<bool> sender;
    {
        const std::lock_guard lock(sender_mutex_);
        sender = sender_;
    }
    sender.send(data_changed);
}

std::optional<runtime::Receiver<bool>> AppState::take_request_receiver() {
    const std::lock_guard lock(receiver_mutex_);
    std::optional<runtime::Receiver<bool>> out = std::move(receiver_);
    receiver_.reset();
    return out;
}

void AppState::emit_snapshot() {
    const std::uint64_t revision = revision_.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t data_revision = data_revision_.load(std::memory_order_relaxed);
    std::string text = snapshot::build_text(*this, caches_, revision, data_revision,
                                            snapshot_text_size_.load(std::memory_order_relaxed) + 1024);
    if (!emit_) return;
    snapshot_text_size_.store(text.size(), std::memory_order_relaxed);
    if (auto sent = emit_(std::string(kSnapshotEvent), std::move(text)); !sent) {
        app_state_log()->warn("emit snapshot failed: {}", sent.error());
    }
}

ipc::AppSnapshot AppState::current_snapshot() const {
    return snapshot::build(*this, caches_, revision(), data_revision());
}

// ---- facts other services keep here

void AppState::set_suite_container(std::filesystem::path folder) {
    const std::lock_guard lock(facts_mutex_);
    suite_container_ = std::move(folder);
}

std::optional<std::filesystem::path> AppState::suite_container() const {
    const std::lock_guard lock(facts_mutex_);
    return suite_container_;
}

void AppState::set_live_agent_entry_ids(std::set<std::string> ids) {
    const std::lock_guard lock(facts_mutex_);
    live_agent_entry_ids_ = std::move(ids);
}

void AppState::set_agent_entry_ids_source(std::function<std::set<std::string>()> source) {
    const std::lock_guard lock(facts_mutex_);
    agent_entry_ids_source_ = std::move(source);
}

void AppState::set_surface_facts(std::function<std::optional<snapshot::SurfaceFacts>()> facts) {
    const std::lock_guard lock(facts_mutex_);
    surface_facts_ = std::move(facts);
}

void AppState::set_hook_check(
    std::function<std::vector<ipc::AgentTool>(const core::settings::AgentTrackingFlags&)> check) {
    const std::lock_guard lock(facts_mutex_);
    hook_check_ = std::move(check);
}

void AppState::set_sync_failed_at(std::function<std::optional<UtcDateTime>()> failed_at) {
    const std::lock_guard lock(facts_mutex_);
    sync_failed_at_ = std::move(failed_at);
}

void AppState::set_update_channel(std::function<ipc::UpdateChannel()> channel) {
    const std::lock_guard lock(facts_mutex_);
    update_channel_ = std::move(channel);
}

void AppState::set_available_update(std::optional<snapshot::AvailableUpdate> update) {
    bool changed = false;
    {
        const std::lock_guard lock(facts_mutex_);
        const auto same = [](const std::optional<snapshot::AvailableUpdate>& a,
                             const std::optional<snapshot::AvailableUpdate>& b) {
            if (a.has_value() != b.has_value()) return false;
            return !a || (a->version == b->version && a->notes == b->notes);
        };
        changed = !same(available_update_, update);
        available_update_ = std::move(update);
    }
    if (changed) request_snapshot(false);
}

// ---- snapshot::SnapshotSources

UtcDateTime AppState::now() const {
    const std::int64_t pinned = pinned_now_millis_.load();
    if (pinned != kNotPinned) {
        if (const auto at = UtcDateTime::from_unix_millis(pinned)) return *at;
    }
    return UtcDateTime::now();
}

void AppState::pin_now(std::optional<UtcDateTime> at) noexcept {
    pinned_now_millis_.store(at ? at->unix_millis() : kNotPinned);
}

snapshot::StateCopy AppState::state() const {
    const std::lock_guard lock(inner_mutex_);
    const WorkingState& work = inner_.work;
    return snapshot::StateCopy{
        .settings = inner_.settings,
        .runtime = inner_.runtime,
        .last_error = work.last_error,
        .recovery = work.pending_recovery,
        .idle_recovery = work.pending_idle_recovery,
        .nudge = work.active_nudge,
        .working_since = work.working_since,
        .foreground = work.remembered_foreground,
        .show_onboarding_again = work.show_onboarding_again,
        .highlight = work.highlight,
        .first_play_project_id = work.onboarding_project,
        .backup_busy = work.backup_busy(),
        .last_backup_failure = work.last_backup_failure,
    };
}

snapshot::BillingDefaults AppState::billing() const {
    const BillingStatus status = services_->status ? services_->status->get() : BillingStatus{};
    return snapshot::BillingDefaults{
        .rule = core::calc::RoundingRule{status.rounding_increment_minutes, status.rounding_mode},
        .currency_code = status.currency_code,
    };
}

snapshot::LocaleFacts AppState::locale() const {
    const auto& facts = services_->locale;
    return snapshot::LocaleFacts{.locale = facts.locale, .hour_cycle = facts.hour_cycle,
                                 .first_weekday = facts.first_weekday};
}

std::set<std::string> AppState::live_agent_entry_ids() const {
    std::function<std::set<std::string>()> source;
    {
        const std::lock_guard lock(facts_mutex_);
        if (!agent_entry_ids_source_) return live_agent_entry_ids_;
        source = agent_entry_ids_source_;
    }
    return source();
}

bool AppState::foreground_available() const {
    const auto source = services_->foreground.get();
    return source && *source && (*source)->available();
}

std::optional<snapshot::ForegroundApp> AppState::foreground_current() const {
    const auto source = services_->foreground.get();
    if (!source || !*source) return std::nullopt;
    return (*source)->current();
}

std::optional<std::string> AppState::foreground_title_for(std::string_view app_key) const {
    const auto source = services_->foreground.get();
    if (!source || !*source) return std::nullopt;
    return (*source)->title_for(app_key);
}

core::calc::TextLookup AppState::texts(const core::settings::AppSettings& settings) const {
    const std::string language = ui_language_of(settings);
    return [texts = texts_, language](std::string_view key) {
        return texts ? texts(language, key) : std::string(key);
    };
}

bool AppState::backup_password_saved() const {
    if (!services_->keyring) return false;
    return storage::backup::keyring::password_saved(*services_->keyring);
}

ipc::SuiteStatus AppState::suite_presence(const core::settings::AgentTrackingFlags& tracking) const {
    ipc::SuiteStatus status;
    std::optional<std::filesystem::path> folder = services_->store.suite_container();
    if (!folder) {
        if (auto located = rerud::graph::RerudContainer::locate()) folder = *located;
    }
    if (folder) {
        status.riri_installed = rerud::graph::is_app_installed(*folder, rerud::graph::SuiteApp::riri);
        status.zuruz_installed = rerud::graph::is_app_installed(*folder, rerud::graph::SuiteApp::zuruz);
    }
    std::function<std::vector<ipc::AgentTool>(const core::settings::AgentTrackingFlags&)> check;
    {
        const std::lock_guard lock(facts_mutex_);
        check = hook_check_;
    }
    if (check) status.agent_hooks_broken = check(tracking);
    return status;
}

rerud::base::expected<ipc::DayTimeline, std::string> AppState::day_timeline(
    const snapshot::TimelineRequest& request) const {
    auto day = services::data::day_timeline(services_->store, request.calendar, request.billing.catalog,
                                            request.day_offset, request.now, request.capture_enabled, request.held);
    if (!day) return rerud::base::unexpected(day.error().text());
    return std::move(*day);
}

std::optional<UtcDateTime> AppState::suite_sync_failed_at() const {
    std::function<std::optional<UtcDateTime>()> failed_at;
    {
        const std::lock_guard lock(facts_mutex_);
        failed_at = sync_failed_at_;
    }
    return failed_at ? failed_at() : std::nullopt;
}

ipc::UpdateChannel AppState::update_channel() const {
    std::function<ipc::UpdateChannel()> channel;
    {
        const std::lock_guard lock(facts_mutex_);
        channel = update_channel_;
    }
    return channel ? channel() : ipc::UpdateChannel::none;
}

std::optional<snapshot::AvailableUpdate> AppState::available_update() const {
    const std::lock_guard lock(facts_mutex_);
    return available_update_;
}

std::optional<snapshot::SurfaceFacts> AppState::surface() const {
    std::function<std::optional<snapshot::SurfaceFacts>()> facts;
    {
        const std::lock_guard lock(facts_mutex_);
        facts = surface_facts_;
    }
    return facts ? facts() : std::nullopt;
}

double AppState::monotonic_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace rure::app::state
