// Entries received from the phone companion: the checks of one received entry before it is
// booked into the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/error.hpp>

namespace rure::storage {
class Store;
}

namespace rure::storage::remote {

// Books one entry the phone sent, under the id "remote-{uuid}". Refuses a start or end more
// than 300 s after now ("Start time cannot be in the future"), clamps both to now, refuses an
// end not after the start or a time outside the date range ("End time must be after start
// time") and more than 24 hours ("Time entry duration cannot exceed 24 hours").
StoreResult<RemoteBookingOutcome> book_received_entry(const Store& store, const RemoteTimeEntry& received,
                                                      UtcDateTime now);

struct CompanionCatalogClient {
    std::string id;
    std::string name;
    bool operator==(const CompanionCatalogClient&) const = default;
};

struct CompanionCatalogProject {
    std::string id;
    std::string name;
    std::optional<std::string> color;  // the client's colour, when it is not blank
    std::string client_id;             // "clientId" on the wire
    bool operator==(const CompanionCatalogProject&) const = default;
};

// The clients and projects the phone is shown.
struct CompanionCatalog {
    std::vector<CompanionCatalogClient> clients;
    std::vector<CompanionCatalogProject> projects;
    std::int64_t version = 0;  // Unix seconds of the newest change, never after now; 0 without any
    bool operator==(const CompanionCatalog&) const = default;
};

// The active clients in the store's order, and the active projects of those clients (matched
// by the client's id without regard to ASCII letter case, as the store compares ids; a project
// carries its client's id as stored). The version covers every client and project, archived
// ones too.
StoreResult<CompanionCatalog> catalog_items(const Store& store, UtcDateTime now);

}  // namespace rure::storage::remote
