// What travels in items and catalog parts, beside the messages: the catalog of clients and
// projects the desktop sends to the phone, a time entry the phone records (the content of a
// time_entry item), and the cleaning of free text that comes from the phone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote {

// Free text from a phone made safe to show: control characters (a line feed only when
// `keep_line_feeds`) and invisible or bidirectional format characters dropped, at most
// `max_chars` characters kept (dropped ones do not count), white space trimmed at both ends.
std::string clean_text(std::string_view text, std::size_t max_chars, bool keep_line_feeds);

namespace payload {

struct CompanionCatalogClient {
    std::string id;
    std::string name;
};

struct CompanionCatalogProject {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> client_id;
};

struct CatalogPayload {
    std::int64_t generated_at = 0;  // the caller's stamp; the phone sends it back as `have`
    std::vector<CompanionCatalogClient> clients;
    std::vector<CompanionCatalogProject> projects;

    // One compact JSON object {generatedAt, clients, projects}, every key written.
    std::vector<std::uint8_t> to_json() const;
};

// The consecutive pieces of 32768 bytes a catalog travels in (the last one shorter); an empty
// payload is one empty piece.
std::vector<std::span<const std::uint8_t>> catalog_parts(std::span<const std::uint8_t> payload);

enum class RemoteTimeEntryError : std::uint8_t {
    Invalid = 0,           // not an entry by the reading rules, or a field outside its limit
    EndNotAfterStart = 1,
    LongerThanADay = 2,    // end - start above 86400 seconds
    NoteTooLong = 3,       // more than 2000 characters
};

// One time entry recorded on the phone.
struct RemoteTimeEntry {
    Uuid id;
    std::optional<std::string> project_id;    // at most 128 characters
    std::optional<std::string> project_name;  // at most 200 characters, cleaned
    std::int64_t start = 0;                   // Unix seconds, not before 2020-01-01
    std::int64_t end = 0;                     // after start, at most a day later
    std::int32_t utc_offset_secs = 0;         // within +-14 hours
    std::string note;                         // at most 2000 characters, cleaned, line feeds kept

    // Decodes the whole content of a time_entry item (an object, or an array of the seven
    // values in field order), validates it and cleans its texts.
    static base::expected<RemoteTimeEntry, RemoteTimeEntryError> parse(std::string_view text);
    // The first failed check of a decoded entry.
    static base::expected<void, RemoteTimeEntryError> validate(const RemoteTimeEntry& entry);
};

}  // namespace payload
}  // namespace rerud::remote
