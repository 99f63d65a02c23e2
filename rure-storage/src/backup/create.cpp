#include "rure/storage/backup/create.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <rerud/base/log.hpp>

#include "rure/storage/backup/crypto.hpp"
#include "rure/storage/backup/files.hpp"
#include "rure/storage/db.hpp"
#include "rure/storage/rows.hpp"
#include "stored_instants.hpp"

namespace rure::storage::backup {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// The start in the first row of `query` (its one parameter bound to `day` when given).
StoreResult<std::optional<UtcDateTime>> first_start(sql::Connection& conn, const std::string& query,
                                                    std::optional<sql::Value> day = std::nullopt) {
    auto stmt = conn.prepare(query);
    if (!stmt) return unexpected(StoreError(stmt.error()));
    if (day) {
        if (auto bound = stmt->bind(1, *day); !bound) return unexpected(StoreError(bound.error()));
    }
    auto more = stmt->step();
    if (!more) return unexpected(StoreError(more.error()));
    if (!*more) return std::optional<UtcDateTime>{};
    // A start that is no text (NULL, or a number or bytes another program stored) is none, as
    // one that does not parse: it must not keep the store from being backed up.
    const auto text = stmt->row().text_view(0);
    if (!text) return std::optional<UtcDateTime>{};
    return rure::core::time::parse_db_timestamp(*text);
}

// A start outside the years 0001..9999 has no header text that the header's readers accept:
// written, it would make the whole backup unreadable. Such a boundary is left out instead.
std::optional<UtcDateTime> header_time_or_none(std::optional<UtcDateTime> t) {
    if (t && !rure::core::time::in_rfc3339_years(*t)) return std::nullopt;
    return t;
}

}  // namespace

StoreResult<std::optional<UtcDateTime>> boundary_start_time(sql::Connection& conn, std::string_view order) {
    const auto by_text = RERUD_TRY(
        first_start(conn, fmt::format("SELECT start_time FROM time_entry ORDER BY start_time {} LIMIT 1", order)));
    if (!by_text) return by_text;
    // The starts older versions stored ("2024-01-01T08:00:00", with an offset) do not sort as text
    // as they do in time beside today's. Every form of a time sorts within a day of its instant's
    // date, so the first or last start in time is among those a day from the one found by text:
    // those few are read through the index and ordered by their instant. A start SQLite cannot
    // read as a time keeps its own place; when none of them reads, the start found by text stands.
    const bool ascending = order == "ASC";
    const auto in_time = RERUD_TRY(first_start(conn,
                                               fmt::format("SELECT start_time FROM time_entry WHERE start_time {} ?1 "
                                                           "ORDER BY COALESCE({}, start_time) {} LIMIT 1",
                                                           ascending ? "<" : ">=", instants::of("start_time"), order),
                                               instants::day_text(*by_text, ascending ? 2 : -1)));
    return in_time ? in_time : by_text;
}

StoreResult<BackupSummary> build_header(sql::Connection& conn, std::string_view app_version, UtcDateTime created_at) {
    BackupSummary s;
    s.clients = RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM client", {}));
    s.projects = RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM project", {}));
    s.entries = RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM time_entry", {}));
    s.earliest = header_time_or_none(RERUD_TRY(boundary_start_time(conn, "ASC")));
    s.latest = header_time_or_none(RERUD_TRY(boundary_start_time(conn, "DESC")));
    s.created_at = created_at;
    s.app_version = std::string(app_version);
    s.model_version = std::string(kModelVersion);
    return s;
}

StoreResult<BackupSummary> create(const Store& store, const std::filesystem::path& destination,
                                  std::optional<std::string_view> password, std::string_view app_version,
                                  UtcDateTime created_at, std::uint32_t iterations) {
    if (!store.path()) return unexpected(StoreError(BackupError::no_store_url()));
    const std::filesystem::path store_path = *store.path();

    remove_abandoned_scratch(store_path);
    // Held, and then removed with the copy in it, until every return below.
    auto scratch = make_scratch_dir(store_path.parent_path(), "rure-backup");
    if (!scratch) return unexpected(StoreError::io(scratch.error()));

    const auto snapshot = scratch->path() / "snapshot.sqlite";
    if (auto copied = db::snapshot_to(store, snapshot); !copied)
        return unexpected(StoreError(BackupError::io_failed(copied.error().text())));
    // The header describes the copy itself: the live store may have changed since it was taken.
    BackupSummary summary;
    {
        auto copy = sql::Connection::open(snapshot, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        if (!copy) return unexpected(StoreError(copy.error()));
        summary = RERUD_TRY(build_header(*copy, app_version, created_at));
    }

    auto plain = read_whole_file(snapshot);
    if (!plain) return unexpected(StoreError(BackupError::io_failed(plain.error())));

    BackupHeader header;
    header.summary = summary;
    Bytes payload;
    if (password && !password->empty()) {
        auto salt = random_salt(kSaltLength);
        if (!salt) {
            crypto::wipe(*plain);
            return unexpected(StoreError(BackupError::from_crypto(salt.error())));
        }
        auto sealed = seal(*plain, *password, *salt, iterations);
        crypto::wipe(*plain);
        if (!sealed) return unexpected(StoreError(BackupError::from_crypto(sealed.error())));
        header.encrypted = true;
        header.salt = std::move(*salt);
        header.iterations = iterations;
        payload = std::move(*sealed);
    } else {
        payload = std::move(*plain);
    }

    auto file = BackupHeader::encode(kMagic, header, payload);
    payload.clear();
    payload.shrink_to_fit();
    if (!file) return unexpected(StoreError(BackupError::from_archive(file.error())));
    if (auto written = write_file_atomically(destination, *file); !written)
        return unexpected(StoreError(BackupError::io_failed(written.error().message())));
    return summary;
}

namespace {

// Whether `folder` can be opened and listed, as its rotation must. A folder Rure may put files
// in but not read (a drop folder of another user) would take a new backup on every run and
// never let one go.
expected<void, std::error_code> open_for_listing(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unexpected(std::error_code(errno, std::system_category()));
    ::close(fd);
    return {};
}

bool name_in_use(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

StoreResult<std::filesystem::path> write_rotated_backup(const Store& store, const std::filesystem::path& folder,
                                                        std::optional<std::string_view> password,
                                                        std::size_t rotation_count, std::string_view app_version,
                                                        UtcDateTime now, std::uint32_t iterations) {
    const auto path = folder / auto_file_name(now, store.time_zone());
    if (auto listable = open_for_listing(folder); !listable)
        return unexpected(StoreError(BackupError::io_failed(listable.error().message())));
    const bool name_taken = name_in_use(path);
    if (auto created = create(store, path, password, app_version, now, iterations); !created) {
        // Once the new file is in place only the folder's flush can still fail. The run counts as
        // failed and is not rotated, so a file it left would stay uncounted, and the next run, due
        // again half an hour later, would add another.
        if (!name_taken && name_in_use(path)) ::unlink(path.c_str());
        return unexpected(std::move(created).error());
    }
    // create() synced the new file and its folder: only now may older backups go.
    if (auto rotated = rotate_backups(folder, rotation_count, path); !rotated)
        return unexpected(StoreError(BackupError::io_failed(rotated.error())));
    // What runs ended by a quit or a crash left half written would stay for good otherwise.
    remove_abandoned_backup_temps(folder);
    return path;
}

}  // namespace rure::storage::backup
