#include "rerud/mcp/riri_meeting_reader.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/graph_service.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::mcp::riri_meeting_reader {
namespace {

using nlohmann::json;
using rerud::sqlite::ColumnType;
using rerud::sqlite::Statement;

constexpr double kMigrationFreshSeconds = 30.0;
constexpr int kCantOpen = 14;  // SQLite's code for a file it cannot open as a database

// A failure that ends the read with its message.
struct ReadFailure {
    std::string message;
};

template <class T>
using Read = rerud::base::expected<T, ReadFailure>;

ReadFailure layer_failure(const rerud::sqlite::Error& e) { return ReadFailure{"Error: " + e.message}; }

int column_of(const Statement& row, std::string_view name) { return row.column_index(name); }

// NULL: none; numbers as plain decimal text; text and blobs as UTF-8 with invalid bytes replaced.
std::optional<std::string> lenient_text(const Statement& row, std::string_view name) {
    const int i = column_of(row, name);
    switch (row.column_type(i)) {
        case ColumnType::Null: return std::nullopt;
        case ColumnType::Integer: return std::to_string(row.column_int64(i));
        case ColumnType::Float: {
            char buffer[400];
            const auto done = std::to_chars(buffer, buffer + sizeof buffer, row.column_double(i), std::chars_format::fixed);
            return std::string(buffer, done.ptr);
        }
        default: return rerud::graph::text::to_utf8_lossy(row.column_text_view(i));
    }
}

Read<std::int64_t> integer(const Statement& row, std::string_view name) {
    const int i = column_of(row, name);
    if (row.column_type(i) != ColumnType::Integer) {
        return rerud::base::unexpected<ReadFailure>(ReadFailure{"Error: column " + std::string(name) + " is not an integer"});
    }
    return row.column_int64(i);
}

Read<std::optional<std::int64_t>> optional_integer(const Statement& row, std::string_view name) {
    if (row.column_type(column_of(row, name)) == ColumnType::Null) return std::optional<std::int64_t>();
    auto value = integer(row, name);
    if (!value) return rerud::base::unexpected<ReadFailure>(value.error());
    return std::optional<std::int64_t>(*value);
}

json attendees_of(const std::optional<std::string>& text) {
    if (!text) return json::array();
    const json value = json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return json::array();
    for (const auto& element : value) {
        if (!element.is_string()) return json::array();
    }
    return value;
}

struct MeetingHeader {
    std::int64_t id = 0;
    json record = json::object();
};

Read<MeetingHeader> meeting_from_row(const Statement& row) {
    MeetingHeader header;
    auto id = integer(row, "id");
    if (!id) return rerud::base::unexpected<ReadFailure>(id.error());
    header.id = *id;
    auto duration = optional_integer(row, "duration_seconds");
    if (!duration) return rerud::base::unexpected<ReadFailure>(duration.error());
    if (const auto uuid = lenient_text(row, "uuid"); uuid && !uuid->empty()) header.record["uuid"] = *uuid;
    header.record["title"] = lenient_text(row, "title").value_or("");
    header.record["startedAt"] = lenient_text(row, "started_at").value_or("");
    if (const auto ended = lenient_text(row, "ended_at")) header.record["endedAt"] = *ended;
    if (*duration) header.record["durationSeconds"] = **duration;
    header.record["attendees"] = attendees_of(lenient_text(row, "attendees"));
    return header;
}

Read<json> segment_from_row(const Statement& row) {
    auto start = integer(row, "start_ms");
    if (!start) return rerud::base::unexpected<ReadFailure>(start.error());
    auto end = integer(row, "end_ms");
    if (!end) return rerud::base::unexpected<ReadFailure>(end.error());
    return json{{"endMs", *end},
                {"speaker", lenient_text(row, "speaker_label").value_or("")},
                {"startMs", *start},
                {"text", lenient_text(row, "text").value_or("")}};
}

Read<json> action_item_from_row(const Statement& row) {
    auto done = optional_integer(row, "done");
    if (!done) return rerud::base::unexpected<ReadFailure>(done.error());
    json item{{"done", done->value_or(0) != 0},
              {"kind", lenient_text(row, "kind").value_or("")},
              {"text", lenient_text(row, "text").value_or("")}};
    if (const auto assignee = lenient_text(row, "assignee")) item["assignee"] = *assignee;
    return item;
}

json summary_from_row(const Statement& row) {
    return json{{"generatedAt", lenient_text(row, "generated_at").value_or("")},
                {"markdown", lenient_text(row, "markdown").value_or("")},
                {"model", lenient_text(row, "model").value_or("")}};
}

// Every row of a statement bound to the meeting id, through a mapper.
template <class Mapper>
Read<json> rows_of(rerud::sqlite::Connection& db, std::string_view sql, std::int64_t meeting_id, Mapper map) {
    auto stmt = db.prepare(sql);
    if (!stmt) return rerud::base::unexpected<ReadFailure>(layer_failure(stmt.error()));
    if (auto bound = stmt->bind(1, meeting_id); !bound) return rerud::base::unexpected<ReadFailure>(layer_failure(bound.error()));
    json out = json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return rerud::base::unexpected<ReadFailure>(layer_failure(row.error()));
        if (!*row) break;
        auto mapped = map(*stmt);
        if (!mapped) return rerud::base::unexpected<ReadFailure>(mapped.error());
        out.push_back(std::move(*mapped));
    }
    return out;
}

