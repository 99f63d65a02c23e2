// An action host that keeps its projects, clients and running timers in memory and records
// every changing call, standing in for the app's host over its store and timers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <rure/core/text.hpp>
#include <rure/rerud/worker/action_host.hpp>

namespace rure::rerud::testing {

class FakeActionHost final : public worker::ActionHost {
public:
    struct Running {
        std::string id;
        std::optional<std::string> label;
    };

    std::vector<core::Project> projects;
    std::vector<core::Client> clients;
    mutable std::vector<Running> running;
    // "start replacing p1 desc", "start alongside …", "stop <id>", "add …", "project …", "edit …", "panel".
    mutable std::vector<std::string> calls;
    std::optional<worker::HostError> fail_with;

    void add_project(std::string id, std::string name) {
        core::Project p;
        p.id = std::move(id);
        p.name = std::move(name);
        projects.push_back(std::move(p));
    }
    void add_client(std::string id, std::string name) {
        core::Client c;
        c.id = std::move(id);
        c.name = std::move(name);
        clients.push_back(std::move(c));
    }

    worker::HostResult<std::vector<core::Project>> list_active_projects() const override { return projects; }
    worker::HostResult<std::vector<core::Client>> list_active_clients() const override { return clients; }
    worker::HostResult<std::vector<std::optional<std::string>>> running_timer_labels() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::optional<std::string>> out;
        for (const auto& r : running) out.push_back(r.label);
        return out;
    }
    worker::HostResult<void> show_panel() const override {
        record("panel");
        return {};
    }
    worker::HostResult<std::string> start_timer_replacing(std::string_view project_id,
                                                          std::string_view description) const override {
        if (fail_with) return rerud::base::unexpected(*fail_with);
        record("start replacing " + std::string(project_id) + " " + std::string(description));
        return std::string("new-entry");
    }
    worker::HostResult<std::string> start_timer_alongside(std::string_view project_id,
                                                          std::string_view description) const override {
        record("start alongside " + std::string(project_id) + " " + std::string(description));
        return std::string("new-entry");
    }
    worker::HostResult<void> stop_timers(std::string_view entry_id) const override {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::string id(core::text::trim(entry_id));
        calls.push_back("stop " + id);
        if (id.empty()) {
            running.clear();
            return {};
        }
        for (auto it = running.begin(); it != running.end(); ++it) {
            if (it->id == id) {
                running.erase(it);
                return {};
            }
        }
        return rerud::base::unexpected(worker::HostError::entry_not_running());
    }
    worker::HostResult<std::string> add_time_entry(const worker::NewEntryRequest& r) const override {
        record("add " + r.project_id + " " + r.description + " " + core::time::format_db_timestamp(r.start) + " " +
               core::time::format_db_timestamp(r.end) + " notes=" + r.notes.value_or("-") +
               " billable=" + (r.billable ? (*r.billable ? "1" : "0") : "-"));
        return std::string("added-entry");
    }
    worker::HostResult<std::string> add_project(const worker::NewProjectRequest& r) const override {
        record("project " + r.client_id + " " + r.name + " rate=" + (r.hourly_rate ? std::to_string(*r.hourly_rate) : "-"));
        return std::string("new-project");
    }
    worker::HostResult<std::string> edit_time_entry(const worker::EntryEditRequest& r) const override {
        record("edit " + r.entry_id + " start=" + (r.start ? core::time::format_db_timestamp(*r.start) : "-") +
               " end=" + (r.end ? core::time::format_db_timestamp(*r.end) : "-") + " project=" + r.project_id.value_or("-") +
               " description=" + r.description.value_or("-") + " notes=" + r.notes.value_or("-") +
               " billable=" + (r.billable ? (*r.billable ? "1" : "0") : "-"));
        return r.entry_id;
    }

    std::vector<std::string> recorded() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls;
    }

private:
    void record(std::string call) const {
        std::lock_guard<std::mutex> guard(mutex_);
        calls.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
};

}  // namespace rure::rerud::testing
