// The UI snapshot builder: composes the whole `AppSnapshot` from the application state, the
// store, the monitors and the surface. A pure read: it changes no user data and only fills
// its caches (the panel with today's timeline, the backup-password answer, the suite
// presence). It never fails: a failed store read becomes an empty list, the warning
// "snapshot: {}" and the "common.loadError" text; a failed timeline the empty timeline and
// the warning "snapshot timeline: {}"; what a failed read made is not kept for the next build.
// Two builds may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/snapshot/encoded.hpp>
#include <rure/app/snapshot/facts.hpp>
#include <rure/app/snapshot/panel.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/app/snapshot/store_view.hpp>

namespace rure::app::snapshot {

// What the builder keeps across builds; held by the application state for its whole life.
// A build that follows a change of UI state reads only the running entries; one that follows
// a write reads what the write changed (see store_view.hpp). The large parts (the panel's
// rows, today's timeline, the unassigned rows) are kept with their JSON texts, and so are the
// shell's zone offsets, made again when the zone or the year changes (they reach ten years past
// the year they were made in).
struct BuilderCaches {
    PanelCache panel;
    PanelPrices panel_prices;
    StoreViewCache store;
    KeptPart<std::vector<ipc::UnassignedEntry>> unassigned;
    KeptPart<std::vector<std::vector<std::int64_t>>, std::pair<const date::time_zone*, std::int32_t>> zone_offsets;
    TimedAnswer<bool> backup_password;
    // Kept for the agent-tracking flags it was asked with (the broken hooks depend on them).
    TimedAnswer<ipc::SuiteStatus, core::settings::AgentTrackingFlags> suite;
};

// Records a write of the store for the next build; the application state calls it from a
// listener it registers with its store before any other.
void note_store_change(BuilderCaches& caches, const storage::StoreChange& change);

// `revision` and `data_revision` are copied as given: an emitted snapshot passes a fresh
// revision, get_snapshot and the surface pass the current counters.
ipc::AppSnapshot build(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                       std::uint64_t data_revision);

// The same snapshot as its JSON text (the "rure://snapshot" payload), equal to the encoding of
// `build` byte for byte: the small parts are encoded at every build, the kept parts spliced in
// as they were encoded when made. `capacity`: the room the text starts with (the size of the
// last one).
std::string build_text(const SnapshotSources& sources, BuilderCaches& caches, std::uint64_t revision,
                       std::uint64_t data_revision, std::size_t capacity = 0);

// The snapshot the surface starts from before the application state can build one: default
// settings, empty texts and lists, nothing pending, every instant the Unix epoch.
ipc::AppSnapshot placeholder();

}  // namespace rure::app::snapshot
