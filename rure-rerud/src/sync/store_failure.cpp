#include "rure/rerud/sync/store_failure.hpp"

namespace rure::rerud::sync {

HostFailure host_failure(const storage::StoreError& error) {
    const storage::sql::Error* sql = error.sqlite_error();
    // A file error is the machine's, as a full disk is.
    const bool again =
        error.kind() == storage::StoreError::Kind::Io || (sql != nullptr && sqlite_failure_is_transient(sql->code));
    std::string text = error.text();
    const bool lock_timeout = text.find("lock timeout: ") != std::string::npos;
    return HostFailure{std::move(text), again || lock_timeout};
}

}  // namespace rure::rerud::sync
