// A typed sentence turned into suite actions: which actions are offered to a headless AI tool,
// the request it gets, the reading of its answer into at most three candidates, and the
// resolution of each candidate against the suite's catalog and the user's calendar into a
// confirmable ResolvedIntent. Nothing runs before the user confirms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/ai/cancel.hpp>
#include <rerud/ai/chat.hpp>
#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/mcp/suite_time.hpp>

namespace rerud::graph {
class GraphReader;
}

namespace rerud::mcp::suite_intent {

inline constexpr std::size_t kMaxSentenceChars = 500;
inline constexpr std::size_t kMaxCandidates = 3;
inline constexpr std::uint32_t kOutputTokens = 700;
inline constexpr std::int64_t kMaxDurationMinutes = 1440;
inline constexpr std::size_t kMaxChoiceOptions = 8;

struct IntentAction {
    std::string actionId;
    rerud::graph::SuiteApp app = rerud::graph::SuiteApp::core;
    std::string title;
    std::optional<std::string> titleDe;
    std::optional<std::string> titleEn;
    std::optional<std::string> description;
    nlohmann::json schema = nlohmann::json::object();
};

struct IntentCandidate {
    std::string actionId;
    nlohmann::json params = nlohmann::json::object();
    std::vector<std::string> assumed;
    std::optional<std::int64_t> durationMinutes;
};

struct IntentOption {
    std::string value;
    std::string label;
    bool operator==(const IntentOption&) const = default;
};

struct IntentChoice {
    std::vector<IntentOption> options;
    std::string value;
    std::optional<std::string> note;
    bool operator==(const IntentChoice&) const = default;
};

struct IntentFact {
    std::string id;
    std::string label;
    std::string value;
    bool assumed = false;
    std::optional<IntentChoice> choice;
    bool operator==(const IntentFact&) const = default;
};

struct ResolvedIntent {
    std::string id;  // actionId + ":" + position in the answer
    rerud::graph::SuiteApp app = rerud::graph::SuiteApp::core;
    std::string actionId;
    std::string title;
    std::vector<IntentFact> facts;
    nlohmann::json params = nlohmann::json::object();
    bool adjustInApp = false;
};

// One project of the suite catalog.
struct ProjectRef {
    std::string id;
    std::string name;
    std::optional<std::string> clientName;
};

// The projects (graph order) and the client names (sorted by their lower-cased text).
struct IntentCatalog {
    std::vector<ProjectRef> projects;
    std::vector<std::string> clients;
};

// What the AI tool gets: instructions and one user message, the output limit and the JSON
// schema of the answer.
struct IntentRequest {
    rerud::ai::ChatRequest request;
    rerud::ai::ChatOptions options;
    nlohmann::json schema;
};

// The actions offered for a sentence: every app's but the core's whose id names its app
// (suite_palette::app_of_action) and that is marked safe, the requesting app's always, another
// app's when `available` says yes. A graph error comes back as its text.
rerud::base::expected<std::vector<IntentAction>, std::string> intent_actions(
    rerud::graph::GraphReader& reader, rerud::graph::SuiteApp requesting,
    const std::function<bool(rerud::graph::SuiteApp)>& available);

// The request for a sentence; the zone gives the local date and time and is named in it.
IntentRequest build_request(std::string_view sentence, const std::vector<IntentAction>& actions,
                            std::string_view language, std::int64_t now_utc, const suite_time::SuiteZone& zone);

// At most three usable candidates of the tool's answer; anything unusable is dropped.
std::vector<IntentCandidate> parse_answer(std::string_view answer, const std::vector<IntentAction>& actions);

// The label of a parameter key ("Project", "Projekt", ...; other keys are their own label).
std::string field_label(std::string_view key, bool german);
// Position of a fact in the shown order; unknown keys last (100).
int fact_rank(std::string_view key);

// Indices of the names matching the text: equal, else starting with it, else containing it
// (lower-cased, the text trimmed); none for an empty text.
std::vector<std::size_t> match_names(std::string_view text, const std::vector<std::string>& names);
// Whether a value passes the "type" and "enum" rules of a property schema.
bool value_matches_schema(const nlohmann::json& value, const nlohmann::json& schema);

// The catalog of one sentence.
rerud::graph::Result<IntentCatalog> read_catalog(rerud::graph::GraphReader& reader);

// Resolves the candidates in answer order; a dropped candidate leaves no result.
rerud::graph::Result<std::vector<ResolvedIntent>> resolve_candidates(
    rerud::graph::GraphReader& reader, const std::vector<IntentCandidate>& candidates,
    const std::vector<IntentAction>& actions, rerud::graph::SuiteApp requesting, std::string_view language,
    std::int64_t now_utc, const suite_time::SuiteZone& zone);
// One candidate with its offered action; none when it is dropped. The id stays empty.
std::optional<ResolvedIntent> resolve_candidate(const IntentCatalog& catalog, const IntentCandidate& candidate,
                                                const IntentAction& action, rerud::graph::SuiteApp requesting,
                                                std::string_view language, std::int64_t now_utc,
                                                const suite_time::SuiteZone& zone);

// Why a sentence was not resolved: the offered actions could not be read (the graph's display
// text), or the AI tool failed or its answer could not be resolved against the graph (the
// error's text, logged; the caller shows its own text for this case).
struct SentenceError {
    enum class Kind : std::uint8_t { Graph, Tool };
    Kind kind = Kind::Graph;
    std::string text;
};

// The whole road of one sentence: the offered actions (the requesting app's, and those of
// installed apps), the request, the AI tool's answer, its candidates and their resolution.
// No action on offer, or a sentence blank within its first 500 characters: nothing, and the
// tool is not started. A tool failure or a failed resolution is logged as "palette sentence
// not resolved: {}" (target rerud_mcp::suite_palette). Blocks for as long as the tool runs.
rerud::base::expected<std::vector<ResolvedIntent>, SentenceError> resolve_sentence(
    const std::filesystem::path& container, std::string_view sentence, rerud::graph::SuiteApp requesting,
    std::string_view language, std::int64_t now_utc, const suite_time::SuiteZone& zone,
    const rerud::ai::ChatBackend& backend, const rerud::ai::CancelToken& cancel = {});

}  // namespace rerud::mcp::suite_intent
