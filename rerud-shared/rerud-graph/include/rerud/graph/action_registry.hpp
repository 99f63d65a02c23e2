// Registration of an app's actions in the core table action_registry, and the command palette
// that offers the other apps' safe actions, expanded per project or as "ask" entries.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/graph/action_definitions.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// A project a palette entry can be bound to: an active engagement of the core.
struct ProjectChoice {
    std::string id;
    std::string title;
    std::optional<std::string> orgName;
};

// One line of the palette.
struct PaletteEntry {
    std::string id;  // actionId, actionId + "@" + project id, or actionId + "@ask"
    std::string actionId;
    std::string title;
    std::optional<std::string> titleDe;
    std::optional<std::string> titleEn;
    std::optional<std::string> description;
    std::optional<ProjectChoice> project;
    std::optional<std::string> askLink;
    nlohmann::json params = nlohmann::json::object();
    SuiteApp app = SuiteApp::core;
};

// A palette candidate: the summary and the palette hints of one registered action.
struct PaletteCandidate {
    ActionSummary summary;
    PaletteHints hints;
};

namespace palette {
inline constexpr std::uint64_t kRecentTimeEntries = 500;
inline constexpr std::size_t kProjectEntriesPerAction = 25;
inline constexpr std::size_t kMaxAskLinkBytes = 512;
inline constexpr const char* kProjectTitleSeparator = ": ";
inline constexpr const char* kAskTitleSuffix = " \u2026";
inline constexpr const char* kAskIdSuffix = "@ask";
}  // namespace palette

namespace core_store {
// Inserts or replaces every action of the list in one transaction under core.oslock; on the
// first failing statement nothing of the list is registered.
VoidResult register_actions(CoreStore& store, const std::vector<RegisteredAction>& actions,
                            std::chrono::nanoseconds deadline = kGraphWriteDeadline);
}  // namespace core_store

// The palette entries of the other apps' safe actions for the requesting app.
Result<std::vector<PaletteEntry>> palette_actions(GraphReader& reader, SuiteApp requesting);
// The summaries of every action the palette's filter keeps.
Result<std::vector<ActionSummary>> palette_action_summaries(GraphReader& reader, SuiteApp requesting);
// Active engagements, those with the most recent time entries first, then by title.
Result<std::vector<ProjectChoice>> project_choices(GraphReader& reader);
std::vector<PaletteEntry> build_palette_entries(const std::vector<PaletteCandidate>& candidates,
                                                const std::vector<ProjectChoice>& choices);
// Whether an ask link may be offered for an action of the app.
bool is_valid_ask_link(std::string_view link, SuiteApp app);
// Fills every default whose key is missing in params or holds a blank string.
void merge_missing_params(nlohmann::json& params, const nlohmann::json& defaults);

// HOME when set and not empty, else USERPROFILE; none otherwise.
std::optional<std::filesystem::path> home_folder();
// /usr/bin/<app>, /usr/local/bin/<app> and <home>/.local/bin/<app>; none for core.
std::vector<std::filesystem::path> app_install_candidates(SuiteApp app, const std::optional<std::filesystem::path>& home);
// Running, registered with an existing absolute executable, or found at an install location.
bool is_app_installed(const std::filesystem::path& container, SuiteApp app);

}  // namespace rerud::graph
