// The uplift: the pending record, its debounced thread "rure-rerud-uplift" and one pass,
// incremental while the graph is known to be complete, a full repair otherwise; and the two
// whole-catalog operations shared with start and retirement.
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <string>
#include <thread>
#include <unordered_set>

#include <rerud/base/log.hpp>
#include <rerud/base/thread_name.hpp>
#include <rure/core/text.hpp>
#include <rure/rerud/sync/catalog.hpp>
#include <rure/rerud/sync/reconcile.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "unchanged_repair.hpp"

namespace rure::rerud::sync {

namespace {

auto uplift_log() { return ::rerud::base::log::get("rure_rerud::sync"); }

std::vector<std::string> to_list(const std::unordered_set<std::string>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

PendingUplift SuiteSync::pending() const {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    return pending_;
}

void SuiteSync::mark_repair_needed() {
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending_.full_repair = true;
    }
    uplift_complete_.store(false);
}

void SuiteSync::on_store_change(const storage::StoreChange& change) {
    using storage::StoreTable;
    const bool catalog_tables = std::any_of(change.tables.begin(), change.tables.end(), [](StoreTable t) {
        return t == StoreTable::Client || t == StoreTable::Project || t == StoreTable::TimeEntry;
    });
    if (change.rows.empty()) {
        if (!catalog_tables) return;
        {
            std::lock_guard<std::mutex> guard(pending_mutex_);
            pending_.full_repair = true;
        }
        spawn_uplift();
        return;
    }
    PendingUplift batch;
    std::vector<std::string> deleted_entries;
    for (const storage::ChangedRow& row : change.rows) {
        switch (row.table) {
            case StoreTable::Client: batch.client_ids.insert(row.id); break;
            case StoreTable::Project: batch.project_ids.insert(row.id); break;
            default:
                if (row.deleted) {
                    deleted_entries.push_back(row.id);
                } else {
                    batch.entry_ids.insert(row.id);
                }
        }
    }
    if (!deleted_entries.empty()) time_entries::remove_time_entry_nodes(*this, deleted_entries);
    queue_changes(std::move(batch));
}

void SuiteSync::queue_changes(PendingUplift batch) {
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending_.full_repair = pending_.full_repair || batch.full_repair;
        pending_.client_ids.merge(batch.client_ids);
        pending_.project_ids.merge(batch.project_ids);
        pending_.entry_ids.merge(batch.entry_ids);
    }
    spawn_uplift();
}

void SuiteSync::notify_entries_changed(const std::vector<std::string>& deleted_entry_ids) {
    if (!deleted_entry_ids.empty()) time_entries::remove_time_entry_nodes(*this, deleted_entry_ids);
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending_.full_repair = true;
    }
    spawn_uplift();
}

void SuiteSync::spawn_uplift() {
    if (stopping_.load()) return;
    const auto delay = options_.uplift_delay;
    (void)wake_uplift_thread(
        [delay](Schedule& schedule) { schedule.deadline = std::chrono::steady_clock::now() + delay; });
}

bool SuiteSync::wake_uplift_thread(const std::function<void(Schedule&)>& change) {
    {
        std::unique_lock<std::mutex> lock(schedule_->mutex);
        change(*schedule_);
        if (schedule_->thread_running) {
            lock.unlock();
            schedule_->changed.notify_all();
            return true;
        }
        schedule_->thread_running = true;
    }
    try {
        std::thread(&SuiteSync::uplift_wait_loop, schedule_, weak_from_this()).detach();
        return true;
    } catch (const std::system_error& e) {
        {
            std::lock_guard<std::mutex> guard(schedule_->mutex);
            schedule_->thread_running = false;
        }
        schedule_->changed.notify_all();
        uplift_log()->error("rerud sync: could not start uplift thread: {}", e.what());
        return false;
    }
}

