// The one shared state of the desktop program: the folders, the services, the settings and
// the runtime state with the orchestrator's working state behind one mutex (the inner lock),
// the snapshot-request channel and the two snapshot counters. Created once by `load` (or
// `create` in tests), held by shared reference; long-lived threads keep a weak reference and
// end once it is gone.
//
// Lock order: the timer guard, then the inner lock, then the sender lock. The inner lock is
// held only for short reads and swaps, never across a store write, a file write or a text
// lookup.
//
// It is also the snapshot builder's source (`snapshot::SnapshotSources`): each method copies
// what it needs under its own lock and releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/runtime/channel.hpp>
#include <rure/app/snapshot/build.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/app/state/runtime_writer.hpp>
#include <rure/app/state/services.hpp>
#include <rure/app/state/unreadable_file.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::state {

using core::time::UtcDateTime;

// Whether the UI speaks German, for code that cannot reach the state (refusal texts of the
// build variant, secret-store messages). Set by the load, kept current by the settings.
bool ui_is_german() noexcept;
void set_ui_german(bool german) noexcept;

// "de" or "en": the settings' language after `core::locale::ui_language`.
std::string ui_language_of(const core::settings::AppSettings& settings);

// The UI text template of a key in a language ("de" or "en"); the key itself when no table
// has it. The desktop surface's text tables provide it.
using TextSource = std::function<std::string(std::string_view language, std::string_view key)>;

// Emits an event with a payload already encoded as JSON to every web view.
using EventSink = std::function<rerud::base::expected<void, std::string>(const std::string& event,
                                                                           std::string payload_json)>;

inline constexpr std::string_view kSnapshotEvent = "rure://snapshot";

// The orchestrator's working state, under the inner lock with the settings and the runtime.
struct WorkingState {
    std::optional<UtcDateTime> working_since;  // start of the current untracked work phase
    bool idle_unknown = false;                  // the idle source could not tell at the last tick
    std::optional<ipc::NudgeRequest> active_nudge;
    bool nudge_in_flight = false;
    std::optional<snapshot::ForegroundApp> remembered_foreground;
    std::optional<std::string> onboarding_project;  // also the panel's first-play project
    std::optional<snapshot::PendingRecovery> pending_recovery;
    std::optional<snapshot::PendingIdleRecovery> pending_idle_recovery;
    std::size_t wakes_unhandled = 0;  // wakes reported whose recovery of the timers has not run
    std::optional<std::string> last_error;
    std::optional<ipc::EntryHighlight> highlight;
    bool show_onboarding_again = false;
    std::size_t backups_running = 0;  // backups and restores begun and not yet ended
    bool backup_busy() const { return backups_running > 0; }
    std::optional<ipc::BackupFailure> last_backup_failure;
};

struct Inner {
    core::settings::AppSettings settings;
    core::settings::PersistedRuntime runtime;
    WorkingState work;
};

// The inner lock, held while this lives.
class Locked {
public:
    Locked(std::unique_lock<std::mutex> lock, Inner& inner) : lock_(std::move(lock)), inner_(&inner) {}
    Inner* operator->() const noexcept { return inner_; }
    Inner& operator*() const noexcept { return *inner_; }

private:
    std::unique_lock<std::mutex> lock_;
    Inner* inner_;
};

// Everything the state is made of; `load` fills it, tests build it directly.
struct AppStateParts {
    core::paths::AppDirs dirs;
    std::shared_ptr<Services> services;
    core::settings::AppSettings settings;
    core::settings::PersistedRuntime runtime;
    // The start could not read "settings.json" or "state.json": no write over it before a copy
    // is kept (none: the file was readable or missing).
    std::shared_ptr<UnreadableFile> settings_guard = nullptr;
    std::shared_ptr<UnreadableFile> state_guard = nullptr;
    bool demo = false;
    TextSource texts;                       // nullptr: every key stands for itself
    EventSink emit;                         // nullptr: snapshots are built but go nowhere
    webview::Application* application = nullptr;
};

// Why the state could not be loaded: the folders (a core error) or the store.
struct LoadError {
    enum class Kind { folders, store };
    Kind kind = Kind::folders;
    std::string message;                          // display text
    std::optional<storage::StoreError> store_error;
};

struct LoadOptions {
    bool demo = false;
    bool probe_build = false;
    TextSource texts;
    EventSink emit;
    webview::Application* application = nullptr;
    ServicesOptions services;  // its demo and probe flags are taken from above
};

