#include "rure/app/services/store_host.hpp"

#include <rure/app/ipc/views/origin.hpp>
#include <rure/app/services/sql.hpp>

namespace rure::app::services {

namespace {

namespace sync = rerud::sync;

template <class T>
sync::HostResult<T> host_result(storage::StoreResult<T>&& result) {
    if (!result) return rerud::base::unexpected(host_failure(result.error()));
    return std::move(result).value();
}

// The first record (in the store's name order) whose link field equals the id byte for byte.
template <class Record, class Field>
sync::HostResult<std::optional<Record>> first_linked(sync::HostResult<std::vector<Record>>&& all, Field field,
                                                     std::string_view id) {
    if (!all) return rerud::base::unexpected(std::move(all).error());
    for (Record& record : *all) {
        const std::optional<std::string>& link = record.*field;
        if (link && *link == id) return std::optional<Record>(std::move(record));
    }
    return std::optional<Record>();
}

}  // namespace

sync::HostResult<std::vector<core::Client>> StoreHost::clients() const { return host_result(store_.list_clients()); }

sync::HostResult<std::vector<core::Project>> StoreHost::projects() const {
    return host_result(store_.list_projects());
}

sync::HostResult<std::vector<core::Client>> StoreHost::clients_for_catalog_key(std::string_view key) const {
    return host_result(store_.list_clients_for_catalog_key(key));
}

sync::HostResult<std::vector<core::Project>> StoreHost::projects_for_catalog_key(std::string_view key) const {
    return host_result(store_.list_projects_for_catalog_key(key));
}

sync::HostResult<std::optional<core::Client>> StoreHost::client(std::string_view id) const {
    return host_result(store_.get_client(id));
}

sync::HostResult<std::optional<core::Project>> StoreHost::project(std::string_view id) const {
    return host_result(store_.get_project(id));
}

sync::HostResult<std::optional<core::TimeEntry>> StoreHost::entry(std::string_view id) const {
    return host_result(store_.get_entry(id));
}

sync::HostResult<std::optional<core::Project>> StoreHost::project_for_engagement(std::string_view engagement_id) const {
    return first_linked(projects_for_catalog_key(engagement_id), &core::Project::kg_engagement_id, engagement_id);
}

sync::HostResult<std::optional<core::Client>> StoreHost::client_for_org(std::string_view org_id) const {
    return first_linked(clients_for_catalog_key(org_id), &core::Client::kg_org_id, org_id);
}

sync::HostResult<std::vector<core::TimeEntry>> StoreHost::finished_entries() const {
    return host_result(store_.list_finished_entries());
}

sync::HostResult<std::vector<core::TimeEntry>> StoreHost::finished_entry_nodes(bool in_halves) const {
    return host_result(store_.list_finished_entry_nodes(in_halves));
}

sync::HostResult<std::vector<core::TimeEntry>> StoreHost::finished_entries_for(
    const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const {
    return host_result(store_.finished_entries_for(client_ids, project_ids));
}

sync::HostResult<std::vector<core::TimeEntry>> StoreHost::finished_entry_nodes_for(
    const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const {
    return host_result(store_.finished_entry_nodes_for(client_ids, project_ids));
}

sync::HostResult<std::vector<core::Project>> StoreHost::projects_of_clients(
    const std::vector<std::string>& client_ids) const {
    std::vector<core::Project> out;
    for (const std::string& id : client_ids) {
        auto part = store_.list_client_projects(id);
        if (!part) return rerud::base::unexpected(host_failure(part.error()));
        for (core::Project& p : *part) out.push_back(std::move(p));
    }
    return out;
}

sync::HostResult<std::vector<core::TimeEntry>> StoreHost::meeting_entries() const {
    return host_result(store_.list_entries_with_id_prefix(ipc::kRiriIdPrefix));
}

sync::HostResult<core::TimeEntry> StoreHost::import_meeting_entry(const sync::MeetingImport& meeting) const {
    const core::time::UtcDateTime now = link_.now ? link_.now() : core::time::UtcDateTime::now();
    auto imported = store_.import_entry(meeting.source, meeting.external_id, meeting.title, meeting.start, meeting.end, now);
    if (!imported) return rerud::base::unexpected(host_failure(imported.error()));
    if (!imported->triggers.empty() && link_.trigger_webhooks) link_.trigger_webhooks(std::move(imported->triggers));
    return std::move(imported->entry);
}

sync::HostResult<void> StoreHost::apply_catalog_writes(const std::vector<sync::CatalogWrite>& writes) const {
    auto changed = sql::save_catalog(store_, writes);
    if (!changed) return rerud::base::unexpected(host_failure(changed.error()));
    if (*changed && link_.request_snapshot) link_.request_snapshot(true);
    return {};
}

}  // namespace rure::app::services
