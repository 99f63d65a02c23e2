// The action host over a real rure-storage store, standing in for the app's host over its
// store and timers: lists, timer starts and stops, added entries and projects, and edits all
// go through the store's own writes.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <rure/core/text.hpp>
#include <rure/rerud/worker/action_host.hpp>
#include <rure/storage/store.hpp>

namespace rure::rerud::testing {

class StoreActionHost final : public worker::ActionHost {
public:
    explicit StoreActionHost(const storage::Store& store) : store_(store) {}

    worker::HostResult<std::vector<core::Project>> list_active_projects() const override {
        auto all = lifted(store_.list_projects());
        if (!all) return all;
        std::erase_if(*all, [](const core::Project& p) { return !p.is_active; });
        return all;
    }
    worker::HostResult<std::vector<core::Client>> list_active_clients() const override {
        auto all = lifted(store_.list_clients());
        if (!all) return all;
        std::erase_if(*all, [](const core::Client& c) { return !c.is_active; });
        return all;
    }
    worker::HostResult<std::vector<std::optional<std::string>>> running_timer_labels() const override {
        auto running = lifted(store_.running_entries());
        if (!running) return rerud::base::unexpected(running.error());
        std::sort(running->begin(), running->end(),
                  [](const core::TimeEntry& a, const core::TimeEntry& b) { return b.start_time < a.start_time; });
        std::vector<std::optional<std::string>> labels;
        for (const auto& entry : *running) {
            std::optional<std::string> label;
            if (entry.project_id) {
                if (auto project = store_.get_project(*entry.project_id); project && *project) label = (*project)->name;
            }
            labels.push_back(std::move(label));
        }
        return labels;
    }
    worker::HostResult<void> show_panel() const override {
        ++panels_shown;
        return {};
    }
    worker::HostResult<std::string> start_timer_replacing(std::string_view project_id,
                                                          std::string_view description) const override {
        return started(store_.start_timer(project_id, std::string(description), now(), false, now()));
    }
    worker::HostResult<std::string> start_timer_alongside(std::string_view project_id,
                                                          std::string_view description) const override {
        return started(store_.start_timer(project_id, std::string(description), now(), true, now()));
    }
    worker::HostResult<void> stop_timers(std::string_view entry_id) const override {
        const std::string id(core::text::trim(entry_id));
        if (id.empty()) {
            auto running = lifted(store_.running_entries());
            if (!running) return rerud::base::unexpected(running.error());
            for (const auto& entry : *running) {
                if (auto stopped = store_.stop_timer(entry.id, now(), now()); !stopped) return failed(stopped.error());
            }
            return {};
        }
        auto entry = lifted(store_.get_entry(id));
        if (!entry) return rerud::base::unexpected(entry.error());
        if (!*entry) return rerud::base::unexpected(worker::HostError::entry_not_found());
        if (!(*entry)->is_running) return rerud::base::unexpected(worker::HostError::entry_not_running());
        if (auto stopped = store_.stop_timer(id, now(), now()); !stopped) return failed(stopped.error());
        return {};
    }
    worker::HostResult<std::string> add_time_entry(const worker::NewEntryRequest& r) const override {
        auto added = store_.add_entry_for_project(r.project_id, r.description, r.start, r.end, r.notes, r.billable, now());
        if (!added) return failed(added.error());
        return added->entry.id;
    }
    worker::HostResult<std::string> add_project(const worker::NewProjectRequest& r) const override {
        storage::ProjectInput input;
        input.name = r.name;
        input.project_description = r.description;
        input.hourly_rate = r.hourly_rate;
        auto made = store_.create_project(r.client_id, input, now());
        if (!made) return failed(made.error());
        return made->project.id;
    }
    worker::HostResult<std::string> edit_time_entry(const worker::EntryEditRequest& r) const override {
        auto found = lifted(store_.get_entry(r.entry_id));
        if (!found) return rerud::base::unexpected(found.error());
        if (!*found) return rerud::base::unexpected(worker::HostError::entry_not_found());
        core::TimeEntry entry = std::move(**found);
        if (entry.is_invoiced()) return rerud::base::unexpected(worker::HostError::entry_invoiced());
        if (r.description) entry.entry_description = *r.description;
        if (r.project_id) entry.project_id = *r.project_id;
        if (r.notes) entry.notes = *r.notes;
        if (r.start) entry.start_time = *r.start;
        if (r.end) entry.end_time = *r.end;
        if (r.billable) entry.billable = *r.billable;
        if (auto saved = store_.patch_entry(entry, now()); !saved) return failed(saved.error());
        return entry.id;
    }

    mutable std::atomic<int> panels_shown{0};

private:
    static core::UtcDateTime now() { return core::UtcDateTime::now(); }
    static worker::HostError failure(const storage::StoreError& e) { return worker::HostError::other(e.text()); }
    static rerud::base::unexpected<worker::HostError> failed(const storage::StoreError& e) {
        return rerud::base::unexpected(failure(e));
    }
    template <class T>
    static worker::HostResult<T> lifted(storage::StoreResult<T>&& r) {
        if (!r) return failed(r.error());
        return std::move(r).value();
    }
    static worker::HostResult<std::string> started(storage::StoreResult<storage::StartTimerResult>&& r) {
        if (!r) return failed(r.error());
        return r->entry.id;
    }

    const storage::Store& store_;
};

}  // namespace rure::rerud::testing
