#include "rure/storage/backup/restore_faults.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <rerud/base/log.hpp>

#include "rure/storage/backup/files.hpp"
#include "rure/core/errors.hpp"
#include "rure/storage/backup/format.hpp"
#include "rure/storage/db.hpp"
#include "rure/storage/migrations.hpp"
#include "rure/storage/restore.hpp"
#include "rure/storage/rows.hpp"

#include "file_util.hpp"

namespace rure::storage::backup {

using rerud::base::expected;
using rerud::base::unexpected;
namespace fs = std::filesystem;

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int kReadWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr std::string_view kJournalSuffixes[] = {"-wal", "-shm"};
constexpr std::string_view kAllSuffixes[] = {"", "-wal", "-shm"};

std::shared_ptr<spdlog::logger> logger() { return rerud::base::log::get("rure_storage::backup"); }

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.string() + std::string(suffix)); }

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

StoreError io_failed(std::string message) { return StoreError(BackupError::io_failed(std::move(message))); }

// The failure a test asked for at a step, if any.
class Injector {
public:
    explicit Injector(const RestoreFault* fault) : fault_(fault) {}
    std::optional<std::error_code> operator()(RestoreStep step) const {
        if (!fault_ || !*fault_) return std::nullopt;
        return (*fault_)(step);
    }

private:
    const RestoreFault* fault_;
};

// A payload is outside input: no trusted schema, defensive mode, and it must pass the integrity
// check (the quick check reads every page but never compares an index with its table, so a backup
// whose indexes point at the wrong rows would be restored and answer queries with them).
sql::Result<void> harden(sql::Connection& conn) {
    sqlite3* db = conn.handle();
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    RERUD_TRY(conn.execute_batch("PRAGMA trusted_schema = OFF"));
    return {};
}

sql::Result<bool> passes_integrity_check(sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare("PRAGMA integrity_check"));
    auto rows = RERUD_TRY(stmt.collect<std::string>([](const sql::Row& row) { return row.text(0); }));
    return rows.size() == 1 && rows[0] == "ok";
}

using SchemaObjects = std::set<std::tuple<std::string, std::string, std::string>>;

sql::Result<SchemaObjects> triggers_and_views(sql::Connection& conn) {
    auto stmt = RERUD_TRY(
        conn.prepare("SELECT type, name, COALESCE(sql, '') FROM sqlite_master WHERE type IN ('trigger', 'view')"));
    SchemaObjects out;
    for (;;) {
        auto more = RERUD_TRY(stmt.step());
        if (!more) break;
        auto row = stmt.row();
        out.emplace(RERUD_TRY(row.text(0)), RERUD_TRY(row.text(1)), RERUD_TRY(row.text(2)));
    }
    return out;
}

using TableColumns = std::set<std::tuple<std::string, std::string>>;

sql::Result<TableColumns> table_columns(sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare(
        "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c WHERE m.type = 'table'"));
    TableColumns out;
    for (;;) {
        auto more = RERUD_TRY(stmt.step());
        if (!more) break;
        auto row = stmt.row();
        out.emplace(RERUD_TRY(row.text(0)), RERUD_TRY(row.text(1)));
    }
    return out;
}

// What decides which rows of a table collide: its primary-key columns in key order, and each
// unique index as its partial flag and its key columns with their collations (index names
// differ between files and are left out).
struct TableKeys {
    using UniqueIndex = std::tuple<bool, std::vector<std::tuple<std::string, std::string>>>;
    std::vector<std::string> primary_key;
    std::set<UniqueIndex> unique;
    bool operator==(const TableKeys&) const = default;
};
using TablesKeys = std::map<std::string, TableKeys>;

