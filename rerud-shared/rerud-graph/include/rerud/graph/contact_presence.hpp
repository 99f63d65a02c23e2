// Presence of contacts as published by the contacts app in runtime/zar-contacts.json, and the
// request that asks the contacts app to refresh it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/error.hpp>

namespace rerud::graph {

enum class ContactPresence : std::uint8_t { available = 0, dnd = 1, busy = 2, away = 3 };

// "available", "dnd", "busy" or "away".
std::string_view contact_presence_name(ContactPresence p) noexcept;
std::optional<ContactPresence> parse_contact_presence(std::string_view name) noexcept;

struct ContactStatusEntry {
    ContactPresence status = ContactPresence::available;
    std::string observedAt;  // RFC 3339 text as written by the contacts app
};

namespace contact_presence {

inline constexpr const char* kFileName = "zar-contacts.json";
inline constexpr const char* kRefreshActionId = "zar.refreshContactStatus";

// runtime/zar-contacts.json in the container.
std::filesystem::path file_path(const std::filesystem::path& container);

// The contacts of the presence file, keyed by the id of the contact's URN. A missing,
// unreadable or invalid file, or a version other than 1, gives the empty map; single invalid
// entries are left out. Never fails.
std::map<std::string, ContactStatusEntry> read_file(const std::filesystem::path& container);

// The same reading applied to a text (the file's content).
std::map<std::string, ContactStatusEntry> parse_file_text(std::string_view text);

// Asks the contacts app to refresh its presence file by queueing "zar.refreshContactStatus"
// once. False when the contacts app is not running or has not registered the action; true
// when a request is queued or one is already waiting.
Result<bool> request_refresh(const std::filesystem::path& container);

}  // namespace contact_presence

// The presence map of the container (same as contact_presence::read_file).
inline std::map<std::string, ContactStatusEntry> read_contact_presence(const std::filesystem::path& container) {
    return contact_presence::read_file(container);
}

}  // namespace rerud::graph