void SuiteSync::uplift_wait_loop(std::shared_ptr<Schedule> schedule, std::weak_ptr<SuiteSync> service) {
    (void)::rerud::base::name_current_thread("rure-rerud-uplift");
    std::unique_lock<std::mutex> lock(schedule->mutex);
    // Runs one piece of work without the schedule's lock; false when the service is gone.
    auto run = [&](const char* what, void (SuiteSync::*work)()) {
        lock.unlock();
        bool alive = false;
        if (std::shared_ptr<SuiteSync> self = service.lock()) {
            alive = true;
            try {
                ((*self).*work)();
            } catch (const std::exception& e) {
                uplift_log()->error("rerud sync: {} failed: {}", what, e.what());
                self->mark_repair_needed();
            }
        }
        lock.lock();
        return alive;
    };
    while (schedule->writers_release || schedule->start_requested || schedule->retry_requested ||
           schedule->deadline) {
        // Stopped: the graph writers close now that the work's own readers and the start's core
        // store have closed, as the last connections of the process to the graph files, so that
        // they merge the write-ahead logs into the files and remove them.
        if (schedule->writers_release) {
            schedule->writers_release = false;
            if (!run("stop", &SuiteSync::release_writers)) break;
            continue;
        }
        if (schedule->start_requested) {
            schedule->start_requested = false;
            if (!run("start", &SuiteSync::start_now)) break;
            continue;
        }
        if (schedule->retry_requested) {
            schedule->retry_requested = false;
            if (!run("start", &SuiteSync::retry_now)) break;
            continue;
        }
        const auto deadline = *schedule->deadline;
        if (std::chrono::steady_clock::now() < deadline) {
            schedule->changed.wait_until(lock, deadline);
            continue;
        }
        schedule->deadline.reset();
        if (!run("uplift pass", &SuiteSync::incremental_uplift)) break;
    }
    schedule->thread_running = false;
    lock.unlock();
    schedule->changed.notify_all();
}

bool SuiteSync::wait_uplift_idle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(schedule_->mutex);
    return schedule_->changed.wait_for(lock, timeout, [&] { return !schedule_->thread_running; });
}

void SuiteSync::incremental_uplift() {
    std::lock_guard<std::mutex> sync(sync_lock_);
    PendingUplift work;
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        work = std::exchange(pending_, PendingUplift{});
    }
    if (auto applied = catalog::apply_catalog_states(*this); !applied) {
        uplift_log()->warn("catalog reconciliation failed: {}", applied.error().message);
        mark_repair_needed();
        return;
    }
    if (work.full_repair || !uplift_complete_.load()) {
        uplift_everything();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(deleted_.mutex);
        deleted_.ids.clear();
    }
    // Rows still as the last full repair recorded them give their entries nothing new to look
    // at (the pass after the first uplift, queued by its own link write-backs, is all such rows);
    // the clients and projects themselves are uplifted all the same.
    time_entries::UpliftedCatalog* recorded = uplifted_catalog_.get();
    if (recorded != nullptr) {
        const auto defaults = figures_->defaults_key();
        if (!defaults || *defaults != recorded->defaults) recorded = nullptr;
    }
    auto pass = [&]() -> HostResult<void> {
        // The clients and projects whose finished entries are looked at.
        std::unordered_set<std::string> entry_clients;
        std::unordered_set<std::string> entry_projects;
        if (!work.client_ids.empty()) {
            std::vector<Client> clients;
            for (const auto& id : work.client_ids) {
                auto client = RERUD_TRY(host_->client(id));
                if (recorded == nullptr || !client || !recorded->unchanged(*client)) entry_clients.insert(id);
                if (client) clients.push_back(std::move(*client));
            }
            reconcile::uplift_clients(*this, std::move(clients));
            // An engagement carries its client's organisation link; so do the nodes of the
            // entries of a changed client's projects, through the rate and currency of the
            // engagement.
            std::unordered_set<std::string> changed_clients;
            if (recorded != nullptr) {
                for (const auto& id : entry_clients) changed_clients.insert(core::text::ascii_lower(id));
            }
            for (auto& project : RERUD_TRY(host_->projects_of_clients(to_list(work.client_ids)))) {
                if (!changed_clients.empty() && project.client_id &&
                    changed_clients.count(core::text::ascii_lower(*project.client_id)) != 0) {
                    entry_projects.insert(project.id);
                }
                work.project_ids.insert(std::move(project.id));
            }
        }
        if (!work.project_ids.empty()) {
            std::vector<Project> projects;
            for (const auto& id : work.project_ids) {
                auto project = RERUD_TRY(host_->project(id));
                if (recorded == nullptr || !project || !recorded->unchanged(*project)) entry_projects.insert(id);
                if (project) projects.push_back(std::move(*project));
            }
            std::unordered_set<std::string> written;
            reconcile::uplift_projects(*this, std::move(projects), &written);
            entry_projects.merge(written);
        }
        if (recorded != nullptr) {
            for (const auto& id : entry_clients) recorded->forget_client(id);
            for (const auto& id : entry_projects) recorded->forget_project(id);
        }
        std::map<std::string, TimeEntry> entries;
        if (!entry_clients.empty() || !entry_projects.empty()) {
            // An entry's node carries figures and links of its client and project.
            for (auto& entry :
                 RERUD_TRY(host_->finished_entry_nodes_for(to_list(entry_clients), to_list(entry_projects)))) {
                std::string id = entry.id;
                entries.insert_or_assign(std::move(id), std::move(entry));
            }
        }
        for (const auto& id : work.entry_ids) {
            auto entry = RERUD_TRY(host_->entry(id));
            if (entry && !entry->is_running && entry->end_time) entries.insert_or_assign(id, std::move(*entry));
        }
        std::vector<TimeEntry> list;
        list.reserve(entries.size());
        for (auto& [id, entry] : entries) list.push_back(std::move(entry));
        time_entries::sync_time_entries_to_projection(*this, std::move(list), false);
        return {};
    };
    if (auto done = pass(); !done) {
        uplift_log()->warn("Rerud incremental uplift failed; next change performs full repair: {}", done.error().message);
        mark_repair_needed();
    }
}

