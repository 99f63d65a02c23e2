// What the snapshot builder reads besides the store: copies of the application state's
// fields, the billing defaults, the calendar and locale facts, the foreground source, the UI
// texts, and the facts of services that arrive later (day timeline, updates, suite, desktop
// surface). The application state implements `SnapshotSources`; each method takes its own
// lock for a short copy and releases it, so no lock is held across another call. The seams
// of later services keep their fallbacks here: no timeline service (the empty timeline), no
// update support ("none"), no hook problems, no surface (pre-surface defaults).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>
#include <rure/storage/store.hpp>

// Declared here only: the services header brings namespaces that shadow `rerud::` for the
// readers of this one.
namespace rure::app::services::data {
struct HeldDayEntries;
}  // namespace rure::app::services::data

namespace rure::app::snapshot {

using core::time::Date;
using core::time::UtcDateTime;

// The application in front, as the foreground source or the surface captured it.
struct ForegroundApp {
    std::string platform_key;
    std::string display_name;
    UtcDateTime at;
    bool operator==(const ForegroundApp&) const = default;
};

// The pending prompts as the application state keeps them; the builder adds the figures
// that depend on `now` (earliest start, minutes away).
struct PendingRecovery {
    std::string id;
    std::vector<ipc::RecoveryOrphan> orphans;
    // When the machine first went to sleep for longer than a timer's heartbeat may pause while
    // the prompt waited, by the entry id of each orphan listed before that sleep: continuing
    // such an orphan runs it only up to the sleep.
    std::map<std::string, UtcDateTime> slept_from = {};
};

struct PendingIdleRecovery {
    std::string id;
    UtcDateTime idle_start;
    std::vector<ipc::IdleRecoveryItem> items;
    // When the machine first went to sleep for longer than a timer's heartbeat may pause while
    // the prompt waited: kept away time runs only up to it.
    std::optional<UtcDateTime> slept_from = std::nullopt;

    // Whole minutes the user was away by `now`, at least 1 (as the prompt states them).
    std::int64_t minutes_away(UtcDateTime now) const {
        const double seconds = core::calc::seconds_between(idle_start, now);
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds / 60.0));
    }
};

// Everything copied from the application state under its mutex, in one go.
struct StateCopy {
    core::settings::AppSettings settings;
    core::settings::PersistedRuntime runtime;
    std::optional<std::string> last_error;
    std::optional<PendingRecovery> recovery;
    std::optional<PendingIdleRecovery> idle_recovery;
    std::optional<ipc::NudgeRequest> nudge;
    std::optional<UtcDateTime> working_since;  // of work without a running timer
    std::optional<ForegroundApp> foreground;   // last captured for the surface
    bool show_onboarding_again = false;
    std::optional<ipc::EntryHighlight> highlight;
    std::optional<std::string> first_play_project_id;
    bool backup_busy = false;
    std::optional<ipc::BackupFailure> last_backup_failure;
};

// The billing defaults the status keeps: the default rounding rule and the app's default
// currency code (the settings' code when not blank, else the locale region's, else "EUR").
struct BillingDefaults {
    core::calc::RoundingRule rule;
    std::string currency_code = "EUR";
};

// The locale facts found at start.
struct LocaleFacts {
    std::string locale = "en-US";
    core::locale::HourCycle hour_cycle = core::locale::HourCycle::h23;
    std::uint8_t first_weekday = 1;  // 1 = Sunday … 7 = Saturday, as found (not clamped)
};

// The panel's period as last chosen with panel_set_period.
struct PeriodSelection {
    ipc::Period period = ipc::Period::thisMonth;
    std::optional<Date> custom_start;
    std::optional<Date> custom_end;
    bool operator==(const PeriodSelection&) const = default;
};

// What the desktop surface knows once it is set up.
struct SurfaceFacts {
    PeriodSelection period;
    bool panel_visible = false;
    ipc::PanelPresentation panel_mode = ipc::PanelPresentation::popover;
    bool tray_available = false;
    bool show_tray_hint = false;
    bool app_learning_available = false;
    bool autostart_active = false;
    ipc::NudgeSurface nudge_surface = ipc::NudgeSurface::window;
    ipc::SessionKind session = ipc::SessionKind::unknown;
    std::string toggle_command;
    ipc::HotkeyState hotkey;  // message already in the UI language
    ipc::MiniTimerShellState mini_timer;
    std::optional<bool> composited;
};

// The update an update check found in this run.
struct AvailableUpdate {
    std::string version;
    std::optional<std::string> notes;
};

// What the day-timeline service needs for one day.
struct TimelineRequest {
    std::int32_t day_offset = 0;
    UtcDateTime day_start;
    UtcDateTime day_end;
    UtcDateTime now;
    const core::calc::calendar::LocalCalendar& calendar;
    const core::calc::BillingContext& billing;
    bool capture_enabled = false;
    // The builder's own rows of the day, valid for the call; none: the service reads the store.
    const services::data::HeldDayEntries* held = nullptr;
};

class SnapshotSources {
public:
    virtual ~SnapshotSources() = default;

    virtual UtcDateTime now() const = 0;
    virtual StateCopy state() const = 0;
    // Set while the surface asks for a snapshot through its host interface.
    virtual bool panel_cache_bypassed() const = 0;
    virtual BillingDefaults billing() const = 0;
    // The user's zone (nullptr: UTC).
    virtual const date::time_zone* time_zone() const = 0;
    virtual LocaleFacts locale() const = 0;
    virtual std::filesystem::path data_dir() const = 0;
    virtual const storage::Store& store() const = 0;
    // Ids of the entries of AI sessions agent tracking follows live.
    virtual std::set<std::string> live_agent_entry_ids() const = 0;
    // The foreground source: whether it can track, the app in front, and what it keeps for
    // an app key (placed into an app suggestion's icon).
    virtual bool foreground_available() const = 0;
    virtual std::optional<ForegroundApp> foreground_current() const = 0;
    virtual std::optional<std::string> foreground_title_for(std::string_view app_key) const = 0;
    // Text templates in the UI language the settings resolve to.
    virtual core::calc::TextLookup texts(const core::settings::AppSettings& settings) const = 0;
    // Whether a backup password is saved in the desktop secret store (asked at most every
    // 300 seconds by the builder).
    virtual bool backup_password_saved() const = 0;
    // The sibling apps' presence and the broken agent hooks (kept 30 seconds by the builder).
    virtual ipc::SuiteStatus suite_presence(const core::settings::AgentTrackingFlags& tracking) const = 0;

    // ---- services that arrive later; the fallbacks are their absence
    virtual rerud::base::expected<ipc::DayTimeline, std::string> day_timeline(const TimelineRequest&) const {
        return rerud::base::unexpected(std::string("no day-timeline service"));
    }
    virtual ipc::UpdateChannel update_channel() const { return ipc::UpdateChannel::none; }
    virtual std::optional<AvailableUpdate> available_update() const { return std::nullopt; }
    // When the last exchange with the invoicing app failed; none while suite sync is not running.
    virtual std::optional<UtcDateTime> suite_sync_failed_at() const { return std::nullopt; }
    virtual std::optional<SurfaceFacts> surface() const { return std::nullopt; }
    // A monotonic clock for the caches, in seconds.
    virtual double monotonic_seconds() const = 0;
};

// The user's calendar: the time zone with the locale's first weekday (a value outside 1..7 is Sunday).
inline core::calc::calendar::LocalCalendar user_calendar(const SnapshotSources& sources) {
    return core::calc::calendar::LocalCalendar(sources.time_zone(), sources.locale().first_weekday);
}

}  // namespace rure::app::snapshot