class AppState final : public snapshot::SnapshotSources, public std::enable_shared_from_this<AppState> {
public:
    // Creates the working folders, reads the settings (writing first-run settings on a fresh
    // installation outside the demo mode) and the runtime state, applies the automatic-backup
    // default once per installation, and starts the services.
    static rerud::base::expected<std::shared_ptr<AppState>, LoadError> load(const core::paths::AppDirs& dirs,
                                                                            LoadOptions options);
    static std::shared_ptr<AppState> create(AppStateParts parts);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState() override;

    // ---- the inner lock and copies taken under it
    Locked lock() const;
    core::settings::AppSettings settings() const;
    core::settings::PersistedRuntime runtime() const;
    std::string ui_language() const;
    // The key's text in the UI language with the arguments filled in; the lock is released
    // before the lookup.
    std::string text(std::string_view key, const std::vector<std::string>& args = {}) const;
    // Changes the settings and writes "settings.json" under the inner lock; the change is held
    // only once the file has it, so after a failed write memory is as the file is.
    rerud::base::expected<void, core::CoreError> change_settings(
        const std::function<void(core::settings::AppSettings&)>& change);
    // Writes these settings to "settings.json" (the caller holds the inner lock and holds them
    // once this succeeds). A file the start could not read is written over only once a copy of
    // it is kept.
    rerud::base::expected<void, core::CoreError> save_settings(const core::settings::AppSettings& settings) const;
    // Changes the runtime record under the inner lock and encodes it there; the state writer
    // writes "state.json" after the lock is released (an unchanged record is not written
    // again). A failed write is logged ("runtime state not saved: {}") and the value stays.
    void update_runtime(const std::function<void(core::settings::PersistedRuntime&)>& change);
    // Waits until every runtime change made before the call reached "state.json" or failed
    // (tests reading the file).
    void flush_runtime();
    // The quit's step before the store checkpoint: `flush_runtime`, and from then on each runtime
    // change is in "state.json" when `update_runtime` returns, as the process ends with _Exit
    // while workers the quit does not stop may still make one.
    void flush_runtime_for_exit();

    // ---- folders and services
    const core::paths::AppDirs& dirs() const noexcept { return dirs_; }
    std::filesystem::path settings_path() const;  // configuration folder / "settings.json"
    std::filesystem::path state_path() const;     // data folder / "state.json"
    Services& services() const noexcept { return *services_; }
    bool demo() const noexcept { return demo_; }
    // The application, on the main thread; other threads (the state's workers outlive it) reach
    // it through app_handle().
    webview::Application* application() const noexcept { return application_; }
    const std::optional<webview::Application::Handle>& app_handle() const noexcept { return main_; }
    const TextSource& text_source() const noexcept { return texts_; }

