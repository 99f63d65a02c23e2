// The write frame's template part; included at the end of store.hpp.
#pragma once

#include <rure/storage/db.hpp>

namespace rure::storage {

namespace detail {
// Runs `run` while the suite writer lock on "catalog.oslock" in `lock_folder` is held (the
// folder is made first). Fails without running it when the lock cannot be had in time.
StoreResult<void> with_suite_writer_lock(const std::filesystem::path& lock_folder, const std::function<void()>& run);
}  // namespace detail

template <class T>
StoreResult<WriteOutcome<T>> Store::write_tx(std::string_view /*op*/,
                                             const std::optional<std::filesystem::path>& lock_folder,
                                             const std::optional<std::filesystem::path>& guard_folder,
                                             const std::function<StoreResult<T>(sql::Connection&)>& body) const {
    auto run = [&](const ConnectionLock& held) {
        if (!guard_folder) return db::run_write_transaction<T>(held.connection(), nullptr, body);
        const db::WriteGuard guard{*guard_folder, held.guard_states()};
        return db::run_write_transaction<T>(held.connection(), &guard, body);
    };
    if (!lock_folder) return run(lock());
    std::optional<StoreResult<WriteOutcome<T>>> result;
    auto locked = detail::with_suite_writer_lock(*lock_folder, [&] { result.emplace(run(lock())); });
    if (!locked) return rerud::base::unexpected(std::move(locked).error());
    return std::move(*result);
}

}  // namespace rure::storage
