#include <rerud/mcp/suite_intent.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/graph_reader.hpp>

namespace rerud::mcp::suite_intent {

rerud::base::expected<std::vector<ResolvedIntent>, SentenceError> resolve_sentence(
    const std::filesystem::path& container, std::string_view sentence, rerud::graph::SuiteApp requesting,
    std::string_view language, std::int64_t now_utc, const suite_time::SuiteZone& zone,
    const rerud::ai::ChatBackend& backend, const rerud::ai::CancelToken& cancel) {
    using rerud::base::unexpected;
    auto reader = rerud::graph::GraphReader::open(container);
    auto actions = intent_actions(reader, requesting, [&](rerud::graph::SuiteApp app) {
        return rerud::graph::is_app_installed(container, app);
    });
    if (!actions) return unexpected(SentenceError{SentenceError::Kind::Graph, actions.error()});
    IntentRequest request = build_request(sentence, *actions, language, now_utc, zone);
    // The command-line tools take the output limit as a word budget of the instructions.
    request.request.max_words = kOutputTokens;
    auto answer = backend.complete(request.request, request.options, cancel);
    if (!answer) {
        const std::string text = answer.error().to_string();
        rerud::base::log::get("rerud_mcp::suite_intent")->warn("palette sentence not resolved: {}", text);
        return unexpected(SentenceError{SentenceError::Kind::Tool, text});
    }
    const auto candidates = parse_answer(*answer, *actions);
    if (candidates.empty()) return std::vector<ResolvedIntent>();
    auto resolved = resolve_candidates(reader, candidates, *actions, requesting, language, now_utc, zone);
    if (!resolved) return unexpected(SentenceError{SentenceError::Kind::Graph, resolved.error().to_string()});
    return std::move(*resolved);
}

}  // namespace rerud::mcp::suite_intent