sql::Result<TablesKeys> table_keys(sql::Connection& conn) {
    TablesKeys out;
    {
        auto stmt = RERUD_TRY(
            conn.prepare("SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
                         "WHERE m.type = 'table' AND c.pk > 0 ORDER BY m.name, c.pk"));
        for (;;) {
            auto more = RERUD_TRY(stmt.step());
            if (!more) break;
            auto row = stmt.row();
            out[RERUD_TRY(row.text(0))].primary_key.push_back(RERUD_TRY(row.text(1)));
        }
    }
    auto stmt = RERUD_TRY(conn.prepare(
        "SELECT m.name, l.name, l.partial, COALESCE(x.name, ''), COALESCE(x.coll, '') "
        "FROM sqlite_master AS m, pragma_index_list(m.name) AS l, pragma_index_xinfo(l.name) AS x "
        "WHERE m.type = 'table' AND l.\"unique\" = 1 AND x.key = 1 ORDER BY m.name, l.name, x.seqno"));
    std::map<std::tuple<std::string, std::string>, TableKeys::UniqueIndex> indexes;
    for (;;) {
        auto more = RERUD_TRY(stmt.step());
        if (!more) break;
        auto row = stmt.row();
        auto& index = indexes[{RERUD_TRY(row.text(0)), RERUD_TRY(row.text(1))}];
        std::get<0>(index) = RERUD_TRY(row.int64(2)) != 0;
        std::get<1>(index).emplace_back(RERUD_TRY(row.text(3)), RERUD_TRY(row.text(4)));
    }
    for (auto& [key, index] : indexes) out[std::get<0>(key)].unique.insert(std::move(index));
    return out;
}

// The triggers, views, tables, columns and keys of the current schema, read from one fresh
// in-memory store that every check of a payload compares against.
struct CurrentSchema {
    SchemaObjects objects;
    TableColumns columns;
    TablesKeys keys;
};

StoreResult<CurrentSchema> read_current_schema() {
    auto conn = sql::Connection::open(":memory:", kReadWriteFlags);
    if (!conn) return unexpected(StoreError(conn.error()));
    RERUD_TRY(migrations::run_pending(*conn));
    auto objects = triggers_and_views(*conn);
    if (!objects) return unexpected(StoreError(objects.error()));
    auto columns = table_columns(*conn);
    if (!columns) return unexpected(StoreError(columns.error()));
    auto keys = table_keys(*conn);
    if (!keys) return unexpected(StoreError(keys.error()));
    return CurrentSchema{std::move(*objects), std::move(*columns), std::move(*keys)};
}

// True when every trigger and view of the payload is one of the current schema, unchanged.
StoreResult<bool> brings_only_known_objects(sql::Connection& payload, const CurrentSchema& ours) {
    auto theirs = triggers_and_views(payload);
    if (!theirs) return unexpected(StoreError(theirs.error()));
    return std::includes(ours.objects.begin(), ours.objects.end(), theirs->begin(), theirs->end());
}

// True when the migrated payload has every table and column of the current schema, each of those
// tables with the same keys. A file that lists every migration but lacks a table or column of
// theirs gets none of them added, and the store it became would fail every read that needs what
// is missing; a table keyed otherwise (no primary key, another unique index) would fail its
// writes, which name the rows they replace by the keys of the current schema.
StoreResult<bool> has_current_tables(sql::Connection& payload, const CurrentSchema& ours) {
    auto theirs = table_columns(payload);
    if (!theirs) return unexpected(StoreError(theirs.error()));
    if (!std::includes(theirs->begin(), theirs->end(), ours.columns.begin(), ours.columns.end())) return false;
    auto their_keys = table_keys(payload);
    if (!their_keys) return unexpected(StoreError(their_keys.error()));
    std::set<std::string> tables;
    for (const auto& [table, column] : ours.columns) tables.insert(table);
    const TableKeys none;
    for (const auto& table : tables) {
        const auto mine = ours.keys.find(table);
        const auto found = their_keys->find(table);
        if ((mine == ours.keys.end() ? none : mine->second) != (found == their_keys->end() ? none : found->second))
            return false;
    }
    return true;
}

bool is_safety_copy(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.starts_with(std::string(kSafetyCopyPrefix) + "-") && name.ends_with(".sqlite");
}

