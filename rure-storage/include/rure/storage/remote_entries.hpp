// Entries received from the phone companion: the checks of one received entry before it is
// booked into the store.
#pragma once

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

}  // namespace rure::storage::remote
