#include "rure/app/ipc/views/origin.hpp"

#include <cstddef>
#include <utility>

#include "rure/app/ipc/views/day.hpp"

namespace rure::app::ipc {

namespace {

bool is_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// 32 digits, or 36 characters with hyphens at 8, 13, 18 and 23.
bool simple_or_hyphenated(std::string_view text) noexcept {
    if (text.size() == 32) {
        for (char c : text) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

}  // namespace

bool reads_as_uuid(std::string_view text) noexcept {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return simple_or_hyphenated(text.substr(1, 36)) && text[9] == '-';
    }
    constexpr std::string_view urn = "urn:uuid:";
    if (starts_with_ignore_ascii_case(text, urn)) {
        const std::string_view rest = text.substr(urn.size());
        return rest.size() == 36 && simple_or_hyphenated(rest);
    }
    return simple_or_hyphenated(text);
}

EntryOrigin entry_origin(const core::TimeEntry& entry) {
    const std::string_view id = entry.id;
    if (id.size() > kRiriIdPrefix.size() && id.starts_with(kRiriIdPrefix)) {
        return {EntrySource::riri, std::string(id.substr(kRiriIdPrefix.size()))};
    }
    if (entry.project_id || !entry.is_manual) {
        return {entry.is_manual ? EntrySource::manual : EntrySource::timer, std::nullopt};
    }
    return {reads_as_uuid(id) ? EntrySource::backfill : EntrySource::import, std::nullopt};
}

UnassignedEntry UnassignedEntry::from_entry(core::TimeEntry entry) {
    EntryOrigin origin = entry_origin(entry);
    return UnassignedEntry{std::move(entry.id),     std::move(entry.entry_description),
                           entry.start_time,        entry.end_time,
                           entry.duration,          origin.source,
                           std::move(origin.riri_meeting_uuid), std::move(entry.client_id)};
}

}  // namespace rure::app::ipc
