// The UI snapshot builder: composes the whole `AppSnapshot` from the application state, the
// store, the monitors and the surface. A pure read: it changes no user data and only fills
// its caches (the panel with today's timeline, the backup-password answer, the suite
// presence). It never fails: a failed store read becomes an empty list, the warning
// "snapshot: {}" and the "common.loadError" text; a failed timeline the empty timeline and
// the warning "snapshot timeline: {}". Two builds may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/snapshot/facts.hpp>
#include <rure/app/snapshot/panel.hpp>
#include <rure/app/snapshot/sources.hpp>

namespace rure::app::snapshot {

// A value read from the store, kept while the data revision stays (only reads that
// succeeded are kept).
template <class T>
class RevisionCache {
public:
    std::optional<T> find(std::uint64_t data_revision) const {
        const std::lock_guard lock(mutex_);
        if (revision_ != data_revision || !value_) return std::nullopt;
        return value_;
    }
    void store(std::uint64_t data_revision, T value) {
        const std::lock_guard lock(mutex_);
        revision_ = data_revision;
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t revision_ = 0;
    std::optional<T> value_;
};

// What the builder keeps across builds; held by the application state for its whole life.
// The catalog and the unassigned rows change only with the data revision, so a build that
// follows a change of UI state only reads the running and today's entries.
struct BuilderCaches {
    PanelCache panel;
    RevisionCache<std::shared_ptr<const core::calc::CatalogIndex>> catalog;
    RevisionCache<std::vector<core::TimeEntry>> unassigned;
    TimedAnswer<bool> backup_password;
    TimedAnswer<ipc::SuiteStatus> suite;
};

// `revision` and `data_revision` are copied as given: an emitted snapshot passes a fresh
// revision, get_snapshot and the surface pass the current counters.
ipc::AppSnapshot build(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                       std::uint64_t data_revision);

// The snapshot the surface starts from before the application state can build one: default
// settings, empty texts and lists, nothing pending, every instant the Unix epoch.
ipc::AppSnapshot placeholder();

}  // namespace rure::app::snapshot
