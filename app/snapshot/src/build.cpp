#include "rure/app/snapshot/build.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include <rerud/base/log.hpp>
#include <rure/app/services/data.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/app/snapshot/suggestions.hpp>
#include <rure/app/snapshot/totals.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/helpers.hpp>

#ifndef RURE_VERSION
#error "RURE_VERSION is set by the build"
#endif

namespace rure::app::snapshot {

namespace calc = core::calc;
namespace cal = core::calc::calendar;

namespace {

std::int64_t whole_minutes(UtcDateTime from, UtcDateTime to) {
    return static_cast<std::int64_t>(calc::seconds_between(from, to) / 60.0);
}

ipc::RunningTimer running_timer(const core::TimeEntry& e, const calc::CatalogIndex& catalog,
                                const std::set<std::string>& live_agent_ids) {
    const core::Project* project = catalog.project_of(e);
    const core::Client* client = catalog.client_of(e);
    if (client == nullptr && project != nullptr && project->client_id) client = catalog.client(*project->client_id);
    ipc::RunningTimer t;
    t.entry_id = e.id;
    t.started_at = *e.start_time;
    t.description = e.entry_description;
    t.project_id = e.project_id;
    if (project != nullptr) t.project_name = project->name;
    if (client != nullptr) {
        t.client_id = client->id;
        t.client_name = client->name;
        t.client_color = client->color;
    }
    t.billable = e.billable;
    t.is_agent_session = live_agent_ids.contains(e.id);
    t.last_heartbeat = e.last_heartbeat;
    return t;
}

// A build before it becomes the record or the text: every field of the snapshot but the kept
// parts, which stand beside it (today's total, the panel's cached fields, today's timeline, the
// unassigned rows, the shell's zone offsets).
struct SnapshotParts {
    ipc::AppSnapshot snap;
    PanelAndTimeline kept;
    EncodedPtr<std::vector<ipc::UnassignedEntry>> unassigned;
    EncodedPtr<std::vector<std::vector<std::int64_t>>> zone_offsets;
};

SnapshotParts build_parts(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                          std::uint64_t data_revision) {
    const UtcDateTime now = sources.now();
    StateCopy st = sources.state();
    const calc::TextLookup texts = sources.texts(st.settings);
    const BillingDefaults billing = sources.billing();
    const LocaleFacts locale = sources.locale();
    const cal::LocalCalendar calendar = user_calendar(sources);
    const storage::Store& store = sources.store();
    LoadError errors(texts);

    const bool bypass = sources.panel_cache_bypassed();
    const UtcDateTime today_start = day_start(calendar, now, 0);
    const UtcDateTime today_end = day_start(calendar, now, 1);
    const std::optional<SurfaceFacts> surface = sources.surface();
    const PeriodSelection selection = surface ? surface->period : PeriodSelection{};
    const ipc::DateRange range =
        selection.period == ipc::Period::custom && selection.custom_start
            ? services::query_range(selection.period, selection.custom_start, selection.custom_end, calendar, now)
            : services::preset_range(selection.period, calendar, now);
    // The store view is held (other builds wait) until its rows are copied into the snapshot.
    StoreViewCache::Held view =
        caches.store.refresh(store, StoreViewRequest{data_revision, range, today_start, today_end, bypass}, errors);
    const std::shared_ptr<const calc::CatalogIndex> catalog_index = view->catalog;
    const calc::CatalogIndex& catalog = *catalog_index;
    const calc::BillingContext context{catalog, billing.currency_code, billing.rule};

    // Timers of one start are listed in the order they were started.
    std::vector<core::TimeEntry> running = errors.absorb(store.running_entries());
    storage::sort_newest_first_list_by_start(running);
    std::vector<const core::TimeEntry*> running_refs;
    for (const core::TimeEntry& e : running) running_refs.push_back(&e);
    const std::set<std::string> live_agent_ids = sources.live_agent_entry_ids();

    SnapshotParts parts;
    ipc::AppSnapshot& snap = parts.snap;
    snap.revision = revision;
    snap.data_revision = data_revision;
    snap.now = now;
    snap.app_version = RURE_VERSION;
    snap.currency_code = billing.currency_code;
    for (const core::TimeEntry& e : running) {
        if (e.start_time) snap.timers.push_back(running_timer(e, catalog, live_agent_ids));
    }

    const std::vector<core::TimeEntry>& today_entries = view->today;
    std::int64_t today_minutes = 0;
    for (const core::TimeEntry& e : today_entries) today_minutes += calc::entry_minutes(e, now);

    // Panel, today's timeline and total, from the cache while data, period, day, the hours around
    // now and the defaults stay.
    const PanelCacheKey key = panel_cache_key(selection, view->generation, data_revision, range, today_start, now,
                                              billing, st.settings.activity_capture_enabled);
    std::optional<PanelAndTimeline> cached;
    if (!bypass) cached = caches.panel.find(key);
    if (!cached) {
        PanelPart panel =
            caches.panel_prices.aggregate(view->period, &view->period_stamps, running_refs, catalog_index, billing, now);
        panel.clients_error = errors.text();
        const services::data::HeldDayEntries held{today_start, today_end, view->earlier, view->today};
        const TimelineRequest request{0,       today_start, today_end, now, calendar, context,
                                      st.settings.activity_capture_enabled, &held};
        auto timeline = sources.day_timeline(request);
        if (!timeline) rerud::base::log::get("rure_app::snapshot")->warn("snapshot timeline: {}", timeline.error());
        std::vector<const core::TimeEntry*> today_with_project;
        for (const core::TimeEntry& e : today_entries) {
            if (e.project_id) today_with_project.push_back(&e);
        }
        PanelAndTimeline fresh{std::make_shared<const PanelPart>(std::move(panel)),
                               encode_part(timeline ? std::move(*timeline) : ipc::DayTimeline{}),
                               encode_part(live_total(today_with_project, context, billing.currency_code))};
        // Made of a failed read: used once, as a view with one is, and made again by the next build.
        if (timeline && !errors.text()) caches.panel.store(key, fresh);
        cached = std::move(fresh);
    }
    parts.kept = std::move(*cached);
    snap.panel.period = selection.period;
    snap.panel.range = range;
    const core::settings::PersistedRuntime& runtime = st.runtime;
    snap.panel.show_onboarding = !runtime.has_completed_onboarding || st.show_onboarding_again;
    if (st.highlight && now < st.highlight->until) snap.panel.highlight = st.highlight;
    snap.panel.first_play_project_id = st.first_play_project_id;

    std::optional<std::string> current_project;
    if (!snap.timers.empty()) current_project = snap.timers.back().project_id;
    const bool foreground_available = sources.foreground_available();
    std::optional<ForegroundApp> foreground = st.foreground;
    if (!foreground && foreground_available) foreground = sources.foreground_current();
    MenuSuggestions menu = menu_suggestions(SuggestionInputs{st.settings.nudge.learn_app_projects, runtime, catalog,
                                                             current_project, foreground, st.working_since,
                                                             !running.empty(), now});
    if (menu.suggestion && menu.suggestion->reason.kind == ipc::SuggestionReasonKind::app) {
        ipc::SuggestionReason& reason = menu.suggestion->reason;
        reason.icon_data_url = reason.app_key ? sources.foreground_title_for(*reason.app_key) : std::nullopt;
    }
    snap.suggestion = std::move(menu.suggestion);
    snap.chips = std::move(menu.chips);

    if (running.empty() && st.working_since) {
        // Where a start backdated to the stretch now would begin.
        const UtcDateTime last_end =
            calc::latest_end_of_day(std::span<const core::TimeEntry>(today_entries), today_start, now);
        snap.untracked = ipc::UntrackedPhase{*st.working_since, calc::clamp_time(*st.working_since, last_end, now),
                                             std::max<std::int64_t>(0, whole_minutes(*st.working_since, now))};
    }

    parts.unassigned = caches.unassigned.get(view->unassigned_generation, [&] {
        std::vector<ipc::UnassignedEntry> rows;
        rows.reserve(view->unassigned.size());
        for (const core::TimeEntry& e : view->unassigned) rows.push_back(ipc::UnassignedEntry::from_entry(e));
        return rows;
    });
    view.release();

    if (st.recovery) {
        UtcDateTime earliest = now;
        for (std::size_t i = 0; i < st.recovery->orphans.size(); ++i) {
            const UtcDateTime start = st.recovery->orphans[i].start_time;
            if (i == 0 || start < earliest) earliest = start;
        }
        snap.recovery = ipc::RecoveryPrompt{st.recovery->id, earliest, std::move(st.recovery->orphans)};
    }
    if (st.idle_recovery) {
        snap.idle_recovery =
            ipc::IdleRecoveryPrompt{st.idle_recovery->id, st.idle_recovery->idle_start,
                                    st.idle_recovery->minutes_away(now),
                                    std::move(st.idle_recovery->items)};
    }

    snap.status = status_item(snap.timers, today_minutes, now, st.settings.tray_label, texts);
    snap.onboarding = ipc::OnboardingState{runtime.has_completed_onboarding,
                                           runtime.onboarding_phase.value_or(core::settings::OnboardingPhase::setup)};
    snap.nudge = std::move(st.nudge);
    snap.last_error = std::move(st.last_error);

    snap.shell = default_shell(st.settings, locale, sources.data_dir(), sources.update_channel(),
                               sources.available_update());
    parts.zone_offsets = caches.zone_offsets.get(std::pair(sources.time_zone(), now.date().year),
                                                 [&] { return zone_offsets(calendar, now); });
    const double mono = sources.monotonic_seconds();
    snap.backup.last_backup_at = runtime.last_backup_at;
    snap.backup.encrypted = caches.backup_password.get(mono, kBackupPasswordLifetimeSeconds,
                                                       [&] { return sources.backup_password_saved(); });
    snap.backup.folder_reachable = folder_reachable(st.settings.backup.folder);
    snap.backup.busy = st.backup_busy;
    snap.backup.last_failure = st.last_backup_failure;
    snap.recent_project_ids = runtime.recent_project_ids;
    snap.internal_hint_dismissed = runtime.internal_hint_dismissed;
    snap.suite = caches.suite.get(mono, kSuiteStatusLifetimeSeconds, runtime.agent_tracking_enabled, [&] {
        ipc::SuiteStatus s = sources.suite_presence(runtime.agent_tracking_enabled);
        s.zuruz_sync_failed_at.reset();
        return s;
    });
    snap.suite.zuruz_sync_failed_at = sources.suite_sync_failed_at();

    if (surface) {
        apply_surface(snap.shell, *surface);
        snap.panel.visible = surface->panel_visible;
        snap.panel.mode = snap.shell.panel_mode;
        if (snap.nudge) snap.nudge->surface = snap.shell.nudge_surface;
    }
    if (!foreground_available) snap.shell.app_learning_available = false;
    snap.settings = std::move(st.settings);
    const PanelPart& panel = *parts.kept.panel;
    // A kept panel was made without a failed read, while this build's own reads (the running
    // timers) may have failed since.
    snap.panel.clients_error = errors.text() ? errors.text() : panel.clients_error;
    snap.panel.default_expanded_client_ids = panel.default_expanded_client_ids;
    return parts;
}

}  // namespace

ipc::AppSnapshot build(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                       std::uint64_t data_revision) {
    SnapshotParts parts = build_parts(sources, caches, revision, data_revision);
    ipc::AppSnapshot& snap = parts.snap;
    const PanelPart& panel = *parts.kept.panel;
    snap.panel.totals = panel.totals->value;
    snap.panel.clients.reserve(panel.rows.size());
    for (const EncodedPtr<ipc::PanelClient>& row : panel.rows) snap.panel.clients.push_back(row->value);
    snap.timeline = parts.kept.timeline->value;
    snap.today = parts.kept.today->value;
    snap.unassigned = parts.unassigned->value;
    snap.shell.zone_offsets = parts.zone_offsets->value;
    return std::move(snap);
}

std::string build_text(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                       std::uint64_t data_revision, std::size_t capacity) {
    const SnapshotParts parts = build_parts(sources, caches, revision, data_revision);
    const PanelPart& panel = *parts.kept.panel;
    ipc::JsonWriter w(std::max<std::size_t>(capacity, 128));
    const auto kept_part = [&](std::string_view key, ipc::JsonWriter& out) {
        if (key == "today") {
            out.raw(parts.kept.today->text);
        } else if (key == "timeline") {
            out.raw(parts.kept.timeline->text);
        } else if (key == "unassigned") {
            out.raw(parts.unassigned->text);
        } else if (key == "shell") {
            ipc::write_record_with(out, parts.snap.shell, {"zoneOffsets"},
                                   [&](std::string_view, ipc::JsonWriter& into) { into.raw(parts.zone_offsets->text); });
        } else {
            ipc::write_record_with(out, parts.snap.panel, {"totals", "clients"},
                                   [&](std::string_view panel_key, ipc::JsonWriter& into) {
                                       if (panel_key == "totals") {
                                           into.raw(panel.totals->text);
                                           return;
                                       }
                                       // The rows' texts as one array, as the writer lists them.
                                       into.put('[');
                                       for (std::size_t i = 0; i < panel.rows.size(); ++i) {
                                           if (i > 0) into.put(',');
                                           into.raw(panel.rows[i]->text);
                                       }
                                       into.put(']');
                                   });
        }
    };
    ipc::write_record_with(w, parts.snap, {"today", "panel", "timeline", "unassigned", "shell"}, kept_part);
    return std::move(w).take();
}

void note_store_change(BuilderCaches& caches, const storage::StoreChange& change) {
    caches.store.journal.record(change);
}

ipc::AppSnapshot placeholder() {
    ipc::AppSnapshot snap;
    snap.app_build.clear();
    return snap;
}

}  // namespace rure::app::snapshot
