// The rows of the core table action_registry as read by palettes and command lists: the
// display and palette hints kept in an action's dispatch record, their writers and readers, and
// the summary of one registered action.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/graph/records.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// Titles and the safe flag read from a dispatch record.
struct DisplayHints {
    std::optional<std::string> titleDe;
    std::optional<std::string> titleEn;
    bool safe = false;
};

// Palette hints read from a dispatch record.
struct PaletteHints {
    std::optional<std::string> projectParam;
    std::optional<std::string> askLink;
};

// What palettes and command lists show of one registered action.
struct ActionSummary {
    std::string actionId;
    std::string title;
    std::optional<std::string> titleDe;
    std::optional<std::string> titleEn;
    std::optional<std::string> description;
    nlohmann::json schema = nlohmann::json::object();  // always an object
    bool hasRequiredParams = false;
    SuiteApp app = SuiteApp::core;
};

namespace action_definitions {

// Dispatch record keys.
inline constexpr const char* kTitle = "title";
inline constexpr const char* kSafe = "safe";
inline constexpr const char* kProjectParam = "projectParam";
inline constexpr const char* kAskLink = "askLink";
inline constexpr const char* kPaletteParams = "paletteParams";
inline constexpr const char* kConfirmsInApp = "confirmsInApp";

}  // namespace action_definitions

// One change of update_json_object: the key and its new value, or none to remove the key.
using JsonObjectChange = std::pair<std::string, std::optional<nlohmann::json>>;

// Applies the changes in order to the object held by `text` (anything but an object starts
// empty) and writes the result compactly with sorted keys and escaped solidus characters.
std::string update_json_object(std::string_view text, const std::vector<JsonObjectChange>& changes);

// Sets "title" to the given titles (removed when neither is given) and "safe" to true (removed
// when not safe).
std::string set_display_hints(std::string_view dispatch, const std::optional<std::string>& title_de,
                              const std::optional<std::string>& title_en, bool safe);
// Sets or removes "projectParam" and "askLink".
std::string set_palette_hints(std::string_view dispatch, const std::optional<std::string>& project_param,
                              const std::optional<std::string>& ask_link);
// Sets one key to a value, or removes it.
std::string set_dispatch_key(std::string_view dispatch, std::string_view key, const std::optional<nlohmann::json>& value);

// Readers; none of them fails: broken JSON gives the defaults.
DisplayHints read_display_hints(std::string_view dispatch);
PaletteHints read_palette_hints(std::string_view dispatch);
// The "paletteParams" object, or an empty object.
nlohmann::json read_palette_params(std::string_view dispatch);
// Whether "confirmsInApp" holds true.
bool read_confirms_in_app(std::string_view dispatch);
ActionSummary summarize_action(const RegisteredAction& action);

}  // namespace rerud::graph
