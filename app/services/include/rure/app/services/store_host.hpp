// Suite sync's way into the app store (`rerud::sync::SyncHost`): reads of clients, projects and
// entries through the store's queries, the meeting import through the store's import write,
// and the catalog writes through the locked catalog save. What reaches beyond the store (the
// webhook trigger after an import, the snapshot after a catalog save that changed rows) goes
// through `AppLink`, whose callbacks the orchestrator binds to a weak application state: once
// that is gone they do nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/rerud/sync/host.hpp>
#include <rure/rerud/sync/store_failure.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services {

struct AppLink {
    std::function<void(std::vector<storage::WebhookTrigger>)> trigger_webhooks;
    std::function<void(bool data_changed)> request_snapshot;
    // The current time of the import (tests hand in their own).
    std::function<core::time::UtcDateTime()> now;
};

using rerud::sync::host_failure;

class StoreHost final : public rerud::sync::SyncHost {
public:
    StoreHost(storage::Store store, AppLink link) : store_(std::move(store)), link_(std::move(link)) {}

    rerud::sync::HostResult<std::vector<core::Client>> clients() const override;
    rerud::sync::HostResult<std::vector<core::Project>> projects() const override;
    rerud::sync::HostResult<std::vector<core::Client>> clients_for_catalog_key(std::string_view key) const override;
    rerud::sync::HostResult<std::vector<core::Project>> projects_for_catalog_key(std::string_view key) const override;
    rerud::sync::HostResult<std::optional<core::Client>> client(std::string_view id) const override;
    rerud::sync::HostResult<std::optional<core::Project>> project(std::string_view id) const override;
    rerud::sync::HostResult<std::optional<core::TimeEntry>> entry(std::string_view id) const override;
    rerud::sync::HostResult<std::optional<core::Project>> project_for_engagement(
        std::string_view engagement_id) const override;
    rerud::sync::HostResult<std::optional<core::Client>> client_for_org(std::string_view org_id) const override;
    rerud::sync::HostResult<std::vector<core::TimeEntry>> finished_entries() const override;
    rerud::sync::HostResult<std::vector<core::TimeEntry>> finished_entry_nodes(bool in_halves) const override;
    rerud::sync::HostResult<std::vector<core::TimeEntry>> finished_entries_for(
        const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const override;
    rerud::sync::HostResult<std::vector<core::TimeEntry>> finished_entry_nodes_for(
        const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const override;
    rerud::sync::HostResult<std::vector<core::Project>> projects_of_clients(
        const std::vector<std::string>& client_ids) const override;
    rerud::sync::HostResult<std::vector<core::TimeEntry>> meeting_entries() const override;
    rerud::sync::HostResult<core::TimeEntry> import_meeting_entry(const rerud::sync::MeetingImport& meeting) const override;
    rerud::sync::HostResult<void> apply_catalog_writes(const std::vector<rerud::sync::CatalogWrite>& writes) const override;

private:
    storage::Store store_;
    AppLink link_;
};

}  // namespace rure::app::services
