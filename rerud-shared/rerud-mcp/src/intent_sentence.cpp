#include <rerud/mcp/suite_intent.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/text.hpp>

namespace rerud::mcp::suite_intent {

rerud::base::expected<std::vector<ResolvedIntent>, SentenceError> resolve_sentence(
    const std::filesystem::path& container, std::string_view sentence, rerud::graph::SuiteApp requesting,
    std::string_view language, std::int64_t now_utc, const suite_time::SuiteZone& zone,
    const rerud::ai::ChatBackend& backend, const rerud::ai::CancelToken& cancel) {
    using rerud::base::unexpected;
    const auto not_resolved = [](std::string text) {
        rerud::base::log::get("rerud_mcp::suite_palette")->warn("palette sentence not resolved: {}", text);
        return unexpected(SentenceError{SentenceError::Kind::Tool, std::move(text)});
    };
    std::vector<IntentAction> actions;
    {
        auto reader = rerud::graph::GraphReader::open(container);
        auto offered = intent_actions(reader, requesting, [&](rerud::graph::SuiteApp app) {
            return rerud::graph::is_app_installed(container, app);
        });
        if (!offered) return unexpected(SentenceError{SentenceError::Kind::Graph, offered.error()});
        actions = std::move(*offered);
    }
    // Nothing to offer, or nothing said in what the tool would get: the tool is not started.
    const auto cut = rerud::graph::text::first_code_points(sentence, kMaxSentenceChars);
    if (actions.empty() || rerud::graph::text::trim_unicode(cut).empty()) return std::vector<ResolvedIntent>();
    IntentRequest request = build_request(sentence, actions, language, now_utc, zone);
    // The command-line tools take the output limit as a word budget of the instructions.
    request.request.max_words = kOutputTokens;
    auto answer = backend.complete(request.request, request.options, cancel);
    if (!answer) return not_resolved(answer.error().to_string());
    const auto candidates = parse_answer(*answer, actions);
    if (candidates.empty()) return std::vector<ResolvedIntent>();
    // The catalog as it is once the answer is there; the tool may have run for a while.
    auto reader = rerud::graph::GraphReader::open(container);
    auto resolved = resolve_candidates(reader, candidates, actions, requesting, language, now_utc, zone);
    if (!resolved) return not_resolved(resolved.error().to_string());
    return std::move(*resolved);
}

}  // namespace rerud::mcp::suite_intent
