// The results of the suite palette: items found in the suite graph, the actions other suite
// apps offer, the candidates of a typed sentence, whether sentences can be resolved now, and
// what running an action gave. Written only, never read back.
//
// Graph data that has no fixed shape here (an item's facts by kind, an action's parameters)
// travels as an already encoded JSON value (`JsonValue`), copied into the answer as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <rure/app/ipc/writer.hpp>
#include <rure/core/record.hpp>

namespace rure::app::ipc {

// One compact JSON value; `of` encodes invalid UTF-8 in graph texts as U+FFFD.
struct JsonValue {
    std::string text = "null";

    static JsonValue of(const nlohmann::json& value) {
        return JsonValue{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    }
    static JsonValue of(const nlohmann::ordered_json& value) {
        return JsonValue{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
    }
    bool operator==(const JsonValue&) const = default;
};

// Found by the writer's records through argument-dependent lookup.
inline void write(JsonWriter& w, const JsonValue& value) { w.raw(value.text); }

enum class SuiteApp : std::uint8_t { riri, rure, zuruz, core, zar };
enum class IntentState : std::uint8_t { ready, cloud, needsModel, needsConsent };
enum class SuiteActionOutcome : std::uint8_t {
    done, failed, queued, timerRunning, notInstalled, unknownAction, notOffered, invalidParams
};

struct SuiteActionRef {
    std::string action_id;
    std::string title;
    std::optional<std::string> title_de;
    std::optional<std::string> title_en;
    JsonValue params{"{}"};
    bool operator==(const SuiteActionRef&) const = default;
};

// `facts` is the item's facts object: its "type" key first, then that kind's keys.
struct SuiteSearchHit {
    std::string kind;
    SuiteApp app = SuiteApp::core;
    std::string urn;
    std::string title;
    JsonValue facts{"{}"};
    std::optional<std::string> deep_link;
    std::vector<SuiteActionRef> actions;
    bool operator==(const SuiteSearchHit&) const = default;
};

struct SuiteCommand {
    std::string id;
    std::string action_id;
    SuiteApp app = SuiteApp::core;
    std::string title;
    std::optional<std::string> client;
    std::string params_json;
    bool asks = false;
    bool running = false;
    bool starts_in_background = false;
    bool operator==(const SuiteCommand&) const = default;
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

// Without alternatives the "choice" key is left out, not written as null.
struct IntentFact {
    std::string id;
    std::string label;
    std::string value;
    bool assumed = false;
    std::optional<IntentChoice> choice;
    bool operator==(const IntentFact&) const = default;
};

struct ResolvedIntent {
    std::string id;
    SuiteApp app = SuiteApp::core;
    std::string action_id;
    std::string title;
    std::vector<IntentFact> facts;
    JsonValue params{"{}"};
    bool adjust_in_app = false;
    bool operator==(const ResolvedIntent&) const = default;
};

struct SuiteActionResult {
    SuiteActionOutcome outcome = SuiteActionOutcome::queued;
    SuiteApp app = SuiteApp::core;
    std::optional<std::string> line;
    bool operator==(const SuiteActionResult&) const = default;
};

struct IntentAvailability {
    IntentState state = IntentState::needsModel;
    std::optional<std::string> host;
    std::optional<std::string> settings;
    std::optional<std::string> reason;
    bool operator==(const IntentAvailability&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::SuiteApp> {
    static constexpr auto value = enumeration<app::ipc::SuiteApp>({"riri", "rure", "zuruz", "core", "zar"});
};
template <>
struct Describe<app::ipc::IntentState> {
    static constexpr auto value =
        enumeration<app::ipc::IntentState>({"ready", "cloud", "needsModel", "needsConsent"});
};
template <>
struct Describe<app::ipc::SuiteActionOutcome> {
    static constexpr auto value = enumeration<app::ipc::SuiteActionOutcome>(
        {"done", "failed", "queued", "timerRunning", "notInstalled", "unknownAction", "notOffered", "invalidParams"});
};

template <>
struct Describe<app::ipc::SuiteActionRef> {
    using R = app::ipc::SuiteActionRef;
    static constexpr auto value =
        record<R>("SuiteActionRef", field("actionId", &R::action_id), field("title", &R::title),
                  field("titleDe", &R::title_de), field("titleEn", &R::title_en), field("params", &R::params));
};
template <>
struct Describe<app::ipc::SuiteSearchHit> {
    using R = app::ipc::SuiteSearchHit;
    static constexpr auto value = record<R>("SuiteSearchHit", field("kind", &R::kind), field("app", &R::app),
                                            field("urn", &R::urn), field("title", &R::title),
                                            field("facts", &R::facts), field("deepLink", &R::deep_link),
                                            field("actions", &R::actions));
};
template <>
struct Describe<app::ipc::SuiteCommand> {
    using R = app::ipc::SuiteCommand;
    static constexpr auto value = record<R>(
        "SuiteCommand", field("id", &R::id), field("actionId", &R::action_id), field("app", &R::app),
        field("title", &R::title), field("client", &R::client), field("paramsJson", &R::params_json),
        field("asks", &R::asks), field("running", &R::running),
        field("startsInBackground", &R::starts_in_background));
};
template <>
struct Describe<app::ipc::IntentOption> {
    using R = app::ipc::IntentOption;
    static constexpr auto value = record<R>("IntentOption", field("value", &R::value), field("label", &R::label));
};
template <>
struct Describe<app::ipc::IntentChoice> {
    using R = app::ipc::IntentChoice;
    static constexpr auto value = record<R>("IntentChoice", field("options", &R::options),
                                            field("value", &R::value), field("note", &R::note));
};
template <>
struct Describe<app::ipc::IntentFact> {
    using R = app::ipc::IntentFact;
    static constexpr auto value =
        record<R>("IntentFact", field("id", &R::id), field("label", &R::label), field("value", &R::value),
                  field("assumed", &R::assumed), field("choice", &R::choice).omitted(Omit::when_none));
};
template <>
struct Describe<app::ipc::ResolvedIntent> {
    using R = app::ipc::ResolvedIntent;
    static constexpr auto value = record<R>(
        "ResolvedIntent", field("id", &R::id), field("app", &R::app), field("actionId", &R::action_id),
        field("title", &R::title), field("facts", &R::facts), field("params", &R::params),
        field("adjustInApp", &R::adjust_in_app));
};
template <>
struct Describe<app::ipc::SuiteActionResult> {
    using R = app::ipc::SuiteActionResult;
    static constexpr auto value = record<R>("SuiteActionResult", field("outcome", &R::outcome),
                                            field("app", &R::app), field("line", &R::line));
};
template <>
struct Describe<app::ipc::IntentAvailability> {
    using R = app::ipc::IntentAvailability;
    static constexpr auto value =
        record<R>("IntentAvailability", field("state", &R::state), field("host", &R::host),
                  field("settings", &R::settings), field("reason", &R::reason));
};

}  // namespace rure::core::record
