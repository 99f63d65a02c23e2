// The time-entry commands: the entry lists of a period, a project and a report bucket, search,
// one entry, edits (one entry's saves in order), assignment and deletion (each, like an edit,
// under the entry-edit guard), ignoring, manual entries, the day timeline and the saved list
// filters, each waiting for the store on the blocking pool. Store failures answer with their UI
// text; a write hands its events to the webhooks and asks for a snapshot.
#include <mutex>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/day.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/services/data.hpp>
#include <rure/app/services/entry_range.hpp>
#include <rure/app/services/entry_rules.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/record.hpp>

#include "entries_entry_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {
namespace {

using core::time::UtcDateTime;

const std::shared_ptr<spdlog::logger>& entry_bodies_log() {
    static const auto logger = rerud::base::log::get("rure_app::commands::entries");
    return logger;
}

struct EntryAlignerSlot {
    std::mutex mutex;
    MeetingAligner aligner;
};

EntryAlignerSlot& entry_aligner_slot() {
    static auto* slot = new EntryAlignerSlot;  // never destroyed: read by detached workers
    return *slot;
}

template <class T>
BodyResult<T> entry_store_failure(const state::AppState& state, const storage::StoreError& error) {
    return body_error(store_error_message(state, error));
}

services::data::ViewSources entry_view_sources(const state::AppState& state) {
    const snapshot::BillingDefaults billing = state.billing();
    return services::data::ViewSources{state.store(), services::BillingDefaults{billing.currency_code, billing.rule},
                                       state.suite_container()};
}

core::calc::calendar::CalendarUnit bucket_unit(ipc::ReportGranularity granularity) {
    switch (granularity) {
        case ipc::ReportGranularity::week: return core::calc::calendar::CalendarUnit::week;
        case ipc::ReportGranularity::month: return core::calc::calendar::CalendarUnit::month;
        case ipc::ReportGranularity::day: break;
    }
    return core::calc::calendar::CalendarUnit::day;
}

ipc::SavedFilter listed_saved_filter(storage::SavedFilter stored) {
    ipc::SavedFilter out;
    out.id = std::move(stored.id);
    out.name = std::move(stored.name);
    out.chip = services::listed_filter_chip(stored.chip);
    out.query = std::move(stored.query);
    out.client_id = std::move(stored.client_id);
    out.period = core::record::from_name<ipc::Period>(stored.period).value_or(ipc::Period::thisMonth);
    return out;
}

// ---- bodies

BodyResult<std::vector<ipc::EntryView>> list_entries_body(const state::AppState& state, ipc::Period period) {
    const UtcDateTime now = state.now();
    const ipc::DateRange range = services::preset_range(period, snapshot::user_calendar(state), now);
    auto listed = services::data::entries_in_range(state.store(), range);
    if (!listed) return entry_store_failure<std::vector<ipc::EntryView>>(state, listed.error());
    return views_or_error(state, *listed, now);
}

BodyResult<std::vector<ipc::EntryView>> project_entries_body(const state::AppState& state,
                                                             std::string_view project_id, ipc::Period period) {
    const UtcDateTime now = state.now();
    const ipc::DateRange range = services::preset_range(period, snapshot::user_calendar(state), now);
    auto listed = state.store().list_project_entries(project_id, range.start);
    if (!listed) return entry_store_failure<std::vector<ipc::EntryView>>(state, listed.error());
    services::keep_starting_in_range(*listed, range);
    return views_or_error(state, *listed, now);
}

BodyResult<std::vector<ipc::EntryView>> bucket_entries_body(const state::AppState& state, UtcDateTime start,
                                                            ipc::ReportGranularity granularity) {
    const UtcDateTime now = state.now();
    const UtcDateTime end = services::bucket_end(snapshot::user_calendar(state), bucket_unit(granularity), start);
    auto listed = state.store().list_entries_between(start, end);
    if (!listed) return entry_store_failure<std::vector<ipc::EntryView>>(state, listed.error());
    std::erase_if(*listed, [](const core::TimeEntry& e) { return !e.client_id; });
    return views_or_error(state, *listed, now);
}

BodyResult<ipc::EntrySearchResult> search_entries_body(const state::AppState& state, std::string_view query) {
    auto found = services::data::search_entry_views(entry_view_sources(state), query, state.now());
    if (!found) return entry_store_failure<ipc::EntrySearchResult>(state, found.error());
    return std::move(*found);
}

BodyResult<std::optional<ipc::EntryView>> get_entry_body(const state::AppState& state, std::string_view entry_id) {
    auto found = services::data::entry_view_by_id(entry_view_sources(state), entry_id, state.now());
    if (!found) return entry_store_failure<std::optional<ipc::EntryView>>(state, found.error());
    return std::move(*found);
}

BodyResult<std::string> add_manual_entry_body(const state::AppState& state, ipc::ManualEntryInput input) {
    storage::ManualEntryInput manual;
    manual.client_id = std::move(input.client_id);
    manual.project_id = std::move(input.project_id);
    manual.description = std::move(input.description);
    manual.start_time = input.start_time;
    manual.end_time = input.end_time;
    manual.notes = services::manual_entry_notes(std::move(input.notes));
    manual.billable = input.billable;
    auto added = state.store().add_manual_entry(manual, state.now());
    if (!added) return entry_store_failure<std::string>(state, added.error());
    after_write(state, added->triggers);
    return std::move(added->entry.id);
}

BodyResult<void> update_entry_body(const std::shared_ptr<state::AppState>& state, const std::string& entry_id,
                                   ipc::EntryUpdate input) {
    storage::EntryUpdate update;
    update.client_id = std::move(input.client_id);
    update.project_id = std::move(input.project_id);
    update.description = std::move(input.description);
    update.notes = std::move(input.notes);
    update.start_time = input.start_time;
    update.end_time = input.end_time;
    update.billable = input.billable;
    update.unlock_invoiced = input.unlock_invoiced;
    // Held until the write is done and announced; released on every path.
    auto guard = orchestrator::timers::edit_guard(state, entry_id);
    if (!guard) return body_error(std::move(guard.error()));
    auto updated = state->store().update_entry(entry_id, update, state->now());
    if (!updated) return entry_store_failure<void>(*state, updated.error());
    after_write(*state, updated->triggers);
    return {};
}

BodyResult<void> assign_entry_body(const std::shared_ptr<state::AppState>& state, std::string_view entry_id,
                                   std::string_view project_id) {
    auto guard = orchestrator::timers::edit_guard(state, entry_id);
    if (!guard) return body_error(std::move(guard.error()));
    auto assigned = state->store().assign_entry(entry_id, project_id, std::nullopt, true, state->now());
    if (!assigned) return entry_store_failure<void>(*state, assigned.error());
    after_write(*state, assigned->triggers);
    // The graph's meeting links follow outside the guard: they touch no entry row.
    guard->release();
    align_meetings(*state, assigned->entry.id, assigned->engagement_id);
    return {};
}

BodyResult<void> delete_entry_body(const std::shared_ptr<state::AppState>& state, std::string_view entry_id,
                                   bool unlock_invoiced) {
    auto guard = orchestrator::timers::edit_guard(state, entry_id);
    if (!guard) return body_error(std::move(guard.error()));
    // The stored id when the entry is found (its letter case may differ), else the id as given.
    std::string id(entry_id);
    if (auto found = state->store().get_entry(entry_id); found && *found) id = (*found)->id;
    auto deleted = state->store().delete_entry(id, unlock_invoiced);
    if (!deleted) return entry_store_failure<void>(*state, deleted.error());
    entry_bodies_log()->info("entry deleted (explicit) {}", id);
    after_write(*state, *deleted);
    return {};
}

BodyResult<void> set_entry_ignored_body(const state::AppState& state, std::string_view entry_id, bool ignored) {
    auto changed = state.store().set_entry_ignored(entry_id, ignored, state.now());
    if (!changed) return entry_store_failure<void>(state, changed.error());
    if (*changed) {
        entry_bodies_log()->info("entry {} ignored={}", entry_id, ignored);
        state.request_snapshot(true);
    }
    return {};
}

BodyResult<std::vector<ipc::UnassignedEntry>> ignored_entries_body(const state::AppState& state) {
    auto listed = state.store().list_ignored_entries();
    if (!listed) return entry_store_failure<std::vector<ipc::UnassignedEntry>>(state, listed.error());
    std::vector<ipc::UnassignedEntry> rows;
    rows.reserve(listed->size());
    for (core::TimeEntry& entry : *listed) rows.push_back(ipc::UnassignedEntry::from_entry(std::move(entry)));
    return rows;
}

BodyResult<ipc::DayTimeline> day_timeline_body(const state::AppState& state, std::int32_t day_offset) {
    auto clients = state.store().list_clients();
    if (!clients) return entry_store_failure<ipc::DayTimeline>(state, clients.error());
    auto projects = state.store().list_projects();
    if (!projects) return entry_store_failure<ipc::DayTimeline>(state, projects.error());
    const core::calc::CatalogIndex catalog(std::move(*clients), std::move(*projects));
    const bool capture = state.settings().activity_capture_enabled;
    auto day = services::data::day_timeline(state.store(), snapshot::user_calendar(state), catalog, day_offset, state.now(),
                                            capture);
    if (!day) return entry_store_failure<ipc::DayTimeline>(state, day.error());
    return std::move(*day);
}

BodyResult<ipc::SavedFilter> save_filter_body(const state::AppState& state, ipc::SavedFilterInput input) {
    if (auto chip = services::check_filter_chip(input.chip); !chip) return body_error(std::move(chip.error()));
    storage::SavedFilterInput filter;
    filter.name = std::move(input.name);
    filter.chip = std::move(input.chip);
    filter.query = std::move(input.query);
    filter.client_id = std::move(input.client_id);
    filter.period = std::string(core::record::name_of(input.period));
    auto saved = state.store().save_filter(filter, state.now());
    if (!saved) return entry_store_failure<ipc::SavedFilter>(state, saved.error());
    return listed_saved_filter(std::move(*saved));
}

BodyResult<std::vector<ipc::SavedFilter>> saved_filters_body(const state::AppState& state) {
    auto stored = state.store().list_saved_filters();
    if (!stored) return entry_store_failure<std::vector<ipc::SavedFilter>>(state, stored.error());
    std::vector<ipc::SavedFilter> rows;
    rows.reserve(stored->size());
    for (storage::SavedFilter& filter : *stored) rows.push_back(listed_saved_filter(std::move(filter)));
    return rows;
}

BodyResult<void> delete_saved_filter_body(const state::AppState& state, std::string_view filter_id) {
    auto deleted = state.store().delete_saved_filter(filter_id);
    if (!deleted) return entry_store_failure<void>(state, deleted.error());
    return {};
}

// The key under which the saved filters' writes run in order.
constexpr std::string_view kSavedFilterWritesKey = "saved-filters";

}  // namespace