// The meeting record from an open connection inside the read transaction.
Read<json> read_record(rerud::sqlite::Connection& db, const std::optional<std::string>& key) {
    auto stmt = key ? db.prepare("SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees FROM meetings "
                                 "WHERE uuid = ?1")
                    : db.prepare("SELECT id, uuid, title, started_at, ended_at, duration_seconds, attendees\n"
                                 "                 FROM meetings WHERE kind = 'meeting' ORDER BY started_at DESC LIMIT 1");
    if (!stmt) return rerud::base::unexpected<ReadFailure>(layer_failure(stmt.error()));
    if (key) {
        if (auto bound = stmt->bind(1, *key); !bound) return rerud::base::unexpected<ReadFailure>(layer_failure(bound.error()));
    }
    auto found = stmt->step();
    if (!found) return rerud::base::unexpected<ReadFailure>(layer_failure(found.error()));
    if (!*found) {
        return rerud::base::unexpected<ReadFailure>(ReadFailure{key ? "no meeting with uuid " + *key : "no meetings found"});
    }
    auto header = meeting_from_row(*stmt);
    if (!header) return rerud::base::unexpected<ReadFailure>(header.error());
    json record = std::move(header->record);

    auto segments = rows_of(db, "SELECT speaker_label, start_ms, end_ms, text FROM transcript_segments WHERE meeting_id = ?1 ORDER BY start_ms",
                            header->id, segment_from_row);
    if (!segments) return rerud::base::unexpected<ReadFailure>(segments.error());
    auto summaries = rows_of(db, "SELECT markdown, model, generated_at FROM summaries WHERE meeting_id = ?1 ORDER BY generated_at DESC LIMIT 1",
                             header->id, [](const Statement& row) { return Read<json>(summary_from_row(row)); });
    if (!summaries) return rerud::base::unexpected<ReadFailure>(summaries.error());
    auto items = rows_of(db, "SELECT kind, text, assignee, done FROM action_items WHERE meeting_id = ?1", header->id,
                         action_item_from_row);
    if (!items) return rerud::base::unexpected<ReadFailure>(items.error());
    record["transcriptSegments"] = std::move(*segments);
    record["actionItems"] = std::move(*items);
    if (!summaries->empty()) record["summary"] = std::move((*summaries)[0]);
    return record;
}

// A marker younger than 30 seconds (or dated in the future) means the app is migrating.
bool migrating(const std::filesystem::path& database) {
    // Only a regular file is a marker: a FIFO in its place is not waited on.
    const auto bytes = rerud::ai::read_file_if_exists(database.string() + ".migrating");
    if (!bytes || !*bytes) return false;
    const std::string& text = **bytes;
    if (!rerud::graph::text::is_valid_utf8(text)) return false;
    const std::string trimmed(rerud::graph::text::trim_unicode(text));
    double started = 0;
    const auto parsed = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), started);
    if (trimmed.empty() || parsed.ec != std::errc() || parsed.ptr != trimmed.data() + trimmed.size()) return false;
    const double now = std::max(0.0, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return now - started < kMigrationFreshSeconds;
}

}  // namespace

std::filesystem::path database_path() {
    if (const char* dir = std::getenv("RIRI_DATA_DIR"); dir != nullptr && *dir != '\0') {
        return std::filesystem::path(dir) / "riri.sqlite";
    }
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else if (const auto home = rerud::graph::user_home_dir()) {
        data = *home / ".local" / "share";
    } else {
        data = ".";
    }
    return data / "riri" / "riri.sqlite";
}

std::string read_meeting(std::optional<std::string_view> reference) {
    const auto path = database_path();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A relative path would name whatever file the server's working folder holds: never read.
    if (path.is_relative() || ec || !std::filesystem::exists(status)) {
        return graph_service::error_json("no riri database at " + rerud::graph::text::to_utf8_lossy(path.string()) +
                                         " \xE2\x80\x94 is riri installed/has it run at least once?");
    }
    // Only a regular file is opened: SQLite's open waits on a FIFO until some process writes to it.
    if (!rerud::graph::db::readable_database_file(path)) {
        return graph_service::error_json("Error: " + rerud::sqlite::error_string(kCantOpen));
    }
    if (migrating(path)) {
        return graph_service::error_json("riri database is migrating right now \xE2\x80\x94 retry in a few seconds");
    }
    std::optional<std::string> key;
    if (reference) {
        const auto slash = reference->rfind('/');
        key = std::string(slash == std::string_view::npos ? *reference : reference->substr(slash + 1));
    }
    auto db = rerud::sqlite::Connection::open(path, rerud::sqlite::Connection::kReadOnly | rerud::sqlite::Connection::kNoMutex);
    if (!db) return graph_service::error_json("Error: " + db.error().message);
    if (auto timeout = db->set_busy_timeout(5000); !timeout) return graph_service::error_json("Error: " + timeout.error().message);
    if (auto begun = db->execute_batch("BEGIN DEFERRED"); !begun) return graph_service::error_json("Error: " + begun.error().message);
    auto record = read_record(*db, key);
    (void)db->execute_batch("COMMIT");
    db->close();
    if (!record) return graph_service::error_json(record.error().message);
    return graph_service::pretty(*record);
}

}  // namespace rerud::mcp::riri_meeting_reader