// Where a safety copy stands among the others: the time its name carries, then its number within
// that second (the first copy has none and counts as 1, "-2" and on follow), so that "…-10" comes
// after "…-9" and both after the copy without a number. A name of another shape orders by its
// text, with the number 0.
std::tuple<std::string, std::uint64_t> safety_copy_order(const fs::path& copy) {
    constexpr std::size_t kStampLength = 15;  // "20250301-093015"
    const std::string name = copy.filename().string();
    std::string_view rest = name;
    rest.remove_prefix(kSafetyCopyPrefix.size() + 1);
    rest.remove_suffix(std::string_view(".sqlite").size());
    if (rest.size() < kStampLength) return {std::string(rest), 0};
    const std::string_view stamp = rest.substr(0, kStampLength);
    const std::string_view counter = rest.substr(kStampLength);
    if (counter.empty()) return {std::string(stamp), 1};
    std::uint64_t n = 0;
    if (counter.size() > 1 && counter.front() == '-') {
        const auto [end, failed] = std::from_chars(counter.data() + 1, counter.data() + counter.size(), n);
        if (failed == std::errc() && end == counter.data() + counter.size()) return {std::string(stamp), n};
    }
    return {std::string(rest), 0};
}

// "pre-restore-recovery-20250301-093015.sqlite" (UTC); a later copy within the same second takes
// the number after the highest one of that second still there ("-2", "-3", …), never a number
// the pruning freed, so that its name tells it is the newest.
fs::path safety_copy_path(const fs::path& dir, UtcDateTime now) {
    auto d = now.date();
    auto sod = now.seconds_of_day();
    const std::string stamp =
        fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", d.year, d.month, d.day, sod / 3600, (sod / 60) % 60, sod % 60);
    const std::string stem = fmt::format("{}-{}", kSafetyCopyPrefix, stamp);
    std::uint64_t last = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!is_safety_copy(it->path())) continue;
        const auto [copy_stamp, n] = safety_copy_order(it->path());
        if (copy_stamp == stamp) last = std::max(last, n);
    }
    fs::path candidate = dir / (last == 0 ? stem + ".sqlite" : fmt::format("{}-{}.sqlite", stem, last + 1));
    for (auto n = std::max<std::uint64_t>(last + 2, 2);
         exists_no_follow(candidate) || exists_no_follow(with_suffix(candidate, "-wal")); ++n)
        candidate = dir / fmt::format("{}-{}.sqlite", stem, n);
    return candidate;
}

// Keeps the newest safety copies and never the one just taken.
void prune_safety_copies(const fs::path& dir, const fs::path& keep) {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (is_safety_copy(it->path())) copies.push_back(it->path());
    }
    std::sort(copies.begin(), copies.end(),
              [](const fs::path& a, const fs::path& b) { return safety_copy_order(a) > safety_copy_order(b); });
    std::size_t kept = 0;
    for (const auto& p : copies) {
        if (p == keep || kept < kSafetyCopiesKept - 1) {
            if (p != keep) ++kept;
            continue;
        }
        for (auto suffix : kAllSuffixes) fs::remove(with_suffix(p, suffix), ec);
    }
}

// The prepared store of a current-format payload: migrated, complete and in rollback-journal mode.
StoreResult<void> prepare_current(const fs::path& incoming, const CurrentSchema& ours) {
    auto conn = sql::Connection::open(incoming, kReadWriteFlags);
    if (!conn) return unexpected(StoreError(conn.error()));
    if (auto hardened = harden(*conn); !hardened) return unexpected(StoreError(hardened.error()));
    RERUD_TRY(migrations::run_pending(*conn));
    auto complete = has_current_tables(*conn, ours);
    if (!complete || !*complete) return unexpected(StoreError(BackupError::unsupported_payload()));
    if (auto mode = restore::set_delete_journal_live(*conn); !mode) return unexpected(StoreError(mode.error()));
    return {};
}