// ---- shared

BodyResult<std::vector<ipc::EntryView>> views_or_error(const state::AppState& state,
                                                       const std::vector<core::TimeEntry>& entries, UtcDateTime now) {
    auto views = services::data::entry_views(entry_view_sources(state), entries, now);
    if (!views) return entry_store_failure<std::vector<ipc::EntryView>>(state, views.error());
    return std::move(*views);
}

void set_meeting_aligner(MeetingAligner aligner) {
    auto& slot = entry_aligner_slot();
    std::lock_guard lock(slot.mutex);
    slot.aligner = std::move(aligner);
}

void align_meetings(const state::AppState& state, std::string_view entry_id,
                    const std::optional<std::string>& engagement_id) {
    auto& slot = entry_aligner_slot();
    MeetingAligner aligner;
    {
        std::lock_guard lock(slot.mutex);
        aligner = slot.aligner;
    }
    if (aligner) aligner(state, entry_id, engagement_id);
}

// ---- entries

// A listing over all time or a search that matches nothing reads every entry, which takes long on
// a large store: these run on the blocking pool so the windows, the tray and the timer display
// stay live meanwhile.
void list_entries(Call& call) {
    const auto period = call.arg<ipc::Period>(0);
    run_blocking(
        call.state(), [period](const std::shared_ptr<state::AppState>& s) { return list_entries_body(*s, period); },
        answer_later<std::vector<ipc::EntryView>>(call));
}

