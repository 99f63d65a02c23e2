// The app store's errors as suite sync sees them.
#pragma once

#include <rure/rerud/sync/host.hpp>
#include <rure/storage/error.hpp>

namespace rure::rerud::sync {

// The store error's text, and whether trying again unchanged can succeed: the database was busy
// or locked, the suite writer lock was not free in time, or the machine failed the write (a file
// error, or a database failure of the kinds `sqlite_failure_is_transient` names).
HostFailure host_failure(const storage::StoreError& error);

}  // namespace rure::rerud::sync