StoreResult<macos::MacosImportReport> prepare_macos(sql::Connection& source, const fs::path& converted,
                                                    const BackupSummary& summary) {
    if (auto ec = file_util::create_private_file(converted)) return unexpected(StoreError::io(ec));
    auto conn = sql::Connection::open(converted, kReadWriteFlags);
    if (!conn) return unexpected(StoreError(conn.error()));
    auto& dest = *conn;
    if (auto fk = dest.execute_batch("PRAGMA foreign_keys = ON"); !fk) return unexpected(StoreError(fk.error()));
    RERUD_TRY(migrations::run_pending(dest));
    if (auto begun = dest.execute_batch("BEGIN DEFERRED"); !begun) return unexpected(StoreError(begun.error()));
    auto report = macos::convert(source, dest, summary);
    if (!report) {
        (void)dest.execute_batch("ROLLBACK");
        return unexpected(std::move(report).error());
    }
    if (auto committed = dest.execute_batch("COMMIT"); !committed) {
        (void)dest.execute_batch("ROLLBACK");
        return unexpected(StoreError(committed.error()));
    }
    if (auto mode = restore::set_delete_journal(dest); !mode) return unexpected(StoreError(mode.error()));
    return report;
}

expected<void, std::error_code> sync_file(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(std::error_code(errno, std::system_category()));
    int rc = ::fsync(fd);
    std::error_code err(errno, std::system_category());
    ::close(fd);
    if (rc != 0) return unexpected(err);
    return {};
}

}  // namespace

