// The command palette across the suite: search over every app's items, the actions the other
// suite apps offer, running one of them through the dispatcher, and an action's "ask" link.
// Failures the user should see come back as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/base/expected.hpp>
#include <rerud/graph/suite_search.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/mcp/action_dispatcher.hpp>

namespace rerud::mcp::suite_palette {

// A longer query finds nothing; longer parameters are refused.
inline constexpr std::size_t kMaxQueryChars = 500;
inline constexpr std::size_t kMaxParamsBytes = 16384;
inline constexpr std::uint64_t kRecentLimit = 50;
inline constexpr std::uint64_t kSearchLimit = 3;

template <class T>
using TextResult = rerud::base::expected<T, std::string>;

struct SuiteCommand {
    std::string id;
    std::string actionId;
    rerud::graph::SuiteApp app = rerud::graph::SuiteApp::core;
    std::string title;
    std::optional<std::string> client;
    std::string paramsJson;
    bool asks = false;
    bool running = false;
    bool startsInBackground = false;
};
// Keys in field order.
nlohmann::ordered_json to_json(const SuiteCommand& command);

enum class SuiteActionOutcome : std::uint8_t {
    done,
    failed,
    queued,
    timerRunning,
    notInstalled,
    unknownAction,
    notOffered,
    invalidParams,
};
std::string_view outcome_name(SuiteActionOutcome outcome) noexcept;

struct SuiteActionResult {
    SuiteActionOutcome outcome = SuiteActionOutcome::queued;
    rerud::graph::SuiteApp app = rerud::graph::SuiteApp::core;
    std::optional<std::string> line;

    bool operator==(const SuiteActionResult&) const = default;
};
// {"outcome", "app", "line"}.
nlohmann::ordered_json to_json(const SuiteActionResult& result);

// The app an action id belongs to, and so the app that runs it whichever app registered it: the
// identifier before the id's first "." (letter case counts); none without a dot or when that is
// no app identifier.
std::optional<rerud::graph::SuiteApp> app_of_action(std::string_view action_id);

// The other installed apps' palette rows with titles in the UI language.
TextResult<std::vector<SuiteCommand>> commands(const std::filesystem::path& container,
                                               rerud::graph::SuiteApp requesting, std::string_view language);
// Recent items for a blank query, else up to three hits per kind; nothing for an over-long query.
TextResult<std::vector<rerud::graph::SuiteSearchHit>> search(const std::filesystem::path& container,
                                                             rerud::graph::SuiteApp requesting, std::string_view query);
// Runs an action of another app; blocks up to `wait` for its outcome.
TextResult<SuiteActionResult> invoke(const std::optional<std::filesystem::path>& container,
                                     rerud::graph::SuiteApp requesting, std::string_view action_id,
                                     std::string_view params_json, std::string_view no_container_text,
                                     std::chrono::nanoseconds wait = action_dispatcher::kOutcomeWait);
// The ask link of a palette row; none for an unknown row or a row without one.
TextResult<std::optional<std::string>> ask_link(const std::filesystem::path& container,
                                                rerud::graph::SuiteApp requesting, std::string_view row_id);
// The short result the web UI shows for a dispatcher outcome.
SuiteActionResult outcome(rerud::graph::SuiteApp app, const action_dispatcher::InvokeOutcome& outcome);

}  // namespace rerud::mcp::suite_palette