void SuiteSync::reconcile_catalog() {
    std::lock_guard<std::mutex> sync(sync_lock_);
    {
        std::lock_guard<std::mutex> guard(pending_mutex_);
        pending_ = PendingUplift{};
    }
    if (auto applied = catalog::apply_catalog_states(*this); !applied) {
        uplift_log()->warn("catalog reconciliation failed: {}", applied.error().message);
        mark_repair_needed();
        return;
    }
    uplift_everything();
}

void SuiteSync::uplift_everything() {
    // Set again by a repair that leaves the graph complete.
    uplifted_catalog_.reset();
    // A graph not known complete may lack everything, as before the first uplift: the repair
    // may then write the whole store in many small transactions.
    if (!uplift_complete_.load()) {
        auto bulk = std::make_unique<BulkRepair>();
        if (auto core = core_writer()) {
            bulk->core = std::move(core).value();
            bulk->core_writes.emplace(bulk->core->guarded_connection());
        }
        if (auto projection = projection_writer()) {
            bulk->projection = std::move(projection).value();
            bulk->projection_writes.emplace(bulk->projection->guarded_connection());
        }
        bulk_repair_ = std::move(bulk);
    }
    // The end puts the writers' settings back and copies what is left of their logs back, also
    // when a step throws.
    struct EndBulk {
        std::unique_ptr<BulkRepair>& bulk;
        ~EndBulk() { bulk.reset(); }
    } end_bulk{bulk_repair_};
    time_entries::repair_time_entries(*this, [this] {
        uplift_all_clients();
        uplift_all_projects();
    });
}

void SuiteSync::copy_back_logs() {
    if (!bulk_repair_) return;
    if (bulk_repair_->core_writes) bulk_repair_->core_writes->copy_back_if_due();
    if (bulk_repair_->projection_writes) bulk_repair_->projection_writes->copy_back_if_due();
}

void SuiteSync::uplift_all_clients() {
    auto clients = host_->clients();
    if (!clients) {
        mark_repair_needed();
        return;
    }
    reconcile::uplift_clients(*this, std::move(clients).value());
}

void SuiteSync::uplift_all_projects() {
    auto projects = host_->projects();
    if (!projects) {
        mark_repair_needed();
        return;
    }
    reconcile::uplift_projects(*this, std::move(projects).value());
}

}  // namespace rure::rerud::sync