    // ---- snapshots
    // Sends the flag to the publisher; never blocks, never builds. A failed send is ignored.
    void request_snapshot(bool data_changed) const;
    // Takes the request receiver out (once); the publisher owns it afterwards.
    std::optional<runtime::Receiver<bool>> take_request_receiver();
    // Raises the revision, builds the snapshot with the new revision and the current data
    // revision, and emits it as "rure://snapshot" ("emit snapshot failed: {}").
    void emit_snapshot();
    void raise_data_revision() noexcept { data_revision_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t revision() const noexcept { return revision_.load(std::memory_order_relaxed); }
    std::uint64_t data_revision() const noexcept { return data_revision_.load(std::memory_order_relaxed); }
    // The snapshot with the current counters, not emitted (get_snapshot, the surface).
    ipc::AppSnapshot current_snapshot() const;
    snapshot::BuilderCaches& builder_caches() const noexcept { return caches_; }

    // ---- facts other services keep here
    void set_suite_container(std::filesystem::path folder);
    std::optional<std::filesystem::path> suite_container() const;
    void set_live_agent_entry_ids(std::set<std::string> ids);
    // Agent tracking's live set of agent entry ids; once given it answers instead of the set above.
    void set_agent_entry_ids_source(std::function<std::set<std::string>()> source);
    void set_panel_cache_bypassed(bool on) noexcept { panel_cache_bypassed_.store(on); }
    // The desktop surface's facts for the snapshot (none until the surface is set up).
    void set_surface_facts(std::function<std::optional<snapshot::SurfaceFacts>()> facts);
    // The AI tools whose installed hooks need repair (none until agent tracking provides it).
    void set_hook_check(std::function<std::vector<ipc::AgentTool>(const core::settings::AgentTrackingFlags&)> check);
    // When the last exchange with the invoicing app failed (from suite sync).
    void set_sync_failed_at(std::function<std::optional<UtcDateTime>()> failed_at);
    // How updates reach this installation, asked at every snapshot (the updater service).
    void set_update_channel(std::function<ipc::UpdateChannel()> channel);
    // The update a check found in this run, or none; a change asks for a snapshot.
    void set_available_update(std::optional<snapshot::AvailableUpdate> update);

    // Holds the instant now() answers (none: the wall clock again). For tests whose expectations
    // are worked out from "today": a run that crosses midnight must not see two different days.
    void pin_now(std::optional<UtcDateTime> at) noexcept;

    // ---- snapshot::SnapshotSources
    UtcDateTime now() const override;
    snapshot::StateCopy state() const override;
    bool panel_cache_bypassed() const override { return panel_cache_bypassed_.load(); }
    snapshot::BillingDefaults billing() const override;
    const date::time_zone* time_zone() const override { return services_->time_zone; }
    snapshot::LocaleFacts locale() const override;
    std::filesystem::path data_dir() const override { return dirs_.data_dir; }
    const storage::Store& store() const override { return services_->store; }
    std::set<std::string> live_agent_entry_ids() const override;
    bool foreground_available() const override;
    std::optional<snapshot::ForegroundApp> foreground_current() const override;
    std::optional<std::string> foreground_title_for(std::string_view app_key) const override;
    core::calc::TextLookup texts(const core::settings::AppSettings& settings) const override;
    bool backup_password_saved() const override;
    ipc::SuiteStatus suite_presence(const core::settings::AgentTrackingFlags& tracking) const override;
    // Today's blocks through the data services' day timeline over the store.
    rerud::base::expected<ipc::DayTimeline, std::string> day_timeline(
        const snapshot::TimelineRequest& request) const override;
    std::optional<UtcDateTime> suite_sync_failed_at() const override;
    ipc::UpdateChannel update_channel() const override;
    std::optional<snapshot::AvailableUpdate> available_update() const override;
    std::optional<snapshot::SurfaceFacts> surface() const override;
    double monotonic_seconds() const override;

private:
    explicit AppState(AppStateParts parts);

    const core::paths::AppDirs dirs_;
    const std::shared_ptr<Services> services_;
    const std::shared_ptr<UnreadableFile> settings_guard_;
    const bool demo_;
    const TextSource texts_;
    const EventSink emit_;
    webview::Application* const application_;
    const std::optional<webview::Application::Handle> main_;

    mutable std::mutex inner_mutex_;
    Inner inner_;
    // Taken after the inner lock; its thread writes what is pending before the state is gone.
    std::unique_ptr<RuntimeWriter> runtime_writer_;

    std::atomic<std::uint64_t> revision_{0};
    std::atomic<std::uint64_t> data_revision_{0};
    // The size of the last emitted snapshot text: the next one starts with that much room.
    std::atomic<std::size_t> snapshot_text_size_{0};
    mutable std::mutex sender_mutex_;
    runtime::Sender<bool> sender_;
    mutable std::mutex receiver_mutex_;
    std::optional<runtime::Receiver<bool>> receiver_;

    mutable snapshot::BuilderCaches caches_;
    std::atomic<bool> panel_cache_bypassed_{false};
    static constexpr std::int64_t kNotPinned = INT64_MIN;
    std::atomic<std::int64_t> pinned_now_millis_{kNotPinned};

    mutable std::mutex facts_mutex_;
    std::optional<std::filesystem::path> suite_container_;
    std::set<std::string> live_agent_entry_ids_;
    std::function<std::set<std::string>()> agent_entry_ids_source_;
    std::function<std::optional<snapshot::SurfaceFacts>()> surface_facts_;
    std::function<std::vector<ipc::AgentTool>(const core::settings::AgentTrackingFlags&)> hook_check_;
    std::function<std::optional<UtcDateTime>()> sync_failed_at_;
    std::function<ipc::UpdateChannel()> update_channel_;
    std::optional<snapshot::AvailableUpdate> available_update_;
};

}  // namespace rure::app::state