void get_project_entries(Call& call) {
    auto project_id = call.arg<std::string>(0);
    const auto period = call.arg<ipc::Period>(1);
    run_blocking(
        call.state(),
        [project_id = std::move(project_id), period](const std::shared_ptr<state::AppState>& s) {
            return project_entries_body(*s, project_id, period);
        },
        answer_later<std::vector<ipc::EntryView>>(call));
}

// A report's bucket of a month holds thousands of entries on a busy store.
void get_bucket_entries(Call& call) {
    const auto start = call.arg<UtcDateTime>(0);
    const auto granularity = call.arg<ipc::ReportGranularity>(1);
    run_blocking(
        call.state(),
        [start, granularity](const std::shared_ptr<state::AppState>& s) {
            return bucket_entries_body(*s, start, granularity);
        },
        answer_later<std::vector<ipc::EntryView>>(call));
}

void search_entries(Call& call) {
    auto query = call.arg<std::string>(0);
    run_blocking(
        call.state(),
        [query = std::move(query)](const std::shared_ptr<state::AppState>& s) { return search_entries_body(*s, query); },
        answer_later<ipc::EntrySearchResult>(call));
}

// One entry, the ignored entries and a day's timeline are quick reads, but the store is held for
// the whole of a long read or write under way: they wait for it on the blocking pool.
void get_entry(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    run_blocking(
        call.state(),
        [entry_id = std::move(entry_id)](const std::shared_ptr<state::AppState>& s) { return get_entry_body(*s, entry_id); },
        answer_later<std::optional<ipc::EntryView>>(call));
}

