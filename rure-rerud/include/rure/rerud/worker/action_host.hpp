// The narrow interface through which the app's graph actions reach the app: listing clients
// and projects, starting and stopping timers, adding and editing entries, creating a project
// and showing the panel. The app implements it once for the whole process; an action borrows
// it for one call. Every change to the store, every webhook and snapshot request happens
// behind it.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/model.hpp>

namespace rure::rerud::worker {

using core::Client;
using core::Project;
using core::UtcDateTime;

// Why an operation of the host failed.
class HostError {
public:
    enum class Kind { ProjectNotFound, EntryNotFound, EntryNotRunning, EntryInvoiced, Other };

    HostError() = default;

    static HostError project_not_found() { return HostError(Kind::ProjectNotFound, {}); }
    static HostError entry_not_found() { return HostError(Kind::EntryNotFound, {}); }
    static HostError entry_not_running() { return HostError(Kind::EntryNotRunning, {}); }
    static HostError entry_invoiced() { return HostError(Kind::EntryInvoiced, {}); }
    // A store error's display text, "Rure is shutting down", or a refusal of the orchestrator.
    static HostError other(std::string text) { return HostError(Kind::Other, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    // "Projekt nicht gefunden.", "Zeiteintrag nicht gefunden.", "Dieser Zeiteintrag läuft
    // nicht.", "Eintrag ist fakturiert und schreibgeschützt.", or the carried text.
    std::string to_string() const;
    bool operator==(const HostError&) const = default;

private:
    HostError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_ = Kind::Other;
    std::string text_;
};

template <class T>
using HostResult = ::rerud::base::expected<T, HostError>;

struct NewEntryRequest {
    std::string project_id;  // possibly empty
    std::string description;
    std::optional<std::string> notes;
    UtcDateTime start;
    UtcDateTime end;
    std::optional<bool> billable;
};

struct NewProjectRequest {
    std::string client_id;
    std::string name;  // possibly empty
    std::optional<std::string> description;
    std::optional<double> hourly_rate;
};

// An absent member leaves that field of the entry unchanged.
struct EntryEditRequest {
    std::string entry_id;
    std::optional<std::string> description;
    std::optional<std::string> project_id;
    std::optional<std::string> notes;
    std::optional<UtcDateTime> start;
    std::optional<UtcDateTime> end;
    std::optional<bool> billable;
};

class ActionHost {
public:
    virtual ~ActionHost() = default;

    // Active projects, by name.
    virtual HostResult<std::vector<Project>> list_active_projects() const = 0;
    // Active clients, by name.
    virtual HostResult<std::vector<Client>> list_active_clients() const = 0;
    // One entry per running timer, newest start first: its project's name, or none.
    virtual HostResult<std::vector<std::optional<std::string>>> running_timer_labels() const = 0;
    // Brings the panel up so the user can decide.
    virtual HostResult<void> show_panel() const = 0;
    // The new running entry's id; every other running timer is stopped.
    virtual HostResult<std::string> start_timer_replacing(std::string_view project_id,
                                                          std::string_view description) const = 0;
    // The new running entry's id; running timers keep running.
    virtual HostResult<std::string> start_timer_alongside(std::string_view project_id,
                                                          std::string_view description) const = 0;
    // Stops the entry (trimmed id); an empty id stops every running timer.
    virtual HostResult<void> stop_timers(std::string_view entry_id) const = 0;
    virtual HostResult<std::string> add_time_entry(const NewEntryRequest& request) const = 0;
    virtual HostResult<std::string> add_project(const NewProjectRequest& request) const = 0;
    virtual HostResult<std::string> edit_time_entry(const EntryEditRequest& request) const = 0;
};

}  // namespace rure::rerud::worker