namespace {

StoreResult<RestoreOutcome> restore_steps(const Store& store, const fs::path& backup_path,
                                          std::optional<std::string_view> password, UtcDateTime now,
                                          const Injector& inject) {
    // 1. The store file.
    if (!store.path()) return unexpected(StoreError(BackupError::no_store_url()));
    const fs::path opened_path = *store.path();
    // The file itself: SQLite keeps the journals beside the file a symbolic link points to, and
    // the restored data belongs there too, the link staying as it is.
    const fs::path store_path = core::file_behind(opened_path);
    const fs::path store_dir = store_path.parent_path();

    // 2. The plain payload.
    auto payload = read_payload(backup_path, password);
    if (!payload) return unexpected(StoreError(std::move(payload).error()));

    // 3. Scratch folder beside the store (0700).
    remove_abandoned_scratch(opened_path);
    auto scratch = make_scratch_dir(store_dir, "rure-restore");
    if (!scratch) return unexpected(StoreError::io(scratch.error()));
    // The prepared file beside the live one, until it is renamed. It goes before the scratch
    // folder, whose id it carries: a sweep removes it once that folder is gone or unheld.
    std::optional<fs::path> staged;
    struct Cleanup {
        std::optional<fs::path>& staged;
        ~Cleanup() {
            if (staged) ::unlink(staged->c_str());
        }
    } cleanup{staged};

    // 4. The payload as a private file.
    const fs::path incoming = scratch->path() / "incoming.sqlite";
    {
        auto failure = inject(RestoreStep::WritePayload);
        auto written = failure ? expected<void, std::error_code>(unexpected(*failure))
                               : write_file_synced(incoming, payload->database, 0600);
        if (!written) return unexpected(io_failed(written.error().message()));
    }
    const BackupHeader header = std::move(payload->header);
    payload->database.clear();
    payload->database.shrink_to_fit();

    // 5. Open it read-only, as outside input.
    if (inject(RestoreStep::OpenPayload)) return unexpected(StoreError(BackupError::unsupported_payload()));
    auto source = sql::Connection::open(incoming, kReadOnlyFlags);
    if (!source) return unexpected(StoreError(BackupError::unsupported_payload()));
    if (auto hardened = harden(*source); !hardened) return unexpected(StoreError(BackupError::unsupported_payload()));
    {
        auto ok = passes_integrity_check(*source);
        if (!ok || !*ok) return unexpected(StoreError(BackupError::unsupported_payload()));
    }

    // 6. Current format, older macOS store, or neither.
    bool current = false;
    std::optional<CurrentSchema> current_schema;
    {
        auto has_entries = macos::table_exists(*source, "time_entry");
        auto has_migrations = macos::table_exists(*source, "grdb_migrations");
        if (!has_entries || !has_migrations) return unexpected(StoreError(BackupError::unsupported_payload()));
        current = *has_entries && *has_migrations;
        if (current) {
            auto stmt = source->prepare("SELECT identifier FROM grdb_migrations");
            if (!stmt) return unexpected(StoreError(BackupError::unsupported_payload()));
            auto ids = stmt->collect<std::string>([](const sql::Row& row) { return row.text(0); });
            if (!ids) return unexpected(StoreError(BackupError::unsupported_payload()));
            if (auto unknown = migrations::first_unknown_applied(*ids))
                return unexpected(StoreError::newer_store(*unknown));
            auto ours = read_current_schema();
            if (!ours) return unexpected(StoreError(BackupError::unsupported_payload()));
            current_schema = std::move(*ours);
            auto known_objects = brings_only_known_objects(*source, *current_schema);
            if (!known_objects || !*known_objects) return unexpected(StoreError(BackupError::unsupported_payload()));
        } else {
            auto is_macos = macos::is_macos_store(*source);
            if (!is_macos || !*is_macos) return unexpected(StoreError(BackupError::unsupported_payload()));
        }
    }

    // 7./8. Prepare the complete store file.
    RestoreOutcome outcome;
    fs::path prepared;
    if (current) {
        source->close();
        if (auto failure = inject(RestoreStep::PreparePayload)) return unexpected(StoreError::io(*failure));
        RERUD_TRY(prepare_current(incoming, *current_schema));
        prepared = incoming;
    } else {
        prepared = scratch->path() / "converted.sqlite";
        if (auto failure = inject(RestoreStep::ConvertPayload)) return unexpected(StoreError::io(*failure));
        auto report = prepare_macos(*source, prepared, header.summary);
        source->close();
        if (!report) return unexpected(std::move(report).error());
        logger()->info("rure-storage: macOS backup converted ({} clients, {} projects, {} entries)", report->clients,
                       report->projects, report->entries);
        if (report->needs_attention())
            logger()->warn("rure-storage: macOS backup import needs attention: {}", report->text());
        outcome.macos_report = std::move(*report);
        outcome.converted_from_macos = true;
    }

    // The prepared file goes beside the live one first, synced, so that the swap is one rename.
    const fs::path staged_name = (store_dir.empty() ? fs::path(".") : store_dir) /
                                 fmt::format(".{}.restore-{}", store_path.filename().string(), scratch->id());
    {
        staged = staged_name;
        std::error_code ec;
        if (auto failure = inject(RestoreStep::StagePrepared)) {
            ec = *failure;
        } else {
            fs::rename(prepared, *staged, ec);
            if (ec) {  // another file system: copy instead
                ec.clear();
                if (auto copied = copy_file_synced(prepared, *staged); !copied) ec = copied.error();
            } else if (auto synced = sync_file(*staged); !synced) {
                ec = synced.error();
            }
        }
        if (ec) return unexpected(io_failed(ec.message()));
    }

    // 9.–18. The swap, under the suite writer lock when a container is attached, then under the
    // store's connection lock.
    std::optional<StoreResult<std::optional<fs::path>>> swapped;
    auto swap = [&]() {
        auto held = store.lock();
        // 10.
        (void)held->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        // 11.
        std::optional<std::error_code> placeholder_failure = inject(RestoreStep::OpenPlaceholder);
        auto placeholder = placeholder_failure
                               ? sql::Result<sql::Connection>(
                                     unexpected(sql::Error{SQLITE_CANTOPEN, placeholder_failure->message()}))
                               : sql::Connection::open(":memory:", kReadWriteFlags);
        if (!placeholder) {
            swapped.emplace(unexpected(StoreError(placeholder.error())));
            return;
        }
        // 12. From here on every path reopens the store.
        held.replace(std::make_unique<sql::Connection>(std::move(*placeholder))).reset();

        std::optional<StoreError> failure;
        std::optional<fs::path> safety;
        bool replaced = false;
        // A failure that left the previous data in place, or put it back whole.
        bool previous_in_place = false;
        std::vector<std::string_view> removed_journals;
        const fs::path recovery = recovery_dir(opened_path);

        // Puts the journals removed in step 15 back from the safety copy; false when that fails.
        auto put_back_journals = [&]() {
            bool ok = !inject(RestoreStep::PutBack);
            for (auto suffix : removed_journals) {
                if (!safety) {
                    ok = false;
                    break;
                }
                if (!copy_file_synced(with_suffix(*safety, suffix), with_suffix(store_path, suffix))) ok = false;
            }
            return ok;
        };

        // 13.
        {
            std::error_code ec;
            if (auto f = inject(RestoreStep::CreateRecoveryDir))
                ec = *f;
            else
                ec = file_util::create_private_dir(recovery);
            if (ec) failure = io_failed(ec.message());
        }
        // 14. Safety copy of the live files.
        if (!failure && exists_no_follow(store_path)) {
            const fs::path target = safety_copy_path(recovery, now);
            bool main_copied = false;
            for (auto suffix : kAllSuffixes) {
                const fs::path live = with_suffix(store_path, suffix);
                if (!exists_no_follow(live)) continue;
                expected<void, std::error_code> copied;
                if (auto f = inject(RestoreStep::SafetyCopy))
                    copied = unexpected(*f);
                else
                    copied = copy_file_synced(live, with_suffix(target, suffix));
                if (!copied) {
                    failure = io_failed(fmt::format("Recovery-Sicherung fehlgeschlagen: {}", copied.error().message()));
                    break;
                }
                if (suffix.empty()) main_copied = true;
            }
            if (!failure && (!main_copied || !exists_no_follow(target)))
                failure = io_failed(
                    "Recovery-Sicherung fehlgeschlagen — Wiederherstellung abgebrochen, bestehender Stand bleibt "
                    "unverändert");
            if (failure) {
                // A half-written copy is no safety copy: pruning would count it as one and let a
                // whole older copy go, and on a full disk it holds the room the store needs to reopen.
                std::error_code ignored;
                for (auto suffix : kAllSuffixes) fs::remove(with_suffix(target, suffix), ignored);
            } else {
                (void)sync_dir(recovery);
                safety = target;
            }
        }
        // 15. Old journals go, so that they cannot be replayed over the restored file.
        if (!failure) {
            for (auto suffix : kJournalSuffixes) {
                const fs::path live = with_suffix(store_path, suffix);
                if (!exists_no_follow(live)) continue;
                std::error_code ec;
                if (auto f = inject(RestoreStep::RemoveJournal))
                    ec = *f;
                else
                    fs::remove(live, ec);
                if (ec) {
                    std::string text = fmt::format(
                        "Altes Journal ({}) konnte nicht entfernt werden — Wiederherstellung abgebrochen, "
                        "bestehender Stand bleibt unverändert: {}",
                        suffix, ec.message());
                    if (put_back_journals())
                        previous_in_place = true;
                    else
                        text = fmt::format(
                            "Altes Journal ({}) konnte nicht entfernt werden, und das bereits entfernte Journal "
                            "konnte nicht zurückgespielt werden — die Sicherung liegt unter {}: {}",
                            suffix, safety ? safety->string() : std::string("?"), ec.message());
                    failure = io_failed(std::move(text));
                    break;
                }
                removed_journals.push_back(suffix);
            }
        }
        // 16. The swap: one rename of the synced prepared file over the live one.
        if (!failure) {
            std::error_code ec;
            if (auto f = inject(RestoreStep::Swap))
                ec = *f;
            else
                fs::rename(*staged, store_path, ec);
            if (ec) {
                // 17. The live file is untouched by a failed rename; only its journals need to come back.
                previous_in_place = put_back_journals();
                if (previous_in_place)
                    failure = io_failed(
                        fmt::format("Wiederherstellung fehlgeschlagen — vorheriger Stand zurückgespielt: {}",
                                    ec.message()));
                else
                    failure = io_failed(fmt::format(
                        "Wiederherstellung fehlgeschlagen — vorheriger Stand konnte nicht zurückgespielt werden, "
                        "die Sicherung liegt unter {}: {}",
                        safety ? safety->string() : std::string("?"), ec.message()));
            } else {
                staged.reset();
                replaced = true;
                if (auto synced = sync_dir(store_dir.empty() ? fs::path(".") : store_dir); !synced)
                    logger()->warn("rure-storage restore: syncing the store folder failed: {}",
                                   synced.error().message());
            }
        }
        // 18. Reopen.
        auto reopen = [&]() -> rerud::base::expected<std::unique_ptr<sql::Connection>, StoreError> {
            if (auto f = inject(RestoreStep::Reopen)) return unexpected(StoreError::io(*f));
            auto opened = db::open_connection(opened_path);
            if (!opened) return unexpected(std::move(opened).error().error);
            return std::move(*opened);
        };
        auto reopened = reopen();
        if (!reopened) logger()->error("rure-storage restore: reopening the store failed: {}", reopened.error().text());
        if (!reopened && replaced && safety) {
            // The restored file does not open: the user's previous data goes back in place.
            bool back = true;
            for (auto suffix : kAllSuffixes) {
                const fs::path copy = with_suffix(*safety, suffix);
                if (!exists_no_follow(copy)) continue;
                // The copy takes the prepared file's name, free since the swap: one left by a
                // failed step goes with the cleanup, one left by a crash with the sweep.
                const fs::path& tmp = staged_name;
                staged = tmp;
                if (!copy_file_synced(copy, tmp)) {
                    back = false;
                    continue;
                }
                std::error_code ec;
                fs::rename(tmp, with_suffix(store_path, suffix), ec);
                if (ec)
                    back = false;
                else
                    staged.reset();
            }
            if (back) {
                auto second = reopen();
                if (second) {
                    held.replace(std::move(*second)).reset();
                    swapped.emplace(unexpected(reopened.error()));
                    return;
                }
            }
        }
        if (!reopened) {
            // The store stays on the placeholder until Rure starts again, and every later command
            // fails against its empty database: the user is told, and where the previous data is.
            swapped.emplace(unexpected(io_failed(fmt::format(
                "Datenspeicher konnte nicht wieder geöffnet werden — Rure bitte neu starten{}: {}",
                safety ? fmt::format("; die Sicherung des vorherigen Stands liegt unter {}", safety->string())
                       : std::string(),
                reopened.error().text()))));
            return;
        }
        held.replace(std::move(*reopened)).reset();
        // The safety copies are pruned only once a restore has gone through: a failed one must not
        // push out an older copy. Its own copy goes when the previous data is still in place (it
        // holds nothing else); one that could not be put back keeps it, and its error names it.
        if (failure) {
            if (safety && previous_in_place) {
                std::error_code ignored;
                for (auto suffix : kAllSuffixes) fs::remove(with_suffix(*safety, suffix), ignored);
            }
            swapped.emplace(unexpected(std::move(*failure)));
            return;
        }
        if (safety) prune_safety_copies(recovery, *safety);
        swapped.emplace(safety);
    };

    if (auto container = store.suite_container()) {
        if (auto f = inject(RestoreStep::SuiteLock)) return unexpected(StoreError::io(*f));
        auto locked = detail::with_suite_writer_lock(*container, swap);
        if (!locked) return unexpected(std::move(locked).error());
    } else {
        swap();
    }
    if (!swapped) return unexpected(io_failed("restore did not run"));
    if (!*swapped) return unexpected(std::move(*swapped).error());
    outcome.safety_copy = std::move(**swapped);

    // 20. Everything changed: one notification naming every table, then the running timers.
    store.notify_change(StoreChange{{}, db::all_tables()});
    outcome.running_timers = RERUD_TRY(store.scan_running_timers(now));
    return outcome;
}

}  // namespace

StoreResult<RestoreOutcome> restore(const Store& store, const fs::path& backup_path,
                                    std::optional<std::string_view> password, UtcDateTime now) {
    return restore_steps(store, backup_path, password, now, Injector(nullptr));
}

StoreResult<RestoreOutcome> restore_with_faults(const Store& store, const fs::path& backup_path,
                                                std::optional<std::string_view> password, UtcDateTime now,
                                                const RestoreFault& fault) {
    return restore_steps(store, backup_path, password, now, Injector(&fault));
}

}  // namespace rure::storage::backup