void add_manual_entry(Call& call) {
    // The write may wait up to 10 s for the suite writer lock, so it runs on the blocking pool,
    // the added entries in the order they were asked for.
    auto input = call.arg<ipc::ManualEntryInput>(0);
    run_blocking_in_order(
        call.state(), "entry:+manual",
        [input = std::move(input)](const std::shared_ptr<state::AppState>& s) { return add_manual_entry_body(*s, input); },
        answer_later<std::string>(call));
}

void update_entry(Call& call) {
    // The edit may wait up to 10 s for the suite writer lock, so it runs on the blocking pool;
    // handed over on the event loop's thread, it starts after every main-thread command called
    // before it, and after the earlier saves of the same entry.
    auto entry_id = call.arg<std::string>(0);
    auto input = call.arg<ipc::EntryUpdate>(1);
    std::string key = entry_save_key(entry_id);
    run_blocking_in_order(
        call.state(), std::move(key),
        [entry_id = std::move(entry_id), input = std::move(input)](const std::shared_ptr<state::AppState>& s) {
            return update_entry_body(s, entry_id, input);
        },
        answer_later<void>(call));
}

// Like an edit, these writes may wait for the suite writer lock: they run on the blocking pool,
// after the earlier saves of the same entry.
void assign_entry(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    auto project_id = call.arg<std::string>(1);
    std::string key = entry_save_key(entry_id);
    run_blocking_in_order(
        call.state(), std::move(key),
        [entry_id = std::move(entry_id), project_id = std::move(project_id)](const std::shared_ptr<state::AppState>& s) {
            return assign_entry_body(s, entry_id, project_id);
        },
        answer_later<void>(call));
}

void delete_entry(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    const bool unlock_invoiced = call.arg<bool>(1);
    std::string key = entry_save_key(entry_id);
    run_blocking_in_order(
        call.state(), std::move(key),
        [entry_id = std::move(entry_id), unlock_invoiced](const std::shared_ptr<state::AppState>& s) {
            return delete_entry_body(s, entry_id, unlock_invoiced);
        },
        answer_later<void>(call));
}

void set_entry_ignored(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    const bool ignored = call.arg<bool>(1);
    std::string key = entry_save_key(entry_id);
    run_blocking_in_order(
        call.state(), std::move(key),
        [entry_id = std::move(entry_id), ignored](const std::shared_ptr<state::AppState>& s) {
            return set_entry_ignored_body(*s, entry_id, ignored);
        },
        answer_later<void>(call));
}

void list_ignored_entries(Call& call) {
    run_blocking(
        call.state(), [](const std::shared_ptr<state::AppState>& s) { return ignored_entries_body(*s); },
        answer_later<std::vector<ipc::UnassignedEntry>>(call));
}

void get_day_timeline(Call& call) {
    const auto day_offset = call.arg<std::int32_t>(0);
    run_blocking(
        call.state(),
        [day_offset](const std::shared_ptr<state::AppState>& s) { return day_timeline_body(*s, day_offset); },
        answer_later<ipc::DayTimeline>(call));
}

// The saved filters wait for the store on the blocking pool like the other reads and writes; a
// save or deletion runs after the ones asked for before it.
void list_saved_filters(Call& call) {
    run_blocking(
        call.state(), [](const std::shared_ptr<state::AppState>& s) { return saved_filters_body(*s); },
        answer_later<std::vector<ipc::SavedFilter>>(call));
}

void save_filter(Call& call) {
    auto input = call.arg<ipc::SavedFilterInput>(0);
    run_blocking_in_order(
        call.state(), std::string(kSavedFilterWritesKey),
        [input = std::move(input)](const std::shared_ptr<state::AppState>& s) { return save_filter_body(*s, input); },
        answer_later<ipc::SavedFilter>(call));
}

void delete_saved_filter(Call& call) {
    auto filter_id = call.arg<std::string>(0);
    run_blocking_in_order(
        call.state(), std::string(kSavedFilterWritesKey),
        [filter_id = std::move(filter_id)](const std::shared_ptr<state::AppState>& s) {
            return delete_saved_filter_body(*s, filter_id);
        },
        answer_later<void>(call));
}

}  // namespace rure::app::commands::entries
